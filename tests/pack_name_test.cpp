#include "transfer/pack_name.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

namespace korvane {
namespace {

struct UrlCase {
    const char* url;
    const char* name; // "" when the URL must be refused
};

const UrlCase kUrlCases[] = {
    {"http://down.korvane.com/fullclient/korvanecn/pack_2.rar", "pack_2.rar"},
    {"http://down.korvane.com/fullclient/korvanecn/pack_2.rar?v=3", "pack_2.rar"},
    {"http://down.korvane.com/fullclient/korvanecn/pack_2.rar/", "pack_2.rar"},
    {"http://down.korvane.com/fullclient/korvanecn/pack_2.rar///", "pack_2.rar"},
    {"/fullclient/korvanecn/a.b.rar", "a.b.rar"},
    {"/a/pack%5F2.rar", "pack_2.rar"},
    {"/a/pack%5f2.rar", "pack_2.rar"},
    {"/pack-2_B.RAR", "pack-2_B.RAR"},
    {"HTTPS://x/a.rar", "a.rar"},
    {"svn+ssh.1-x://x/a.rar", "a.rar"},
    {"http://user@x:8080/a.rar", "a.rar"},
    {"http://x:/a.rar", "a.rar"}, // an empty port is no port
    {"http://[::1]:80/a.rar", "a.rar"},
    {"http:/a/b.rar", "b.rar"}, // no authority, an absolute path
    {"//x/a.rar", "a.rar"},     // without a scheme "//x" is part of the path
    {"/a:b/c.rar", "c.rar"},
    // The query goes before the path is looked at, whatever it holds.
    {"/a/b.rar?x=/y", "b.rar"},
    {"/a/b.rar?", "b.rar"},
    {"http://x?/a.rar", ""},
    // An escaped "/" separates elements once decoded.
    {"/a/b%2Fc.rar", "c.rar"},
    {"/a/c.rar%2F", "c.rar"},
    {"/a/c.rar%2f%2F", "c.rar"},
    {"/a/b%2F", "b"},
    {"/a%2F", "a"},
    {"%2Fa.rar", ""}, // the raw text is not an absolute path
    // "#" is just another byte in a request target, and not one a name may hold.
    {"http://down.korvane.com/fullclient/korvanecn/pack_2.rar#x", ""},
    {"/a/pack%23.rar", ""},
    // Names that are not plain file names.
    {"/a/pack%202.rar", ""},
    {"/a/pack 2.rar", ""},
    {"/a/.hidden.rar", ""},
    {"/a/..", ""},
    {"/a/.", ""},
    {"/a/pack%E4.rar", ""},
    {"/a/包.rar", ""},
    {"/a/b%5C..%5Cc.rar", ""},
    {"/a/b:c.rar", ""},
    {"/a/b~c.rar", ""},
    // Empty path ("."), slashes only ("/").
    {"http://x", ""},
    {"http://x/", ""},
    {"http://x?v=3", ""},
    {"/", ""},
    {"///", ""},
    {"mailto:a.rar", ""}, // opaque: no path
    // Not a request target at all.
    {"", ""},
    {" http://x/a.rar", ""},
    {"a/b.rar", ""},
    {"b.rar", ""},
    {"1http://x/a.rar", ""},
    {":/a.rar", ""},
    {"?/a.rar", ""},
    // Malformed escapes, wherever they are.
    {"/a/%zz.rar", ""},
    {"/a/b.rar%4", ""},
    {"/a/b.rar%", ""},
    {"/a/b.rar?x=%zz", ""},
    {"http://x%zz/a.rar", ""},
    // Authority faults.
    {"http://x:8o/a.rar", ""},
    {"http://x:-1/a.rar", ""},
    {"http://x y/a.rar", ""},
    {"http://[::1/a.rar", ""},
    {"http://[::1]x/a.rar", ""},
    // Control characters.
    {"/a/b\t.rar", ""},
    {"/a/b.rar\n", ""},
    {"/a/b.rar\x7f", ""},
    {"/a/b.rar?\r", ""},
};

// The name comes back, or "" with exactly one log line and nothing else on it.
TEST(PackNameTest, UrlGivesItsPackageFileNameOrOneLogLine) {
    for (const auto& [url, name] : kUrlCases) {
        testing::internal::CaptureStderr();
        const std::string got = getUrlPackName(url);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, name) << '"' << url << '"';
        // The time stamp takes the first 20 bytes; its form is checked below, once.
        EXPECT_EQ(log.size() > 20 ? log.substr(20) : log, *name ? "" : "网址错误\n")
            << '"' << url << '"';
    }
    testing::internal::CaptureStderr();
    getUrlPackName("/a/.rar");
    const std::regex entry("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 网址错误\n");
    EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(), entry));
}

TEST(PackNameTest, EmbeddedNulIsRefused) {
    using namespace std::string_view_literals;
    testing::internal::CaptureStderr();
    EXPECT_EQ(getUrlPackName("/a/b.rar\0x"sv), "");
    EXPECT_EQ(getUrlPackName("/a/b%00.rar"sv), "");
    testing::internal::GetCapturedStderr();
}

TEST(PackNameTest, ValidNames) {
    struct NameCase {
        const char* name;
        bool valid;
    };
    const NameCase cases[] = {
        {"pack_2.rar", true}, {"a", true},       {"-a", true},     {"_", true},
        {"a.", true},         {"A-Z_0.9", true}, {"", false},      {".", false},
        {"..", false},        {".a", false},     {"a b", false},   {"a/b", false},
        {"a\\b", false},      {"a:b", false},    {"é.rar", false}, {"a#b", false},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(isValidPackName(name), valid) << '"' << name << '"';
    EXPECT_FALSE(isValidPackName(std::string_view("a\0b", 3)));
}

} // namespace
} // namespace korvane
