#include "ui/module/data_uri.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The page's window icon comes as a data: URI.
namespace korvane::engine {
namespace {

TEST(DataUriTest, GivesTheBytesItCarries) {
    struct Case {
        const char* uri;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"data:image/x-icon;base64,AAABAA==", std::string("\0\0\1\0", 4)},
        {"DATA:image/x-icon;BASE64,AAAB\n  AA==", std::string("\0\0\1\0", 4)}, // wrapped
        {"data:;base64,TWFu", "Man"},
        {"data:;base64,TWE", "Ma"}, // padding left out
        {"data:,a%20b%zz%4", "a b%zz%4"},
        {"data:text/plain,", ""},
        {"data:;base64,TW=u", std::nullopt}, // data after padding
        {"data:;base64,T", std::nullopt},    // six bits make no byte
        {"data:;base64,TW*u", std::nullopt},
        {"data:image/png;base64", std::nullopt}, // no comma
        {"http://example.com/icon.ico", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(dataUriBytes(c.uri), c.bytes);
    }
}

} // namespace
} // namespace korvane::engine
