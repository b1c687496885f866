/*
 * Builds and changes the tree of Nodes that mirrors a page. parse has Gumbo read the markup and
 * copies the result into Nodes; load and setInnerHtml hang those copies into the tree, and apply
 * routes a change by its kind to the matching setter. Handles given out by handle are plain Node
 * addresses, so content that is replaced has to leave through release, which keeps handed-out
 * nodes alive instead of destroying them.
 */
#include "ui/module/document.hpp"

#include "platform/html_parse.hpp"
#include "platform/text.hpp"

#include <gumbo.h>

#include <algorithm>
#include <optional>

namespace korvane::engine {
namespace {

std::string tagName(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(element.tag);
    // For an unknown element the original text is the whole tag as written, attributes included.
    // Gumbo narrows the piece in place to the name, so a copy is passed; My-Card then becomes
    // my-card.
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    return toLowerAscii(std::string_view(original.data, original.length));
}

// What a parsed node is copied as; nothing for a document node.
std::optional<Node::Kind> copiedKind(const GumboNode& node) {
    switch (node.type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return Node::Kind::element;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        return Node::Kind::text;
    case GUMBO_NODE_COMMENT:
        return Node::Kind::comment;
    case GUMBO_NODE_DOCUMENT:
        break;
    }
    return std::nullopt;
}

// Copies what a parsed node holds: an element's tag and attributes (the style attribute
// read as well), or the text of a text or comment.
void copyContent(const GumboNode& source, Node& copy) {
    if (copy.kind != Node::Kind::element) {
        // Gumbo keeps the content of text, whitespace, CDATA and comment nodes in this same union
        // member.
        copy.text = source.v.text.text;
        return;
    }
    const GumboElement& element = source.v.element;
    copy.tag = tagName(element);
    for (unsigned int a = 0; a < element.attributes.length; ++a) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[a]);
        copy.attributes.emplace_back(attribute->name, attribute->value);
        if (copy.attributes.back().first == "style")
            copy.style = parseInlineStyle(attribute->value);
    }
}

// Elements whose current value is kept in Node::value, apart from attributes and children.
// valueText and setValueText both branch on this, so reading and writing stay in step.
bool holdsValue(const Node& node) {
    return node.kind == Node::Kind::element && (node.tag == "input" || node.tag == "textarea");
}

} // namespace

// Takes the subtree apart with a list rather than by recursion, so deeply nested markup cannot
// exhaust the stack. It ignores handedOut: nodes that must outlive their parent have to go through
// Document::release first.
Node::~Node() {
    std::vector<std::unique_ptr<Node>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<Node> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children)
            pending.push_back(std::move(child));
        node->children.clear();
        // node goes here, with no children left to recurse into.
    }
}

Document::Document() : top_(makeNode(Node::Kind::document, nullptr)) {}

// Sets only the link up to the parent; the caller has to put the node among the parent's children.
std::unique_ptr<Node> Document::makeNode(Node::Kind kind, Node* parent) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->parent = parent;
    node->serial = nextSerial_++;
    return node;
}

// A null context parses a whole document; otherwise html is read as the content of that element,
// whose tag affects how the parser treats it. parent becomes the parent of the top-level copies,
// but attaching them is left to the caller.
std::vector<std::unique_ptr<Node>> Document::parse(std::string_view html, const Node* context,
                                                   Node* parent) {
    GumboTag fragmentContext = GUMBO_TAG_LAST;
    if (context != nullptr) {
        GumboTag tag = gumbo_tag_enum(context->tag.c_str());
        // An element gumbo does not know takes its content as a div does.
        fragmentContext = tag == GUMBO_TAG_UNKNOWN ? GUMBO_TAG_DIV : tag;
    }
    ParseHeap heap; // the parse's output goes with it
    GumboOutput* output = heap.parse(html, fragmentContext);
    // A fragment's nodes are the children of the html element the parser wraps them in.
    const GumboNode* source = context != nullptr ? output->root : output->document;

    std::vector<std::unique_ptr<Node>> copies;
    struct Step {
        const GumboNode* source;
        Node* copy; // null for the top level, whose copies go to copies
    };
    // The children of one node are copied in a single step, so siblings keep their order although
    // the last subtree is filled first. Serials therefore do not follow document order: two
    // sibling elements holding one text each get n and n+1, the second's text n+2, the first's
    // n+3.
    std::vector<Step> pending{{source, nullptr}};
    while (!pending.empty()) {
        Step step = pending.back();
        pending.pop_back();
        const GumboVector* children = childrenOf(*step.source);
        if (children == nullptr)
            continue;
        for (unsigned int i = 0; i < children->length; ++i) {
            const auto& child = *static_cast<const GumboNode*>(children->data[i]);
            const std::optional<Node::Kind> kind = copiedKind(child);
            if (!kind)
                continue;
            std::unique_ptr<Node> copy = makeNode(*kind, step.copy != nullptr ? step.copy : parent);
            copyContent(child, *copy);
            if (*kind == Node::Kind::element)
                pending.push_back({&child, copy.get()});
            if (step.copy != nullptr)
                step.copy->children.push_back(std::move(copy));
            else
                copies.push_back(std::move(copy));
        }
    }
    return copies;
}

