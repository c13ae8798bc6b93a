// The reading of a result caption, the shell scripts' copy of the texts (tools/texts.sh)
// against the program's, and the scripts' reading of the result line.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/texts.hpp"

namespace {

// Runs a bash snippet with tools/texts.sh sourced, feeding `input`, and returns its stdout.
std::string with_texts(const std::string& snippet, const std::string& input = "") {
    // SOURCE_DIR is a string-literal macro joined with the literals at compile time, so the script
    // always sources the tree's own copy of texts.sh.
    const std::string script = "source '" SOURCE_DIR "/tools/texts.sh'; " + snippet;
    std::string quoted;
    // The whole script is passed inside single quotes to bash -c. Each quote within it becomes
    // '\'' (close, escaped quote, reopen); for example, it's becomes it'\''s. The snippet may then
    // hold any character.
    for (const char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string input_quoted;
    // The input is quoted the same way, and printf '%s' passes it on byte for byte, adding no
    // newline and expanding no escapes.
    for (const char c : input) input_quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = "printf '%s' '" + input_quoted + "' | bash -c '" + quoted + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // The returned text matches no expectation, so the test fails rather than crashes.
    if (pipe == nullptr) return "popen failed";
    std::string out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) out += buffer.data();
    // Only stdout is compared; bash's exit status is ignored.
    pclose(pipe);
    return out;
}

// Only the exact prefix followed by 1 to 18 digits, and nothing more, is accepted. Leading zeros
// count toward the 18, so a 19-character count is refused even when its value would fit. The
// largest count accepted is eighteen nines.
TEST(ParseResultCaption, TakesThePrefixThenOneTo18DigitsAlone) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::int64_t> count;
    };
    const Case cases[] = {
        {"a count", "Plasma 10 seconds benchmark - 1079", 1079},
        {"one digit", "Plasma 10 seconds benchmark - 7", 7},
        {"zero", "Plasma 10 seconds benchmark - 0", 0},
        {"leading zeros", "Plasma 10 seconds benchmark - 0042", 42},
        {"18 digits", "Plasma 10 seconds benchmark - 999999999999999999", 999'999'999'999'999'999},
        {"19 digits", "Plasma 10 seconds benchmark - 1000000000000000000", std::nullopt},
        {"19 digits, leading zero", "Plasma 10 seconds benchmark - 0123456789012345678", std::nullopt},
        {"no digits", "Plasma 10 seconds benchmark - ", std::nullopt},
        {"minus sign", "Plasma 10 seconds benchmark - -42", std::nullopt},
        {"plus sign", "Plasma 10 seconds benchmark - +42", std::nullopt},
        {"blank before the count", "Plasma 10 seconds benchmark -  42", std::nullopt},
        {"blank after the count", "Plasma 10 seconds benchmark - 42 ", std::nullopt},
        {"newline after the count", "Plasma 10 seconds benchmark - 42\n", std::nullopt},
        {"blank before the prefix", " Plasma 10 seconds benchmark - 42", std::nullopt},
        {"no blank after the dash", "Plasma 10 seconds benchmark -42", std::nullopt},
        {"trailing text", "Plasma 10 seconds benchmark - 1079 fps", std::nullopt},
        {"a digit then a letter", "Plasma 10 seconds benchmark - 10x9", std::nullopt},
        {"the window caption", "Plasma 10 seconds benchmark", std::nullopt},
        {"another case", "plasma 10 seconds benchmark - 42", std::nullopt},
        {"another program", "Compute floor 10 seconds - 1130", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velmora::parse_result_caption(c.text), c.count) << c.name;
    }
}

// printf '%s' adds no newline, so any drift between tools/texts.sh and core/texts.hpp, even
// trailing whitespace, fails here.
TEST(ShellTexts, AreTheProgramsTexts) {
    EXPECT_EQ(with_texts("printf '%s' \"$VELMORA_CAPTION\""), std::string(velmora::kWindowCaption));
    EXPECT_EQ(with_texts("printf '%s' \"$VELMORA_RESULT_PREFIX\""), std::string(velmora::kResultPrefix));
}

// velmora_result_count reads stdin and prints the count with a newline only for a line that is
// exactly the prefix plus digits. In the first case, the start-up line is skipped and "1079\n" is
// printed.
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
    // An empty expected count means the function must print nothing at all for that output.
    for (const Case& c : cases) {
        EXPECT_EQ(with_texts("velmora_result_count", c.output), c.count) << c.name;
    }
}

}  // namespace
