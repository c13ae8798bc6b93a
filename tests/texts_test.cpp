// The shell scripts' copy of the texts (tools/texts.sh) against the program's, and the
// scripts' reading of the result line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "core/texts.hpp"

namespace {

// Runs a bash snippet with tools/texts.sh sourced, feeding `input`, and returns its stdout.
std::string with_texts(const std::string& snippet, const std::string& input = "") {
    const std::string script = "source '" SOURCE_DIR "/tools/texts.sh'; " + snippet;
    std::string quoted;
    for (const char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string input_quoted;
    for (const char c : input) input_quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = "printf '%s' '" + input_quoted + "' | bash -c '" + quoted + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) out += buffer.data();
    pclose(pipe);
    return out;
}

TEST(ShellTexts, AreTheProgramsTexts) {
    EXPECT_EQ(with_texts("printf '%s' \"$VELMORA_CAPTION\""), std::string(velmora::kWindowCaption));
    EXPECT_EQ(with_texts("printf '%s' \"$VELMORA_RESULT_PREFIX\""), std::string(velmora::kResultPrefix));
}

TEST(ShellTexts, ResultCountReadsOnlyAWholeResultLine) {
    const std::string prefix(velmora::kResultPrefix);
    struct Case {
        const char* name;
        std::string output;
        std::string count;
    };
    const Case cases[] = {
        {"result among other lines", "velmora: double precision\n" + prefix + "1079\n", "1079\n"},
        {"count of one digit", prefix + "1\n", "1\n"},
        {"text after the count", prefix + "1079 fps\n", ""},
        {"text before the prefix", "x" + prefix + "12\n", ""},
        {"no count", prefix + "\n", ""},
        {"the window caption alone", std::string(velmora::kWindowCaption) + "\n", ""},
        {"another program's result", "Compute floor 10 seconds - 1130\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_texts("velmora_result_count", c.output), c.count) << c.name;
    }
}

}  // namespace
