/*
 * Turns a subtree of nodes back into HTML, or into its bare text. innerHtml and outerHtml share
 * one walk, write, and differ in whether the start node itself is written. That walk and
 * textContent keep their own stack of pending nodes instead of recursing, so deep nesting costs
 * heap memory and not call stack. Children are pushed last to first, so they come off in document
 * order.
 */
#include "ui/module/document.hpp"

#include <array>

// HTML serialisation of the mirror tree, the way a browser writes innerHTML.
namespace korvane::engine {
namespace {

// These elements get no end tag, and write does not visit their children. The match is exact, so
// tag has to be in lower case.
bool isVoid(std::string_view tag) {
    static constexpr std::array<std::string_view, 18> voidTags = {
        "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
        "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
    for (std::string_view name : voidTags) {
        if (name == tag)
            return true;
    }
    return false;
}

// Elements whose text is written as it is, without escapes.
bool keepsRawText(const Node* element) {
    if (element == nullptr || element->kind != Node::Kind::element)
        return false;
    static constexpr std::array<std::string_view, 8> rawTags = {
        "style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext", "noscript"};
    for (std::string_view name : rawTags) {
        if (name == element->tag)
            return true;
    }
    return false;
}

// Text escapes the angle brackets, an attribute escapes the double quote that would end its value,
// and both escape the ampersand and the no-break space.
void appendEscaped(std::string& out, std::string_view text, bool inAttribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;"; // U+00A0 in UTF-8
            // The character is the two bytes C2 A0; without this step the second would follow the
            // entity as a stray byte.
            ++i;
        } else if (inAttribute && c == '"') {
            out += "&quot;";
        } else if (!inAttribute && c == '<') {
            out += "&lt;";
        } else if (!inAttribute && c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
}

void write(std::string& out, const Node& start, bool withStart) {
    struct Step {
        const Node* node;
        bool leaving;
    };
    std::vector<Step> pending;
    auto pushChildren = [&](const Node& node) {
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
            pending.push_back({child->get(), false});
    };
    if (withStart)
        pending.push_back({&start, false});
    else
        pushChildren(start);
    while (!pending.empty()) {
        Step step = pending.back();
        pending.pop_back();
        const Node& node = *step.node;
        if (step.leaving) {
            out += "</";
            out += node.tag;
            out += '>';
            continue;
        }
        switch (node.kind) {
        case Node::Kind::text:
            if (keepsRawText(node.parent))
                out += node.text;
            else
                appendEscaped(out, node.text, false);
            break;
        case Node::Kind::comment:
            out += "<!--";
            out += node.text;
            out += "-->";
            break;
        case Node::Kind::document:
            pushChildren(node);
            break;
        case Node::Kind::element:
            out += '<';
            out += node.tag;
            for (const auto& [name, value] : node.attributes) {
                out += ' ';
                out += name;
                out += "=\"";
                appendEscaped(out, value, true);
                out += '"';
            }
            out += '>';
            if (isVoid(node.tag))
                break;
            // The leaving step goes on before the children, so it comes off once they and their
            // descendants are written. For a p holding a text and then a b, the stack from the top
            // is text, b, leaving p.
            pending.push_back({&node, true});
            pushChildren(node);
            break;
        }
    }
}

} // namespace

std::string innerHtml(const Node& node) {
    std::string out;
    write(out, node, false);
    return out;
}

std::string outerHtml(const Node& node) {
    std::string out;
    write(out, node, true);
    return out;
}

std::string textContent(const Node& node) {
    std::string text;
    std::vector<const Node*> pending{&node};
    while (!pending.empty()) {
        const Node* current = pending.back();
        pending.pop_back();
        // Comments add nothing here, but the text inside script elements counts, which
        // collectPageScript relies on.
        if (current->kind == Node::Kind::text)
            text += current->text;
        for (auto child = current->children.rbegin(); child != current->children.rend(); ++child)
            pending.push_back(child->get());
    }
    return text;
}

} // namespace korvane::engine
