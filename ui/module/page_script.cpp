#include "ui/module/page_script.hpp"

#include "ui/engine_api.h"
#include "ui/module/bridge_source.hpp"
#include "ui/module/document.hpp"

#include <algorithm>
#include <cstdio>

namespace korvane::engine {
namespace {

std::string pathText(const ElementPath& path) {
    std::string text = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(path[i]);
    }
    text += ']';
    return text;
}

bool isElement(const Node& node) {
    return node.kind == Node::Kind::element;
}

void collectPageScript(const Node& node, std::string& script) {
    for (const auto& child : node.children) {
        if (!isElement(*child))
            continue;
        const std::string* type = Document::attribute(*child, "type");
        if (child->tag == "script" && type != nullptr && *type == "text/tiscript") {
            script += textContent(*child);
            script += '\n';
        } else {
            collectPageScript(*child, script);
        }
    }
}

} // namespace

std::optional<ElementPath> pathOf(const Node& element) {
    ElementPath path;
    const Node* node = &element;
    while (node->parent != nullptr && node->parent->kind == Node::Kind::element) {
        const auto& siblings = node->parent->children;
        std::size_t index = 0;
        bool found = false;
        for (const auto& sibling : siblings) {
            if (sibling.get() == node) {
                found = true;
                break;
            }
            if (isElement(*sibling))
                ++index;
        }
        if (!found)
            return std::nullopt;
        path.push_back(index);
        node = node->parent;
    }
    // Only elements below the document's html element are in the rendered page; one that
    // was taken out of the page has no place there.
    if (node->tag != "html" || node->parent == nullptr ||
        node->parent->kind != Node::Kind::document)
        return std::nullopt;
    std::reverse(path.begin(), path.end());
    return path;
}

Node* elementAt(Node& html, const ElementPath& path) {
    Node* node = &html;
    for (std::size_t index : path) {
        Node* next = nullptr;
        std::size_t seen = 0;
        for (const auto& child : node->children) {
            if (!isElement(*child))
                continue;
            if (seen++ == index) {
                next = child.get();
                break;
            }
        }
        if (next == nullptr)
            break;
        node = next;
    }
    return node;
}

std::string pageScriptOf(const Node& html) {
    std::string script;
    collectPageScript(html, script);
    return script;
}

std::string bridgeScript(std::string_view token, std::string_view pageScript,
                         std::string_view channel) {
    std::string script(kBridgeSource);
    script += "(" + scriptString(token) + ", " + scriptString(pageScript) + ", " +
              std::string(channel) + ");\n";
    return script;
}

std::string startScript(const std::vector<std::string>& functions) {
    std::string names = "[";
    for (std::size_t i = 0; i < functions.size(); ++i) {
        if (i > 0)
            names += ',';
        names += scriptString(functions[i]);
    }
    names += ']';
    return "__korvane.start(" + names + ");\n";
}

std::string updateScript(const ElementPath& path, int kind, std::string_view name,
                         std::string_view value) {
    std::string target = pathText(path);
    switch (kind) {
    case KV_SET_VALUE:
        return "__korvane.value(" + target + "," + scriptString(value) + ");\n";
    case KV_SET_STYLE:
        return "__korvane.style(" + target + "," + scriptString(name) + "," + scriptString(value) +
               ");\n";
    case KV_SET_HTML:
        return "__korvane.html(" + target + "," + scriptString(value) + ");\n";
    case KV_SET_ATTRIBUTE:
        return "__korvane.attribute(" + target + "," + scriptString(name) + "," +
               scriptString(value) + ");\n";
    default:
        return "";
    }
}

std::string defineScript(std::string_view name) {
    return "__korvane.define(" + scriptString(name) + ");\n";
}

std::string controlScript(const ElementPath& path) {
    return "__korvane.control(" + pathText(path) + ");\n";
}

std::string scriptString(std::string_view text) {
    std::string literal;
    literal.reserve(text.size() + 2);
    literal += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            literal += "\\\"";
            break;
        case '\\':
            literal += "\\\\";
            break;
        case '\n':
            literal += "\\n";
            break;
        case '\r':
            literal += "\\r";
            break;
        case '\t':
            literal += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                literal += escaped;
            } else if (c == 0xE2 && i + 2 < text.size() &&
                       static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // U+2028 and U+2029 end a line in older JavaScript parsers.
                literal += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                literal += static_cast<char>(c);
            }
        }
    }
    literal += '"';
    return literal;
}

} // namespace korvane::engine
