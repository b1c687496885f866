/*
 * Pins down which anchors findPackageLinks reports for a page: those whose href contains a given
 * prefix and whose whole text equals a given text. One table of pages runs through the find helper
 * and covers parsing oddities; separate tests cover an empty prefix, very deep nesting and junk
 * input. The tests share no state and can run in any order. Results are compared as whole lists,
 * so order and repeats count as much as the links themselves.
 */
#include "transfer/html_links.hpp"

#include "support/small_stack.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <ranges>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace std::string_literals;
using Links = std::vector<std::string>;

constexpr std::string_view kPrefix = "http://dl/full/";
// Compared with all the text inside an anchor joined together, so child elements may split it, but
// one extra blank, line break or character rules the anchor out.
constexpr std::string_view kText = "免安装版";

Links find(std::string_view html) {
    return findPackageLinks(html, kPrefix, kText);
}

// The page is a std::string, not a C string, because one case holds NUL bytes; with its s suffix
// the literal keeps everything after the first one.
struct PageCase {
    const char* name;
    std::string html;
    Links links;
};

TEST(HtmlLinksTest, FixturePages) {
    // Several results follow from HTML's tree-building rules. A second <a> closes the first, so 免安
    // and 装版 end up in two anchors and neither text is whole. Inside <svg> that rule does not
    // apply, so both anchors stay nested and each is judged by its own text. A quote that is never
    // closed takes in the rest of the page, so no anchor comes out of it. In the reference case
    // &amp; becomes &, &#50; becomes 2 and &#29256; becomes 版, while the bare &z stays.
    const PageCase cases[] = {
        {"no anchors", "<html><body><p>免安装版</p><p>http://dl/full/a.rar</p></body></html>", {}},
        {"empty input", "", {}},
        {"one link",
         R"(<p><a href="http://dl/full/a.rar">免安装版</a></p>)",
         {"http://dl/full/a.rar"}},
        {"unquoted href", "<a href=http://dl/full/a.rar>免安装版</a>", {"http://dl/full/a.rar"}},
        {"blank before the text", "<a href=http://dl/full/a.rar> 免安装版</a>", {}},
        {"line break after the text", "<a href=http://dl/full/a.rar>免安装版\n</a>", {}},
        {"blank-only element around the text",
         "<a href=http://dl/full/a.rar><span> </span>免安装版</a>",
         {}},
        {"text split over a span",
         "<a href=http://dl/full/a.rar>免安装<span>版</span></a>",
         {"http://dl/full/a.rar"}},
        {"text split over nested elements",
         "<a href=http://dl/full/a.rar><b>免</b>安<i><u>装</u></i>版<img src=x></a>",
         {"http://dl/full/a.rar"}},
        {"comment inside the text",
         "<a href=http://dl/full/a.rar>免安<!-- 装版 -->装版</a>",
         {"http://dl/full/a.rar"}},
        {"script text counts", "<a href=http://dl/full/a.rar>免安装版<script>x</script></a>", {}},
        {"other text",
         "<a href=http://dl/full/a.rar>安装版</a><a href=http://dl/full/b.rar>免安装版本</a>",
         {}},
        {"two links in document order, others between",
         "<a href=http://dl/full/2.rar>免安装版</a>"
         "<a href=http://other/1.rar>免安装版</a>"
         "<div><a href=http://dl/full/x.rar>安装版</a><a "
         "href=http://dl/full/1.rar>免安装版</a></div>",
         {"http://dl/full/2.rar", "http://dl/full/1.rar"}},
        {"the same link twice",
         "<a href=http://dl/full/a.rar>免安装版</a><a href=http://dl/full/a.rar>免安装版</a>",
         {"http://dl/full/a.rar", "http://dl/full/a.rar"}},
        {"prefix after other text",
         "<a href='http://mirror/?u=http://dl/full/a.rar'>免安装版</a>",
         {"http://mirror/?u=http://dl/full/a.rar"}},
        {"prefix in another case",
         "<a href=HTTP://DL/FULL/a.rar>免安装版</a><A HREF=http://Dl/full/b.rar>免安装版</A>",
         {}},
        {"upper-case names", "<A HREF=http://dl/full/a.rar>免安装版</A>", {"http://dl/full/a.rar"}},
        {"href not normalised",
         "<a href=' http://dl/full/a b.rar '>免安装版</a>",
         {" http://dl/full/a b.rar "}},
        {"character references decoded",
         "<a href='http://dl/full/a.rar?x=1&amp;y=&#50;&z'>免安装&#29256;</a>",
         {"http://dl/full/a.rar?x=1&y=2&z"}},
        {"first of duplicate hrefs counts",
         "<a href=http://other/a.rar href=http://dl/full/a.rar>免安装版</a>",
         {}},
        {"no href", "<a name=http://dl/full/a.rar>免安装版</a>", {}},
        {"other elements with href",
         "<link href=http://dl/full/a.rar><area href=http://dl/full/b.rar>",
         {}},
        {"unclosed anchor", "<a href=http://dl/full/a.rar>免安装版", {"http://dl/full/a.rar"}},
        {"unterminated attribute", "<a href=\"http://dl/full/a.rar>免安装版</a>", {}},
        {"anchor in an anchor splits them",
         "<a href=http://dl/full/a.rar>免安<a href=http://dl/full/b.rar>装版</a></a>",
         {}},
        {"anchor moved out of a table",
         "<table><a href=http://dl/full/a.rar>免安装版</a><tr><td>x</table>",
         {"http://dl/full/a.rar"}},
        {"anchor across misnested formatting",
         "<a href=http://dl/full/a.rar><b>免安</a>装版</b>",
         {}},
        {"SVG anchor inside an HTML anchor, both whole",
         "<a href=http://dl/full/a.rar><svg><a href=http://dl/full/b.rar>免安装版</a></svg></a>",
         {"http://dl/full/a.rar", "http://dl/full/b.rar"}},
        {"SVG anchor inside an HTML anchor, outer whole",
         "<a href=http://dl/full/a.rar>免安<svg><a href=http://dl/full/b.rar>装版</a></svg></a>",
         {"http://dl/full/a.rar"}},
        {"xlink:href is not href",
         "<svg><a xlink:href=http://dl/full/a.rar>免安装版</a></svg>",
         {}},
        {"CDATA counts as text",
         "<a href=http://dl/full/a.rar><svg><![CDATA[免安装]]>版</svg></a>",
         {"http://dl/full/a.rar"}},
        // gumbo keeps template contents as children; they are walked like any other.
        {"template contents",
         "<template><a href=http://dl/full/a.rar>免安装版</a></template>",
         {"http://dl/full/a.rar"}},
        // The page is read as UTF-8 whatever it says; GBK text does not match.
        {"GBK page",
         "<meta charset=gbk><a href=http://dl/full/a.rar>\xc3\xe2\xb0\xb2\xd7\xb0\xb0\xe6</a>",
         {}},
        {"invalid UTF-8 in the href",
         "<a href=http://dl/full/\xff.rar>免安装版</a>",
         {"http://dl/full/\xef\xbf\xbd.rar"}},
        {"NUL bytes",
         "<a href=http://dl/full/a.rar>免安\0装版</a>\0<a\0"s,
         {"http://dl/full/a.rar"}},
    };
    // EXPECT lets the loop go on after a failure, and the streamed name tells which page failed.
    for (const PageCase& c : cases)
        EXPECT_EQ(find(c.html), c.links) << c.name;
}

