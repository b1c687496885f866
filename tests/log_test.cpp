#include "platform/log.hpp"

#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <sys/resource.h>

// The log is the launcher's only report: one entry is one event, whatever the text from
// outside holds.
namespace korvane {
namespace {

// Matches exactly 20 characters, the closing space included; the substr(20) further down relies on
// that.
const std::string kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

std::string logged(void (*write)(std::string_view), std::string_view message) {
    testing::internal::CaptureStderr();
    write(message);
    return testing::internal::GetCapturedStderr();
}

TEST(Log, AnEntryIsTheStampTheMessageAndOneLineFeed) {
    EXPECT_TRUE(std::regex_match(logged(logLine, "下载完成"), std::regex(kStamp + "下载完成\n")));
    testing::internal::CaptureStderr();
    logPrintf("Command finished with error: exit status %d", 3);
    EXPECT_TRUE(
        std::regex_match(testing::internal::GetCapturedStderr(),
                         std::regex(kStamp + "Command finished with error: exit status 3\n")));
}

TEST(Log, ControlCharactersFromOutsideCannotEndOrForgeALine) {
    // std::string rather than a C string, because one message contains a NUL and needs its length
    // given.
    struct Case {
        std::string message;
        std::string written;
    };
    const Case cases[] = {
        {"cannot extract \"a\nYYYY/MM/DD evil\"", "cannot extract \"a\\nYYYY/MM/DD evil\""},
        {"name\r\twith\x1b[31mcolour\x7f", "name\\r\\twith\\x1b[31mcolour\\x7f"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"C1 next line \xc2\x85 here", "C1 next line \\u0085 here"},
        {"not UTF-8 \xb0\xb2\xa3 bytes", "not UTF-8 \\xb0\\xb2\\xa3 bytes"},
        {"overlong \xc0\xaf and surrogate \xed\xa0\x80", "overlong \\xc0\\xaf and surrogate "
                                                         "\\xed\\xa0\\x80"},
        {"安装路径 C:\\pack_2 ✓ 😀", "安装路径 C:\\pack_2 ✓ 😀"},
        {"ends with a line feed\n", "ends with a line feed\\n"},
    };
    for (const Case& c : cases) {
        const std::string entry = logged(logLine, c.message);
        EXPECT_EQ(entry.substr(20), c.written + "\n") << entry;
        // Counting line feeds states the rule directly: whatever the message holds, the entry
        // stays one line.
        EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 1) << entry;
    }
}

TEST(Log, ProgramOutputKeepsItsLinesUnderOneStamp) {
    EXPECT_TRUE(std::regex_match(logged(logProgramOutput, "Z:\\>korvane\r\nsecond\tline\r\n"),
                                 std::regex(kStamp + "Z:\\\\>korvane\r\nsecond\tline\r\n")));
    // A line feed is added when the text does not end in one, so even empty output completes its
    // line.
    EXPECT_TRUE(std::regex_match(logged(logProgramOutput, ""), std::regex(kStamp + "\n")));
    EXPECT_TRUE(
        std::regex_match(logged(logProgramOutput, "bell\a"), std::regex(kStamp + "bell\\\\x07\n")));
}

// A file that stops taking writes part way (here: the process may write no more bytes to
// files, as on a full disk) loses what follows, but the log goes on on standard error.
TEST(Log, AFileThatFailsLaterStopsThereAndStandardErrorGoesOn) {
    test::TempDir state;
    test::ScopedEnv folder("XDG_STATE_HOME", state.str());
    startLogFile();
    const auto file = state.path() / "korvane" / "launcher.log";
    EXPECT_TRUE(std::regex_match(logged(logLine, "kept"), std::regex(kStamp + "kept\n")));
    const std::string before = test::readFile(file);
    ASSERT_TRUE(std::regex_match(before, std::regex(kStamp + "kept\n"))) << before;

    // What standard error gets meanwhile is not looked at: it may be a file the limit
    // reaches too.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = before.size();
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    logLine("lost from the file");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_TRUE(std::regex_match(logged(logLine, "later"), std::regex(kStamp + "later\n")));
    EXPECT_EQ(test::readFile(file), before);
}

} // namespace
} // namespace korvane
