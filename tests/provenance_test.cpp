// The checker's provenance without a display: SHA-256 against the published examples of
// FIPS 180-2 and digests that Python's hashlib gave for messages around the block boundary,
// fed whole and byte by byte; the file a --run command runs; and the build a start-up line names.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "check/provenance.hpp"

namespace {

using velmora::check::Sha256;

// Pairs a message with its expected SHA-256 as lowercase hex; the test compares it with
// hex(finish()) as a std::string, so `sha256` must be a full, terminated C string.
struct KnownDigest {
    std::string message;
    const char* sha256;
};

// Built fresh on each call, so the million-byte message exists only while a test holds it. Besides
// the 55, 56 and 64 cases, 119 bytes is the longest message whose padding byte and 8-byte length
// still fit in two blocks (119 + 1 + 8 = 128).
std::vector<KnownDigest> known_digests() {
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 55 bytes leave room for the length in the same block, 56 do not; 64 fill one exactly.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {std::string(119, 'x'), "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

// Each message is hashed twice: once in a single add call, and once in pieces of 7 bytes. Because
// 7 does not divide 64, the piece edges fall at shifting offsets within a block; for 64 bytes,
// nine pieces end at 63 and a tenth of one byte completes the block.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
    for (const KnownDigest& known : known_digests()) {
        // The size, not the message, labels a failure, so the million-byte case does not flood the
        // output.
        SCOPED_TRACE(known.message.size());
        Sha256 whole;
        whole.add(known.message);
        EXPECT_EQ(velmora::check::hex(whole.finish()), known.sha256);
        Sha256 pieces;
        // substr clamps its count at the end, so the last piece holds the remainder. For the empty
        // message there is no add call, and finish on an untouched hasher must still match.
        for (std::size_t at = 0; at < known.message.size(); at += 7) pieces.add(known.message.substr(at, 7));
        EXPECT_EQ(velmora::check::hex(pieces.finish()), known.sha256);
    }
}

// file_sha256 gives the hex digest of the file's bytes, or nullopt with a reason written to
// `error`.
TEST(Sha256, FileAndMissingFile) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmora-provenance-test.bin";
    // The temporary stream is closed at the end of this statement, so the file holds exactly three
    // bytes before it is hashed.
    std::ofstream(path, std::ios::binary) << "abc";
    std::string error;
    EXPECT_EQ(velmora::check::file_sha256(path.string(), error),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::filesystem::remove(path);
    // After removal the same call must fail, and its message must name the path and the system's
    // reason.
    EXPECT_EQ(velmora::check::file_sha256(path.string(), error), std::nullopt);
    EXPECT_NE(error.find("fopen " + path.string() + " failed: No such file"), std::string::npos) << error;
}

// program_file_of names the file a command line actually executes. An absolute path stands as
// given, and a bare name is looked up on PATH. Under wine or wine64 it is the program argument,
// after an optional "--". Under qemu-aarch64 it is the program after the -L option and its value.
// An empty command gives "".
TEST(Provenance, FileThatACommandRuns) {
    struct Case {
        std::vector<std::string> command;
        std::string file;
    };
    const std::vector<Case> cases = {
        {{"/opt/velmora/velmora"}, "/opt/velmora/velmora"},
        {{"sh", "-c", "true"}, "/usr/bin/sh"},  // found on PATH as the shell would
        {{"wine", "build/velmora.exe"}, "build/velmora.exe"},
        {{"/usr/bin/wine64", "--", "velmora-single.exe"}, "velmora-single.exe"},
        {{"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", "arm/velmora"}, "arm/velmora"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string found = velmora::check::program_file_of(c.command);
        // Where PATH lists /bin before /usr/bin, the lookup finds /bin/sh, which the test accepts
        // as the same file.
        if (c.file == "/usr/bin/sh" && found == "/bin/sh") found = "/usr/bin/sh";  // PATH's order
        EXPECT_EQ(found, c.file);
    }
}

// The build is the text after "velmora: " up to the first semicolon, or to the end when there is
// none. A line without that prefix, or no line at all, gives nullopt.
TEST(Provenance, BuildOfTheStartupLine) {
    EXPECT_EQ(velmora::check::build_of_startup(
                  "velmora: double precision, x86-64 SSE2, gcc 12.2.0, flags -O3 -DNDEBUG; X11 display :1 (depth 24)"),
              "double precision, x86-64 SSE2, gcc 12.2.0, flags -O3 -DNDEBUG");
    EXPECT_EQ(velmora::check::build_of_startup("velmora: single precision, aarch64 NEON, clang 14.0.6"),
              "single precision, aarch64 NEON, clang 14.0.6");
    EXPECT_EQ(velmora::check::build_of_startup("Plasma 10 seconds benchmark - 5"), std::nullopt);
    EXPECT_EQ(velmora::check::build_of_startup(std::nullopt), std::nullopt);
}

// Without the last argument, the JSON writes identity as null and the program file by its base
// name only, so the full path must not appear anywhere.
TEST(Provenance, NamesNoPersonUnlessAsked) {
    const velmora::check::Provenance plain = velmora::check::gather_provenance({"/bin/true"}, "0.1.0", false);
    const std::string json = velmora::check::provenance_json(plain, std::nullopt);
    EXPECT_NE(json.find("\"identity\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"file\": \"true\""), std::string::npos) << json;  // the name alone, not its folder
    EXPECT_EQ(json.find("/bin/true"), std::string::npos) << json;
    // With it, identity keeps the path exactly as passed, and the JSON carries it under
    // program_path.
    const velmora::check::Provenance named = velmora::check::gather_provenance({"/bin/true"}, "0.1.0", true);
    ASSERT_TRUE(named.identity.has_value());
    EXPECT_EQ(named.identity->program_path, "/bin/true");
    EXPECT_NE(velmora::check::provenance_json(named, std::nullopt).find("\"program_path\": \"/bin/true\""),
              std::string::npos);
}

}  // namespace