// An empty prefix occurs in any string, so here only the check for blank hrefs can reject an
// anchor. Of the five anchors, the empty, the all-blank and the missing href drop out; " x" stays
// and keeps its leading blank.
TEST(HtmlLinksTest, BlankHrefNeverMatchesAnEmptyPrefix) {
    const std::string html =
        "<a href=''>免安装版</a><a href=' \t\n\r\f'>免安装版</a><a>免安装版</a>"
        "<a href=x>免安装版</a><a href=' x'>免安装版</a>";
    EXPECT_EQ(findPackageLinks(html, "", kText), (Links{"x", " x"}));
}

TEST(HtmlLinksTest, DeepNestingDoesNotUseUpTheStack) {
    // A walk that recursed once per element would need about 100000 nested calls here. The
    // matching text lies at the very bottom, so it has to be gathered from there, and the second
    // anchor shows that the walk finds its way back up and continues.
    test::runOnSmallStack([] {
        constexpr int depth = 100000;
        std::string html = "<a href=http://dl/full/deep.rar>";
        for (int i = 0; i < depth; ++i)
            html += "<span>";
        html += "免安装<i>版</i>";
        for (int i = 0; i < depth; ++i)
            html += "</span>";
        html += "</a><a href=http://dl/full/after.rar>免安装版</a>";
        EXPECT_EQ(find(html), (Links{"http://dl/full/deep.rar", "http://dl/full/after.rar"}));
    });
}

TEST(HtmlLinksTest, JunkInputIsSafe) {
    // The fixed seed gives the same bytes and the same soup on each run, so a failure can be
    // repeated.
    std::mt19937 random(20240601);
    std::string bytes(4 << 20, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    // A hit would need an anchor tag, the 15-byte prefix and the exact text to turn up by chance
    // in 4 MiB of random bytes.
    EXPECT_EQ(find(bytes), Links{});

    // Markup pieces in random order reach far more of the parser than random bytes do.
    std::vector<std::string_view> pieces;
    // The bar separates the pieces, so no piece can contain one. The views point into a string
    // literal, which outlives them.
    for (auto piece : std::views::split(
             std::string_view(
                 "<a href=http://dl/full/x.rar>免安装版</a>|<a href=http://dl/full/x.rar>|"
                 "免安装版|</a>|<table>|<tr>|<td>|</table>|<svg>|</svg>|<math>|</math>|"
                 "<![CDATA[|]]>|<!--|-->|<template>|</template>|<b>|</b>|<p>|</p>|"
                 "<select>|<option>|</select>|&amp;|&#|\"|'|<|>|=| |\n|\xff|"
                 "<script>|</script>|<textarea>|</textarea>|<frameset>|<body>|"
                 "<html>|<!DOCTYPE html>|</"),
             '|'))
        pieces.emplace_back(piece.begin(), piece.end());
    std::string soup;
    while (soup.size() < (1 << 20))
        soup += pieces[random() % pieces.size()];
    const Links links = find(soup);
    // Without this check the loop below would pass on an empty list and prove nothing.
    EXPECT_FALSE(links.empty()) << "the soup is meant to hold some whole links";
    // Both pieces that carry an href carry this one, so any other value would mean that the parser
    // or the walk had altered it.
    for (const std::string& link : links)
        EXPECT_EQ(link, "http://dl/full/x.rar");
}

} // namespace
} // namespace korvane
