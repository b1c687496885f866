#include "ui/module/web_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The bridge's messages as WebView2 hands them over, in JSON.
namespace korvane::engine {
namespace {

TEST(WebMessageTest, ReadsTheBridgesMessages) {
    auto message =
        parseJson(R"({"kind":"call","name":"handleOpenAds","token":"t1",)"
                  R"("args":[{"type":"string","text":"https://example.com/a?b=1&c=\u4e2d\"x\""},)"
                  R"({"type":"number","text":"42"}],"path":[1, 0,3],"value":2})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->memberText("kind"), "call");
    EXPECT_EQ(message->memberText("token"), "t1");
    EXPECT_EQ(message->memberText("missing"), "");
    EXPECT_EQ(message->memberText("value"), "") << "a number is no text";
    const JsonValue* args = message->member("args");
    ASSERT_TRUE(args != nullptr);
    ASSERT_EQ(args->items.size(), 2u);
    EXPECT_EQ(args->items[0].memberText("text"), "https://example.com/a?b=1&c=中\"x\"");
    EXPECT_EQ(args->items[1].memberText("text"), "42");
    EXPECT_EQ(pathFromJson(message->member("path")), (std::vector<std::size_t>{1, 0, 3}));
    EXPECT_EQ(message->member("value")->number, 2);
}

TEST(WebMessageTest, TextComesOutAsUtf8) {
    struct Case {
        const char* json;
        std::string text;
    };
    const Case cases[] = {
        {R"("\u00e9\u20ac")", "é€"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"}, // a surrogate pair is one character
        {R"("\ud83d")", "\xEF\xBF\xBD"},           // a lone one is U+FFFD
        {R"("\ude00x")", "\xEF\xBF\xBDx"},
        {R"("a\/b\\c\n\t")", "a/b\\c\n\t"},
        {R"("安装路径")", "安装路径"}, // UTF-8 as it comes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = parseJson(c.json);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, JsonValue::Type::string);
        EXPECT_EQ(value->text, c.text);
    }
}

TEST(WebMessageTest, AnythingButJsonIsRefused) {
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += '[';
    for (int i = 0; i < 100; ++i)
        deep += ']';
    const std::string cases[] = {
        "",    "{",     R"({"a":1,})", R"({"a" 1})", R"({a:1})",         R"("open)", "[1 2]", "tru",
        "01x", "1e999", R"("\x")",     R"("\u12")",  "{\"a\":\"\x01\"}", "{} {}",    deep,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseJson(text));
    }
}

TEST(WebMessageTest, APathIsWholeNumbersAtLeastZero) {
    const char* refused[] = {"[-1]", "[1.5]", R"(["1"])", "{}", "[1e12]", "null"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        auto value = parseJson(text);
        ASSERT_TRUE(value);
        EXPECT_FALSE(pathFromJson(&*value));
    }
    EXPECT_FALSE(pathFromJson(nullptr));
    auto empty = parseJson("[]");
    EXPECT_EQ(pathFromJson(&*empty), std::vector<std::size_t>{});
}

} // namespace
} // namespace korvane::engine
