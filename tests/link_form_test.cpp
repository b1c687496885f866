/*
 * Runs a table of links through browserFormOf and compares each result with the expected text;
 * path, query and host follow different escaping rules.
 */
#include "transfer/link_form.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(LinkFormTest, EscapesWhatABrowserEscapes) {
    struct Case {
        const char* href;
        const char* form;
    };
    // Path and query escape different sets: a backtick and braces become %60, %7B and %7D in the
    // path but stay in the query, while ' stays in the path and becomes %27 in the query. Tabs and
    // line breaks inside a link are dropped, not escaped.
    const Case cases[] = {
        {"http://h/p/pack_2.rar", "http://h/p/pack_2.rar"},
        {"http://h/p/pack_2.rar?from=home page", "http://h/p/pack_2.rar?from=home%20page"},
        {"http://h/游戏 包/pack_2.rar", "http://h/%E6%B8%B8%E6%88%8F%20%E5%8C%85/pack_2.rar"},
        {"http://h/p?名=值", "http://h/p?%E5%90%8D=%E5%80%BC"},
        {"  http://h/p\t/a\nb\r  ", "http://h/p/ab"},
        {"http://h/a%20b?c%2Fd", "http://h/a%20b?c%2Fd"}, // escapes stay as they are
        {"http://h/\"<>`{}'?\"<>`{}'", "http://h/%22%3C%3E%60%7B%7D'?%22%3C%3E`{}%27"},
        {"http://h/pack_2.rar#top part", "http://h/pack_2.rar#top%20part"},
        {"http://h/pack_2.rar?a b#c d", "http://h/pack_2.rar?a%20b#c%20d"},
        {"http://user:pw@hé:80/a b", "http://user:pw@hé:80/a%20b"}, // the host is left alone
        {"http://h", "http://h"},
        {"http://h?q r", "http://h?q%20r"},
        {"/fullclient/a b.rar", "/fullclient/a%20b.rar"},
        {"mailto:a b", "mailto:a%20b"},
        {"pack 2.rar", "pack%202.rar"},
        {"\x01\x7f\x01", "%7F"}, // a control character at either end goes
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browserFormOf(c.href), c.form) << c.href;
}

} // namespace
} // namespace korvane
