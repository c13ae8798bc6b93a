// SHA-256 written out from FIPS 180-4, the machine's facts from /proc, /sys, /etc and uname,
// and the provenance object of the report. Nothing here opens a display.

#include "check/provenance.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "check/report.hpp"

namespace velmora::check {
namespace {

// The 64 round constants of SHA-256 as the standard lists them, one for each round of compress,
// indexed by the round number 0 to 63.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Only called here with 2 to 25 bits, so neither shift ever reaches 32, which is undefined for a
// 32-bit word.
constexpr std::uint32_t rotate_right(std::uint32_t word, int bits) {
    return (word >> bits) | (word << (32 - bits));
}

// The value of a "key : value" line of a /proc-style file, trimmed; empty when absent.
std::string field_of(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Lines with no colon are skipped, such as the blank lines that separate processors in
        // /proc/cpuinfo.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The key is the text before the first colon with trailing spaces and tabs removed, so
        // "model name\t: ..." yields "model name" and matches exactly; the first matching line
        // wins, which in /proc/cpuinfo is the first processor's.
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name != key) continue;
        // Leading blanks after the colon are skipped; a key with nothing after its colon gives an
        // empty string, the same result as an absent key.
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

// The whole file as one string; a file that cannot be opened gives an empty string, which the
// callers treat as the fact being absent.
std::string file_text(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string os_release_name() {
    // /etc/os-release is read first; when it is missing or has no PRETTY_NAME line,
    // /usr/lib/os-release is tried, and an empty string comes back when neither has one.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            // 12 is the length of "PRETTY_NAME=", so the value is everything after the equals
            // sign.
            std::string value = line.substr(12);
            // Quotes are stripped only when both ends carry the same kind, so PRETTY_NAME="Debian
            // 12" gives Debian 12, while an unbalanced value is kept as written.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

// A name found on PATH as the shell would find it; the name itself when it holds a slash or
// is not found.
std::string on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    // Without PATH, a fixed default list of folders is searched.
    std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry, as in "/usr/bin::/bin", stands for the current folder, as it does
        // in the shell.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        // The first folder holding an executable file of that name wins.
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

std::string quoted_or_null(const std::optional<std::string>& text) {
    return text ? json_string(*text) : "null";
}

}  // namespace

// The eight initial hash words that SHA-256 starts every message from.
Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::compress(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> schedule{};
    // The 64-byte block is read as sixteen big-endian words, so the bytes 0x01 0x02 0x03 0x04
    // become 0x01020304.
    for (std::size_t i = 0; i < 16; ++i) {
        schedule[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
                      (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    }
    // The remaining 48 schedule words are each mixed from four earlier ones, so every word depends
    // on the whole block.
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotate_right(schedule[i - 15], 7) ^ rotate_right(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
        const std::uint32_t s1 = rotate_right(schedule[i - 2], 17) ^ rotate_right(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
        schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
    }
    // Working copies of the state; the rounds change only these, and state_ takes them in at the
    // end.
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t first = h + sum1 + choose + kRoundConstants[i] + schedule[i];
        const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t second = sum0 + majority;
        // The words shift down by one place each round, starting from h, so each assignment reads
        // its neighbour before that neighbour is overwritten; e and a take the new values.
        h = g;
        g = f;
        f = e;
        e = d + first;
        d = c;
        c = b;
        b = a;
        a = first + second;
    }
    // Adding the round results to the old state makes the next block start from the hash of
    // everything so far.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::add(const std::uint8_t* data, std::size_t size) {
    // Counted before buffering, and also raised by the padding bytes that finish feeds through
    // add, which is why finish reads the count first.
    total_bytes_ += size;
    while (size > 0) {
        // Bytes fill the partial block; each full 64-byte block is compressed at once and the
        // buffer restarts at 0, so block_used_ stays below 64 between calls.
        const std::size_t taken = std::min(size, block_.size() - block_used_);
        std::memcpy(block_.data() + block_used_, data, taken);
        block_used_ += taken;
        data += taken;
        size -= taken;
        if (block_used_ == block_.size()) {
            compress(block_.data());
            block_used_ = 0;
        }
    }
}

Sha256Digest Sha256::finish() {
    // Taken before the padding, because the add calls below also raise total_bytes_.
    const std::uint64_t total_bits = total_bytes_ * 8;
    // A one bit, zeros up to 56 bytes into a block, then the message's length in bits.
    const std::uint8_t one = 0x80;
    add(&one, 1);
    // Zeros run until the block holds 56 bytes, leaving room for the 8-byte length. A 55-byte
    // message needs no zeros and fits in one block. A 60-byte one reaches 61 after the one bit, so
    // zeros fill that block, it is compressed, and 56 more zeros begin the next.
    const std::uint8_t zero = 0;
    while (block_used_ != 56) add(&zero, 1);
    std::uint8_t length[8];
    // The bit count goes in big-endian; this add completes a block, so the state is final when the
    // digest is read.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(total_bits >> (56 - 8 * i));
    add(length, 8);
    Sha256Digest digest{};
    // Each state word is emitted big-endian, giving the 32-byte digest in the standard's byte
    // order.
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    }
    return digest;
}

// Two lower-case digits per byte, high nibble first, so 32 bytes become 64 characters and 0x0a
// becomes "0a".
std::string hex(const Sha256Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::optional<std::string> file_sha256(const std::string& path, std::string& error) {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // The unique_ptr closes the file on every return path.
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "fopen " + path + " failed: " + std::strerror(errno);
        return std::nullopt;
    }
    Sha256 sha;
    // The file is read in 64 KiB pieces, so a large program never has to fit in memory.
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) sha.add(buffer.data(), got);
    // fread returns 0 both at end of file and on an error; ferror tells the two apart, so a short
    // read is never passed off as a complete hash.
    if (std::ferror(file.get()) != 0) {
        error = "reading " + path + " failed: " + std::strerror(errno);
        return std::nullopt;
    }
    return hex(sha.finish());
}

MachineFacts machine_facts() {
    MachineFacts facts;
    const std::string cpuinfo = file_text("/proc/cpuinfo");
    utsname names{};
    const bool named = uname(&names) == 0;
    // Three keys are tried in order and the first non-empty value is kept; when none matches,
    // uname's machine name stands in.
    for (const char* key : {"model name", "Model", "Hardware"}) {
        facts.processor = field_of(cpuinfo, key);
        if (!facts.processor.empty()) break;
    }
    if (facts.processor.empty() && named) facts.processor = names.machine;
    // A failing sysconf returns -1, which would appear here as -1 rather than 0.
    facts.logical_cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    if (named) facts.kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
    facts.os_release = os_release_name();
    const std::string total = field_of(file_text("/proc/meminfo"), "MemTotal");  // "24615452 kB"
    // strtoll reads the leading number and stops at " kB", so "24615452 kB" gives 24615452 / 1024
    // = 24038 MiB, rounded down.
    if (!total.empty()) facts.memory_mib = std::strtoll(total.c_str(), nullptr, 10) / 1024;
    // Where cpufreq is absent the text is empty and governor stays unset; otherwise the trailing
    // newline is stripped below.
    std::string governor = file_text("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
    while (!governor.empty() && (governor.back() == '\n' || governor.back() == ' ')) governor.pop_back();
    if (!governor.empty()) facts.governor = governor;
    return facts;
}

std::string program_file_of(const std::vector<std::string>& command) {
    if (command.empty()) return {};
    // Resolved on PATH even for wine or qemu, because it is the fallback when no program argument
    // is found.
    std::string first = on_path(command[0]);
    // Only the file name decides whether this is a wrapper, so /usr/bin/wine64 and wine64 are
    // treated alike.
    const std::string name = std::filesystem::path(command[0]).filename().string();
    const bool wine = name == "wine" || name == "wine64";
    const bool qemu = name.rfind("qemu-", 0) == 0;
    if (!wine && !qemu) return first;
    for (std::size_t i = 1; i < command.size(); ++i) {
        const std::string& word = command[i];
        // These qemu options take a value in the next word, which is skipped so it is not taken
        // for the program: "qemu-x86_64 -L /opt/root ./demo" gives ./demo.
        if (qemu && (word == "-L" || word == "-cpu" || word == "-E" || word == "-U")) {
            ++i;  // the option's value
            continue;
        }
        // Any other option is taken to stand alone; the first plain word is returned as written,
        // with no PATH lookup, so "wine demo.exe" gives demo.exe.
        if (!word.empty() && word[0] == '-') continue;
        return word;
    }
    // A wrapper given no program argument is reported as itself.
    return first;
}

Provenance gather_provenance(const std::vector<std::string>& command, const std::string& checker_version,
                             bool with_identity) {
    Provenance provenance;
    const std::string program = program_file_of(command);
    // Only the name goes into every report; the full path appears only in the identity part below.
    provenance.program_file = std::filesystem::path(program).filename().string();
    if (program.empty()) {
        // With no command there is no file to hash, and the reason fills sha256_not_measured
        // instead of leaving it null.
        provenance.program_hash_error = "the checker did not start the program (no --run)";
    } else {
        // On failure file_sha256 returns nullopt and writes its reason into program_hash_error; on
        // success that field stays empty.
        provenance.program_sha256 = file_sha256(program, provenance.program_hash_error);
    }
    provenance.checker_version = checker_version;
    std::string ignored;
    // The running checker's own executable is read through /proc; a failure leaves checker_sha256
    // empty, and it is written as null.
    provenance.checker_sha256 = file_sha256("/proc/self/exe", ignored);
    provenance.machine = machine_facts();
    if (with_identity) {
        Identity identity;
        // 256 bytes with the last one held back, so the name stays terminated even if gethostname
        // truncates it.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0) identity.host_name = host;
        if (const passwd* user = getpwuid(geteuid()); user != nullptr) identity.user_name = user->pw_name;
        std::error_code error;
        // The error_code overload reports a failure instead of throwing; a relative path is made
        // absolute against the current folder.
        identity.program_path = program.empty() ? std::string() : std::filesystem::absolute(program, error).string();
        provenance.identity = identity;
    }
    return provenance;
}

std::optional<std::string> build_of_startup(const std::optional<std::string>& startup_line) {
    const std::string prefix = "velmora: ";
    // A missing line, or one without the prefix, gives nullopt, which is written as null.
    if (!startup_line || startup_line->rfind(prefix, 0) != 0) return std::nullopt;
    const std::size_t end = startup_line->find("; ");
    // "velmora: double precision, x86-64 SSE2; 600 frames" gives "double precision, x86-64 SSE2";
    // the prefix holds no "; ", so the first match lies after it, and without one the rest of the
    // line is kept.
    return startup_line->substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
}

std::string provenance_json(const std::optional<Provenance>& provenance, const std::optional<std::string>& startup_line) {
    // A run without provenance gets JSON null in its place.
    if (!provenance) return "null";
    const Provenance& p = *provenance;
    const MachineFacts& m = p.machine;
    // desktop and identity each stay null when their optional is empty, for instance when the
    // display could not be opened or identity was not asked for.
    std::string desktop = "null";
    if (p.desktop) {
        const DesktopFacts& d = *p.desktop;
        desktop = "{\"x_vendor\": " + json_string(d.x_vendor) + ", \"x_release\": " + std::to_string(d.x_release) +
                  ", \"xwayland\": " + (d.xwayland ? "true" : "false") +
                  ", \"screen\": {\"width\": " + std::to_string(d.screen_width) + ", \"height\": " +
                  std::to_string(d.screen_height) + ", \"depth\": " + std::to_string(d.screen_depth) + "}" +
                  ", \"window_manager\": " + quoted_or_null(d.window_manager) +
                  ", \"compositing_manager\": " + (d.compositing_manager ? "true" : "false") + "}";
    }
    std::string identity = "null";
    if (p.identity) {
        identity = "{\"host_name\": " + json_string(p.identity->host_name) + ", \"user_name\": " +
                   json_string(p.identity->user_name) + ", \"program_path\": " + json_string(p.identity->program_path) + "}";
    }
    // Inner lines are indented four spaces and the closing brace two, so the object sits under the
    // report's two-space "provenance" key; sha256_not_measured is null whenever the hash was
    // taken.
    return std::string("{\n") +
           "    \"program\": {\"file\": " + json_string(p.program_file) + ", \"sha256\": " + quoted_or_null(p.program_sha256) +
           ", \"sha256_not_measured\": " + (p.program_hash_error.empty() ? "null" : json_string(p.program_hash_error)) +
           ", \"build\": " + quoted_or_null(build_of_startup(startup_line)) + "},\n" +
           "    \"checker\": {\"version\": " + json_string(p.checker_version) + ", \"sha256\": " +
           quoted_or_null(p.checker_sha256) + "},\n" +
           "    \"machine\": {\"processor\": " + json_string(m.processor) + ", \"logical_cores\": " +
           std::to_string(m.logical_cores) + ", \"kernel\": " + json_string(m.kernel) + ", \"os_release\": " +
           json_string(m.os_release) + ", \"memory_mib\": " +
           (m.memory_mib ? std::to_string(*m.memory_mib) : std::string("null")) + ", \"governor\": " +
           quoted_or_null(m.governor) + "},\n" +
           "    \"desktop\": " + desktop + ",\n" +
           "    \"identity\": " + identity + "\n  }";
}

}  // namespace velmora::check
