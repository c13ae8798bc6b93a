// Where a result comes from: the program's file and its SHA-256, the checker's version and its
// own SHA-256, the machine (/proc, /sys, uname) and the desktop, and their JSON for the report.
// Free of X: the desktop's facts are read by check/desktop_facts.cpp and only carried here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::check {

using Sha256Digest = std::array<std::uint8_t, 32>;

// FIPS 180-4 SHA-256, fed in pieces.
class Sha256 {
public:
    Sha256();
    void add(const std::uint8_t* data, std::size_t size);
    void add(std::string_view text) { add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
    Sha256Digest finish();  // once; the object is spent afterwards

private:
    void compress(const std::uint8_t* block);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t block_used_ = 0;
    std::uint64_t total_bytes_ = 0;
};

std::string hex(const Sha256Digest& digest);

// The file's SHA-256 in lower-case hex; nullopt and `error` set (the failed call and the
// system's reason) when it cannot be read.
std::optional<std::string> file_sha256(const std::string& path, std::string& error);

struct MachineFacts {
    std::string processor;          // /proc/cpuinfo's model name (or Model, Hardware), else uname's machine
    int logical_cores = 0;          // online
    std::string kernel;             // uname: system, release, machine
    std::string os_release;         // os-release's PRETTY_NAME
    std::optional<std::int64_t> memory_mib;   // /proc/meminfo's MemTotal
    std::optional<std::string> governor;      // cpu0's cpufreq scaling_governor, where there is one
};
MachineFacts machine_facts();

struct DesktopFacts {
    std::string x_vendor;
    int x_release = 0;
    bool xwayland = false;                    // the server offers the XWAYLAND extension
    int screen_width = 0, screen_height = 0;  // the default screen, in pixels
    int screen_depth = 0;
    std::optional<std::string> window_manager;  // _NET_WM_NAME of the _NET_SUPPORTING_WM_CHECK window
    bool compositing_manager = false;           // _NET_WM_CM_S<screen> has an owner
};

// What only --report-identity adds: what names a person or a machine.
struct Identity {
    std::string host_name;
    std::string user_name;
    std::string program_path;
};

struct Provenance {
    std::string program_file;                 // the file's name alone; under wine the .exe's
    std::optional<std::string> program_sha256;
    std::string program_hash_error;           // why there is no hash
    std::string checker_version;
    std::optional<std::string> checker_sha256;
    MachineFacts machine;
    std::optional<DesktopFacts> desktop;      // none when the display could not be opened
    std::optional<Identity> identity;
};

// The file that a --run command line runs: its first word found on PATH, or, for wine and
// qemu-user, the program they are given (the first argument that is not an option or an
// option's value). Empty for an empty command.
std::string program_file_of(const std::vector<std::string>& command);

// Everything but the desktop: the program's and the checker's files hashed, the machine read.
Provenance gather_provenance(const std::vector<std::string>& command, const std::string& checker_version,
                             bool with_identity);

// The build as the start-up line names it: "double precision, x86-64 SSE2, gcc 12.2.0, flags ...",
// the text between "velmora: " and the first "; ".
std::optional<std::string> build_of_startup(const std::optional<std::string>& startup_line);

// The report's "provenance" object (indented for its place in the report), or "null".
std::string provenance_json(const std::optional<Provenance>& provenance, const std::optional<std::string>& startup_line);

}  // namespace velmora::check