// Disposes of nodes already taken out of the tree, looking at each for a handle before it is
// destroyed.
void Document::release(std::vector<std::unique_ptr<Node>> nodes) {
    while (!nodes.empty()) {
        std::unique_ptr<Node> node = std::move(nodes.back());
        nodes.pop_back();
        // A handed-out node moves to keptAside_ with its whole subtree, so handles to its
        // descendants stay valid too. The null parent marks it as detached and avoids a pointer to
        // a parent that may be destroyed.
        if (node->handedOut) {
            node->parent = nullptr;
            keptAside_.push_back(std::move(node));
            continue;
        }
        for (auto& child : node->children)
            nodes.push_back(std::move(child));
        node->children.clear();
    }
}

void Document::load(std::string_view html) {
    release(std::move(top_->children));
    top_->children = parse(html, nullptr, top_.get());
}

// The first element at the top level, passing over comments before it; null while nothing is
// loaded.
Node* Document::root() const {
    for (const auto& child : top_->children) {
        if (child->kind == Node::Kind::element)
            return child.get();
    }
    return nullptr;
}

// Every element below under with this id, in document order; under itself is not tested. Children
// are pushed in reverse so that the first one is popped first, which makes matches.front() the
// first in the page when ids repeat.
std::vector<Node*> Document::selectById(const Node& under, std::string_view id) {
    std::vector<Node*> matches;
    std::vector<Node*> pending;
    for (auto child = under.children.rbegin(); child != under.children.rend(); ++child)
        pending.push_back(child->get());
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        if (node->kind != Node::Kind::element)
            continue;
        if (const std::string* value = attribute(*node, "id"); value != nullptr && *value == id)
            matches.push_back(node);
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.push_back(child->get());
    }
    return matches;
}

void Document::setInnerHtml(Node& element, std::string_view markup) {
    // Parsed before the old children are released, so markup may be a view into the very content
    // it replaces.
    std::vector<std::unique_ptr<Node>> fresh = parse(markup, &element, &element);
    release(std::move(element.children));
    element.children = std::move(fresh);
}

std::string Document::valueText(const Node& element) {
    if (holdsValue(element)) {
        // A value that was set wins over the markup. An input with the attribute value="a" reads
        // as a; after setValueText with b it reads as b, while the attribute still says a. A
        // textarea without a set value falls through to its text content.
        if (element.value)
            return *element.value;
        if (element.tag == "input") {
            const std::string* initial = attribute(element, "value");
            return initial != nullptr ? *initial : std::string();
        }
    }
    return textContent(element);
}

void Document::setValueText(Node& element, std::string_view text) {
    if (holdsValue(element)) {
        element.value = std::string(text);
        return;
    }
    std::vector<std::unique_ptr<Node>> fresh;
    // The text becomes a single text node and is not parsed, so markup characters in it stay
    // characters. Empty text leaves the element without children.
    if (!text.empty()) {
        fresh.push_back(makeNode(Node::Kind::text, &element));
        fresh.back()->text = text;
    }
    release(std::move(element.children));
    element.children = std::move(fresh);
}

// An element's style is held twice, parsed in style and as text in the attribute. This setter and
// setAttribute update both, so that either can be read.
void Document::setStyle(Node& element, std::string_view name, std::string_view value) {
    setStyleProperty(element.style, name, value);
    std::string text = formatInlineStyle(element.style);
    auto found =
        std::find_if(element.attributes.begin(), element.attributes.end(),
                     [](const Attribute& attribute) { return attribute.first == "style"; });
    // An existing attribute is overwritten even with empty text, but an empty style does not add a
    // new one.
    if (found != element.attributes.end())
        found->second = std::move(text);
    else if (!text.empty())
        element.attributes.emplace_back("style", std::move(text));
}

void Document::setAttribute(Node& element, std::string_view name, std::string_view value) {
    // attribute compares names exactly, so the key is lower-cased here: setting ID changes what
    // selectById finds under id.
    std::string key = toLowerAscii(name);
    if (key == "style")
        element.style = parseInlineStyle(value);
    auto found = std::find_if(element.attributes.begin(), element.attributes.end(),
                              [&](const Attribute& attribute) { return attribute.first == key; });
    if (found != element.attributes.end())
        found->second = value;
    else
        element.attributes.emplace_back(std::move(key), std::string(value));
}

// Null means the attribute is absent, as opposed to present and empty. The pointer leads into
// element.attributes and may dangle once an attribute is added.
const std::string* Document::attribute(const Node& element, std::string_view name) {
    for (const auto& [key, value] : element.attributes) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

// A missing id and an empty one both give an empty view. The view is good only until the element's
// attributes change.
std::string_view Document::id(const Node& element) {
    const std::string* value = attribute(element, "id");
    return value != nullptr ? std::string_view(*value) : std::string_view();
}

// False when nothing was changed because the node is no element or kind is unknown. name is used
// for styles and attributes only.
bool Document::apply(Node& element, int kind, std::string_view name, std::string_view value) {
    if (element.kind != Node::Kind::element)
        return false;
    switch (kind) {
    case KV_SET_STYLE:
        setStyle(element, name, value);
        return true;
    case KV_SET_HTML:
        setInnerHtml(element, value);
        return true;
    case KV_SET_ATTRIBUTE:
        setAttribute(element, name, value);
        return true;
    case KV_SET_VALUE:
        setValueText(element, value);
        return true;
    default:
        return false;
    }
}

kv_element* Document::handle(Node& node) {
    // Marked before the address leaves, since release decides by this flag whether the node may be
    // destroyed.
    node.handedOut = true;
    return reinterpret_cast<kv_element*>(&node);
}

} // namespace korvane::engine
