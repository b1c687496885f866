#include "transfer/html_links.hpp"

#include "platform/html_parse.hpp"
#include "platform/text.hpp"

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace korvane {
namespace {

// The href of an "a" element that names a package link, or nothing.
std::optional<std::string_view> packageHref(const GumboNode& node, std::string_view linkPrefix) {
    if (node.type != GUMBO_NODE_ELEMENT || node.v.element.tag != GUMBO_TAG_A)
        return std::nullopt;
    const GumboVector& attributes = node.v.element.attributes;
    for (unsigned int i = 0; i < attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
        // A namespaced attribute (xlink:href in SVG) is not the href an HTML link has.
        if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE ||
            std::strcmp(attribute->name, "href") != 0)
            continue;
        std::string_view href = attribute->value;
        bool blank = true;
        for (char c : href)
            blank = blank && isAsciiSpace(c);
        if (blank || href.find(linkPrefix) == std::string_view::npos)
            return std::nullopt;
        return href;
    }
    return std::nullopt;
}

bool isText(const GumboNode& node) {
    return node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE ||
           node.type == GUMBO_NODE_CDATA;
}

// An anchor whose text is still being compared with the link text as the walk goes.
struct OpenAnchor {
    std::size_t index;       // into the candidates, in document order
    std::size_t matched = 0; // bytes of the link text its text has matched so far
    bool alive = true;       // its text is still a prefix of the link text
};

// One walk, depth first with an explicit stack, compares the text of every open candidate
// anchor as it goes, so nested anchors do not make the text read again. A candidate gives
// up at its first byte that differs, so each text node costs at most one step per
// candidate that can still match.
class PackageLinkWalk {
  public:
    PackageLinkWalk(std::string_view linkPrefix, std::string_view linkText)
        : linkPrefix_(linkPrefix), linkText_(linkText) {}

    // The hrefs of the package links below root whose text is the link text.
    std::vector<std::string> run(const GumboNode& root) {
        pending_.push_back({&root, false});
        while (!pending_.empty()) {
            Step step = pending_.back();
            pending_.pop_back();
            if (step.leaving)
                leaveAnchor();
            else if (isText(*step.node))
                matchText(step.node->v.text.text);
            else
                enter(*step.node);
        }
        std::vector<std::string> links;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            if (matches_[i])
                links.emplace_back(candidates_[i]);
        }
        return links;
    }

  private:
    struct Step {
        const GumboNode* node;
        bool leaving; // the node's subtree is done
    };

    void leaveAnchor() {
        const OpenAnchor& anchor = openAnchors_.back();
        if (anchor.alive) {
            matches_[anchor.index] = anchor.matched == linkText_.size();
            alive_.pop_back(); // the innermost live one is this one
        }
        openAnchors_.pop_back();
    }

    void matchText(std::string_view text) {
        std::size_t kept = 0;
        for (std::size_t i : alive_) {
            OpenAnchor& anchor = openAnchors_[i];
            if (linkText_.substr(anchor.matched).starts_with(text)) {
                anchor.matched += text.size();
                alive_[kept++] = i;
            } else {
                anchor.alive = false;
            }
        }
        alive_.resize(kept);
    }

    void enter(const GumboNode& node) {
        if (std::optional<std::string_view> href = packageHref(node, linkPrefix_)) {
            openAnchors_.push_back({candidates_.size()});
            alive_.push_back(openAnchors_.size() - 1);
            candidates_.push_back(*href);
            matches_.push_back(false);
            pending_.push_back({&node, true});
        }
        if (const GumboVector* children = childrenOf(node)) {
            for (unsigned int i = children->length; i > 0; --i)
                pending_.push_back({static_cast<const GumboNode*>(children->data[i - 1]), false});
        }
    }

    const std::string_view linkPrefix_;
    const std::string_view linkText_;
    std::vector<Step> pending_;
    std::vector<std::string_view> candidates_;
    std::vector<bool> matches_;
    std::vector<OpenAnchor> openAnchors_; // outermost first
    std::vector<std::size_t> alive_;      // indexes into openAnchors_, outermost first
};

} // namespace

std::vector<std::string> findPackageLinks(std::string_view html, std::string_view linkPrefix,
                                          std::string_view linkText) {
    ParseHeap heap; // the parse's output goes with it
    GumboOutput* output = heap.parse(html);
    return PackageLinkWalk(linkPrefix, linkText).run(*output->document);
}

} // namespace korvane
