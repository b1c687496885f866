#include "transfer/html_links.hpp"

#include "platform/log.hpp"

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace korvane {
namespace {

// gumbo frees its tree recursively, which a deeply nested page turns into a stack
// overflow. Every block gumbo asks for is therefore kept on a list of our own, and the
// whole tree goes in one flat sweep instead of through gumbo_destroy_output. (gumbo
// takes all of its memory through these two functions; plain malloc and free it only
// calls from its default ones.)
class ParseHeap {
  public:
    ParseHeap() = default;
    ParseHeap(const ParseHeap&) = delete;
    ParseHeap& operator=(const ParseHeap&) = delete;
    ~ParseHeap() {
        while (head_ != nullptr) {
            Block* next = head_->next;
            std::free(head_);
            head_ = next;
        }
    }

    static void* allocate(void* heap, std::size_t size) {
        return static_cast<ParseHeap*>(heap)->take(size);
    }
    static void deallocate(void* heap, void* pointer) {
        static_cast<ParseHeap*>(heap)->give(pointer);
    }

  private:
    // Sized to keep the memory behind it as aligned as malloc's own.
    struct alignas(std::max_align_t) Block {
        Block* previous;
        Block* next;
    };

    void* take(std::size_t size) {
        // gumbo has no way to report a failed allocation and would write through the
        // null pointer; there is nothing sensible left to do but stop.
        if (size > SIZE_MAX - sizeof(Block))
            logFatal("out of memory while parsing the download page");
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (block == nullptr)
            logFatal("out of memory while parsing the download page");
        block->previous = nullptr;
        block->next = head_;
        if (head_ != nullptr)
            head_->previous = block;
        head_ = block;
        return block + 1;
    }

    void give(void* pointer) {
        if (pointer == nullptr)
            return;
        Block* block = static_cast<Block*>(pointer) - 1;
        if (block->previous != nullptr)
            block->previous->next = block->next;
        else
            head_ = block->next;
        if (block->next != nullptr)
            block->next->previous = block->previous;
        std::free(block);
    }

    Block* head_ = nullptr;
};

bool isHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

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
            blank = blank && isHtmlSpace(c);
        if (blank || href.find(linkPrefix) == std::string_view::npos)
            return std::nullopt;
        return href;
    }
    return std::nullopt;
}

const GumboVector* childrenOf(const GumboNode& node) {
    switch (node.type) {
    case GUMBO_NODE_DOCUMENT:
        return &node.v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node.v.element.children;
    default:
        return nullptr;
    }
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
    ParseHeap heap;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseHeap::allocate;
    options.deallocator = &ParseHeap::deallocate;
    options.userdata = &heap;
    // Each recorded parse error keeps a copy of the open-element stack, which makes
    // memory grow with the square of the nesting depth; the errors are of no use here.
    options.max_errors = 0;
    // The output stays in the heap and goes with it; see ParseHeap.
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    return PackageLinkWalk(linkPrefix, linkText).run(*output->document);
}

} // namespace korvane
