#pragma once

#include "ui/engine_api.h"
#include "ui/module/inline_style.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The engine modules' own copy of the page's element tree. Lookups and value reads are
// answered from it at once, on the UI thread, instead of waiting on the renderer.
namespace korvane::engine {

using Attribute = std::pair<std::string, std::string>; // name, value

struct Node {
    enum class Kind { document, element, text, comment };

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Frees the subtree with a loop: a deep page must not use up the stack.
    ~Node();

    Kind kind = Kind::element;
    std::string tag;                   // element: its name, lower case
    std::vector<Attribute> attributes; // element: in source order
    InlineStyle style;                 // element: its style attribute, read
    std::string text;                  // text and comment: their data
    // input and textarea: the value once set; until then it is the initial one (the value
    // attribute, the textarea's text).
    std::optional<std::string> value;
    // Known to the launcher by a handle, so kept until the process ends.
    bool handedOut = false;
    std::uint64_t serial = 0; // unique within the document, in creation order
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
};

class Document {
  public:
    Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Replaces the whole tree with the page's. Any HTML is accepted, as a browser does.
    void load(std::string_view html);

    // The document node, parent of the html element.
    Node& top() const { return *top_; }
    // The html element; null before the first load.
    Node* root() const;

    // The elements below under (not under itself) whose id is id, in document order.
    static std::vector<Node*> selectById(const Node& under, std::string_view id);

    // Parses markup as the content of element, as innerHTML does, and puts it in place of
    // the element's children.
    void setInnerHtml(Node& element, std::string_view markup);

    // The element's value as text: for input and textarea their value, for any other
    // element its text content.
    static std::string valueText(const Node& element);
    // Sets the value of input and textarea (their value attribute stays as it was); any
    // other element gets text as its only content.
    void setValueText(Node& element, std::string_view text);

    // Sets one inline style property and writes it back to the style attribute; an empty
    // value removes the property.
    static void setStyle(Node& element, std::string_view name, std::string_view value);
    // Sets an attribute (the name folded to lower case), adding it at the end when new.
    static void setAttribute(Node& element, std::string_view name, std::string_view value);
    static const std::string* attribute(const Node& element, std::string_view name);
    // The id attribute, empty when there is none.
    static std::string_view id(const Node& element);

    // Applies one update of the kinds in engine_api.h. False for an unknown kind or a node
    // that is not an element.
    bool apply(Node& element, int kind, std::string_view name, std::string_view value);

    // The handle the launcher gets for a node. From then on the node outlives any change of
    // the tree: removed from the page, it is kept aside instead of freed.
    kv_element* handle(Node& node);
    static Node* fromHandle(kv_element* handle) { return reinterpret_cast<Node*>(handle); }

  private:
    std::unique_ptr<Node> makeNode(Node::Kind kind, Node* parent);
    // Parses html (as a fragment when context is given) and returns copies of the
    // top-level nodes, with parent set to parent.
    std::vector<std::unique_ptr<Node>> parse(std::string_view html, const Node* context,
                                             Node* parent);
    // Frees removed nodes, except handed-out ones, which go aside with their subtrees.
    void release(std::vector<std::unique_ptr<Node>> nodes);

    std::unique_ptr<Node> top_;
    std::vector<std::unique_ptr<Node>> keptAside_;
    std::uint64_t nextSerial_ = 1;
};

// HTML serialisation as innerHTML and outerHTML give it.
std::string innerHtml(const Node& node);
std::string outerHtml(const Node& node);
// The text of every text node below node, joined in document order.
std::string textContent(const Node& node);

} // namespace korvane::engine
