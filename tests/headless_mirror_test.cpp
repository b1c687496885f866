/*
 * Checks the page model behind the headless engine: markup is loaded into a tree of nodes, nodes
 * are found by id and changed through Document, and the result is read back as HTML, text or style
 * properties. Element handles are followed past the removal of their nodes and past the loading of
 * another page. The last test repeats the main operations on a very deep tree with little stack.
 */
#include "ui/module/document.hpp"
#include "ui/module/inline_style.hpp"

#include "support/small_stack.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvane::engine {
namespace {

using Style = InlineStyle;

// A wrong count is reported but doesn't end the test: with several matches the first in document
// order is returned, and with none at() throws instead of handing out a bad reference.
Node& only(const Document& document, std::string_view id) {
    std::vector<Node*> matches = Document::selectById(document.top(), id);
    EXPECT_EQ(matches.size(), 1u) << id;
    return *matches.at(0);
}

// Elements that share an id can still be told apart by their tags, so comparing tags shows which
// ones matched and in what order.
std::vector<std::string> tagsOf(const std::vector<Node*>& nodes) {
    std::vector<std::string> tags;
    for (const Node* node : nodes)
        tags.push_back(node->tag);
    return tags;
}

TEST(HeadlessMirrorTest, LookupByIdCountsEveryMatchBelowTheStartInDocumentOrder) {
    Document document;
    document.load(R"(<div id="outer"><p id="one">1</p><span id="two">a</span>
                     <section><b id="two">b</b></section></div><i id="two">c</i>)");
    ASSERT_NE(document.root(), nullptr);
    // The markup has no html tag; the parser adds the element.
    EXPECT_EQ(document.root()->tag, "html");

    const Node& root = *document.root();
    EXPECT_TRUE(Document::selectById(root, "none").empty());
    EXPECT_EQ(tagsOf(Document::selectById(root, "one")), std::vector<std::string>{"p"});
    // A match inside an earlier element comes before one that follows that element: b lies in the
    // section within outer, and i comes after outer.
    EXPECT_EQ(tagsOf(Document::selectById(root, "two")),
              (std::vector<std::string>{"span", "b", "i"}));
    // Only below the start: the start itself and what lies outside it do not count.
    Node& outer = only(document, "outer");
    EXPECT_TRUE(Document::selectById(outer, "outer").empty());
    EXPECT_EQ(tagsOf(Document::selectById(outer, "two")), (std::vector<std::string>{"span", "b"}));
    // Ids compare exactly, case included; an empty id matches no element without one.
    EXPECT_TRUE(Document::selectById(root, "ONE").empty());
    EXPECT_TRUE(Document::selectById(root, "").empty());
}

TEST(HeadlessMirrorTest, DocumentBeforeAnyPageHasNoRoot) {
    Document document;
    // The root is null until the first load, so it has to be checked before use.
    EXPECT_EQ(document.root(), nullptr);
    document.load("");
    ASSERT_NE(document.root(), nullptr); // the parser makes html, head and body of nothing
    EXPECT_EQ(outerHtml(*document.root()), "<html><head></head><body></body></html>");
}

TEST(HeadlessMirrorTest, InputValueIsApartFromItsAttribute) {
    Document document;
    document.load(R"(<input id="folder" value="C:/pack_2"><input id="empty">
                     <textarea id="notes">first &amp; line</textarea><div id="box">a<b>b</b></div>)");
    Node& folder = only(document, "folder");
    EXPECT_EQ(Document::valueText(folder), "C:/pack_2");
    // An input without a value attribute has an empty value.
    EXPECT_EQ(Document::valueText(only(document, "empty")), "");

    // Until it is set, the value follows the attribute, as in a browser.
    Document::setAttribute(folder, "value", "C:/pack_3");
    EXPECT_EQ(Document::valueText(folder), "C:/pack_3");

    // Setting the value unties it from the attribute. The attribute keeps C:/pack_3, which is also
    // what the HTML shows, and changing it to E:/ afterwards leaves the value at D:/games.
    document.setValueText(folder, "D:/games");
    EXPECT_EQ(Document::valueText(folder), "D:/games");
    EXPECT_EQ(*Document::attribute(folder, "value"), "C:/pack_3");
    EXPECT_EQ(outerHtml(folder), R"(<input id="folder" value="C:/pack_3">)");
    Document::setAttribute(folder, "value", "E:/");
    EXPECT_EQ(Document::valueText(folder), "D:/games");

    Node& notes = only(document, "notes");
    // A textarea's value starts as its decoded text, so &amp; reads as a plain ampersand. Once the
    // value is set, it too is separate, and the text inside the element stays as it was.
    EXPECT_EQ(Document::valueText(notes), "first & line");
    document.setValueText(notes, "second");
    EXPECT_EQ(Document::valueText(notes), "second");
    EXPECT_EQ(innerHtml(notes), "first &amp; line");

    // Any other element: the value is its text, and setting it replaces the content.
    Node& box = only(document, "box");
    // Text is gathered through nested elements: "a" and the "b" within the b element give "ab".
    EXPECT_EQ(Document::valueText(box), "ab");
    // The value goes in as text, so the tags in it create no elements and come out escaped.
    document.setValueText(box, "<b>1 & 2</b>");
    EXPECT_EQ(innerHtml(box), "&lt;b&gt;1 &amp; 2&lt;/b&gt;");
    EXPECT_EQ(Document::valueText(box), "<b>1 & 2</b>");
    document.setValueText(box, "");
    // An empty value leaves no child at all, not even an empty text node.
    EXPECT_TRUE(box.children.empty());
}

TEST(HeadlessMirrorTest, InlineStyleReadsLikeABrowser) {
    struct Case {
        const char* text;
        Style style;
    };
    // Names are lowered and spaces around names and values trimmed. A repeated property keeps its
    // first place but takes the last value, so width stays ahead of color with 2px. Semicolons
    // inside quotes don't separate, and an escaped quote doesn't end the string. The first colon
    // splits name from value, so "a: b: c" gives a the value "b: c". Entries lacking a colon, a
    // name or a value are dropped.
    const Case cases[] = {
        {"", {}},
        {"width: 0%", {{"width", "0%"}}},
        {" WIDTH : 10px ;; color:red; ", {{"width", "10px"}, {"color", "red"}}},
        {"width: 1px; color: red; width: 2px", {{"width", "2px"}, {"color", "red"}}},
        {"background: url('a;b.png'); x: \"c;d\"",
         {{"background", "url('a;b.png')"}, {"x", "\"c;d\""}}},
        {"content: 'it\\'s; here'; top: 0", {{"content", "'it\\'s; here'"}, {"top", "0"}}},
        {"no colon; : novalue; name:; ok: 1", {{"ok", "1"}}},
        {"a: b: c", {{"a", "b: c"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseInlineStyle(c.text), c.style) << c.text;
}

TEST(HeadlessMirrorTest, SetStyleUpdatesThePropertyInPlaceAndTheAttribute) {
    Document document;
    document.load(
        R"(<div id="bar" class="x" style="width: 0%; color: red"></div><p id="plain"></p>)");
    Node& bar = only(document, "bar");
    EXPECT_EQ(bar.style, (Style{{"width", "0%"}, {"color", "red"}}));

    // A known property keeps its position, while a new one is added at the end with its name in
    // lower case.
    Document::setStyle(bar, "width", "50%");
    Document::setStyle(bar, "Height", "3px");
    EXPECT_EQ(bar.style, (Style{{"width", "50%"}, {"color", "red"}, {"height", "3px"}}));
    EXPECT_EQ(outerHtml(bar),
              R"(<div id="bar" class="x" style="width: 50%; color: red; height: 3px"></div>)");

    // An empty value removes the property.
    Document::setStyle(bar, "color", "");
    EXPECT_EQ(bar.style, (Style{{"width", "50%"}, {"height", "3px"}}));

    // Setting the attribute reads the style anew.
    Document::setAttribute(bar, "STYLE", "display: none");
    // The attribute name matches in any case, and no property set earlier survives.
    EXPECT_EQ(bar.style, (Style{{"display", "none"}}));
    EXPECT_EQ(*Document::attribute(bar, "style"), "display: none");

    // An element without a style attribute gets one at the end of its attributes.
    Node& plain = only(document, "plain");
    // Clearing a property that isn't set must not create an empty style attribute.
    Document::setStyle(plain, "width", "");
    EXPECT_EQ(outerHtml(plain), R"(<p id="plain"></p>)");
    Document::setStyle(plain, "width", "1px");
    EXPECT_EQ(outerHtml(plain), R"(<p id="plain" style="width: 1px"></p>)");
}

TEST(HeadlessMirrorTest, SetInnerHtmlParsesInTheElementsContext) {
    struct Case {
        const char* page;
        const char* markup;
        const char* content;
    };
    // The content is what innerHtml gives back, so it shows the parser's repairs: an open b is
    // closed, a bare ampersand is escaped and attribute values get double quotes.
    const Case cases[] = {
        {R"(<div id="t">old</div>)", "<span>0%</span>", "<span>0%</span>"},
        {R"(<div id="t">old</div>)", "", ""},
        {R"(<div id="t">old</div>)", "plain & <b>bold", "plain &amp; <b>bold</b>"},
        // Table rows survive inside a table body but not inside a div.
        {R"(<table><tbody id="t"></tbody></table>)", "<tr><td>1</td></tr>", "<tr><td>1</td></tr>"},
        {R"(<div id="t"></div>)", "<tr><td>1</td></tr>", "1"},
        // A textarea takes markup as its text.
        {R"(<textarea id="t"></textarea>)", "<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {R"(<my-widget id="t"></my-widget>)", "<i>x</i>", "<i>x</i>"},
        {R"(<div id="t"></div>)", "<p id=a style='top: 1px'>a<!-- c --><br>b",
         R"(<p id="a" style="top: 1px">a<!-- c --><br>b</p>)"},
    };
    for (const Case& c : cases) {
        Document document;
        document.load(c.page);
        Node& target = only(document, "t");
        document.setInnerHtml(target, c.markup);
        EXPECT_EQ(innerHtml(target), c.content) << c.page << " + " << c.markup;
        // Lookups and removal rely on a consistent tree, so each new top-level child must point to
        // the element it was put in.
        for (const auto& child : target.children)
            EXPECT_EQ(child->parent, &target);
    }

    Document document;
    document.load(R"(<div id="t"></div>)");
    Node& target = only(document, "t");
    document.setInnerHtml(target, "<p id=a style='top: 1px'>a</p>");
    // New elements are found, and their style is read.
    EXPECT_EQ(only(document, "a").style, (Style{{"top", "1px"}}));
}

TEST(HeadlessMirrorTest, HandedOutElementsOutliveTheirRemoval) {
    Document document;
    document.load(R"(<div id="box"><p id="inner"><b>kept</b></p><i id="dropped">x</i></div>)");
    Node& box = only(document, "box");
    // The handle is taken while the element is still in the page, because the next call replaces
    // the content that holds it.
    kv_element* handle = document.handle(only(document, "inner"));

    document.setInnerHtml(box, "<span id=inner>new</span>");
    // The old element is no longer in the page, but its handle still reaches it whole.
    Node* old = Document::fromHandle(handle);
    // The parent link is cleared, so the removed element doesn't point back into the page. Its own
    // children stay with it.
    EXPECT_EQ(old->parent, nullptr);
    EXPECT_EQ(outerHtml(*old), R"(<p id="inner"><b>kept</b></p>)");
    // The new element has the same id as the removed one; only the one in the page is found.
    EXPECT_EQ(tagsOf(Document::selectById(*document.root(), "inner")),
              std::vector<std::string>{"span"});
    document.setValueText(*old, "changed"); // harmless: it is not in the page
    EXPECT_EQ(innerHtml(box), R"(<span id="inner">new</span>)");

    // Loading replaces the whole tree, yet a handle taken beforehand still reaches the old box
    // with the content it had.
    kv_element* boxHandle = document.handle(box);
    document.load("<p>another page</p>");
    EXPECT_EQ(Document::valueText(*Document::fromHandle(boxHandle)), "new");
    EXPECT_EQ(textContent(*document.root()), "another page");
}

TEST(HeadlessMirrorTest, SerialisesAsInnerHtmlDoes) {
    Document document;
    // The bytes C2 A0 are a no-break space in UTF-8. It appears both in the attribute and in the
    // text, as each is escaped on its own.
    document.load("<div id=t title='a \"q\" &amp; b\xC2\xA0'>1 &lt; 2 &gt; 0 &amp;\xC2\xA0"
                  "<br><img src=x.png><script>if (a < b && c) {}</script>"
                  "<style>p > b {}</style><!--note--><em>e</em></div>");
    // Ordinary text has its ampersands, angle brackets and no-break spaces escaped, but the text
    // of script and style is written as it stands. Escaping it would change the code, as a browser
    // doesn't decode entities there.
    EXPECT_EQ(innerHtml(only(document, "t")),
              "1 &lt; 2 &gt; 0 &amp;&nbsp;<br><img src=\"x.png\">"
              "<script>if (a < b && c) {}</script><style>p > b {}</style><!--note--><em>e</em>");
    // Within an attribute, double quotes are escaped as well, since they would end the value.
    EXPECT_TRUE(outerHtml(only(document, "t"))
                    .starts_with("<div id=\"t\" title=\"a &quot;q&quot; &amp; b&nbsp;\">1 &lt;"));
    // Text content is decoded and includes script and style text, but not the comment.
    EXPECT_EQ(textContent(only(document, "t")), "1 < 2 > 0 &\xC2\xA0if (a < b && c) {}p > b {}e");
}

TEST(HeadlessMirrorTest, DeepPagesDoNotUseUpTheStack) {
    // With 100000 levels, a walk that called itself once per level would run out of stack.
    // Parsing, lookup, reading text, writing HTML and freeing are all tried here.
    test::runOnSmallStack([] {
        // Spans, as each div start tag makes the parser look down the whole stack of open
        // elements, which makes a deep div page slow to parse anywhere.
        constexpr int depth = 100000;
        std::string nested;
        for (int i = 0; i < depth; ++i)
            nested += "<span>";
        nested += "<i id=\"deep\">bottom</i>";
        for (int i = 0; i < depth; ++i)
            nested += "</span>";

        // Held by pointer so that the document can be destroyed while still on the small stack.
        auto document = std::make_unique<Document>();
        document->load("<div id=top>" + nested + "</div>");
        Node& deep = only(*document, "deep");
        kv_element* handle = document->handle(deep);
        EXPECT_EQ(Document::valueText(*document->root()), "bottom");
        Node& top = only(*document, "top");
        std::string content = innerHtml(top);
        // The markup is already in the form the serialiser writes, so the lengths agree: 600000
        // for the start tags, 700000 for the end tags and 23 for the i element. Comparing lengths
        // keeps a failure message short.
        EXPECT_EQ(content.size(), nested.size());

        // Replacing the deep content frees it, except the element handed out.
        document->setValueText(top, "flat");
        // The innermost element outlives the spans around it, so its parent link must be null and
        // not point to a freed span.
        EXPECT_EQ(Document::fromHandle(handle)->parent, nullptr);
        EXPECT_EQ(innerHtml(top), "flat");
        document->setInnerHtml(top, nested);
        // The i kept by the handle has the same id but is outside the page, so only the new one
        // counts.
        EXPECT_EQ(Document::selectById(*document->root(), "deep").size(), 1u);
        document.reset(); // and a whole deep document goes without recursing
    });
}

} // namespace
} // namespace korvane::engine
