#include "platform/html_parse.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace korvane {
namespace {

// gumbo has no way to report a failed allocation and would write through the null pointer;
// unwinding through its C frames is not possible either. This is the one place where the
// program stops on its own: there is nothing sensible left to do.
[[noreturn]] void outOfMemory() {
    std::fputs("out of memory while parsing a page\n", stderr);
    std::abort();
}

} // namespace

ParseHeap::~ParseHeap() {
    while (head_ != nullptr) {
        Block* next = head_->next;
        std::free(head_);
        head_ = next;
    }
}

GumboOutput* ParseHeap::parse(std::string_view html, GumboTag fragmentContext) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseHeap::allocate;
    options.deallocator = &ParseHeap::deallocate;
    options.userdata = this;
    options.max_errors = 0;
    if (fragmentContext != GUMBO_TAG_LAST) {
        options.fragment_context = fragmentContext;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    return gumbo_parse_with_options(&options, html.data(), html.size());
}

void* ParseHeap::allocate(void* heap, std::size_t size) {
    return static_cast<ParseHeap*>(heap)->take(size);
}

void ParseHeap::deallocate(void* heap, void* pointer) {
    static_cast<ParseHeap*>(heap)->give(pointer);
}

void* ParseHeap::take(std::size_t size) {
    if (size > SIZE_MAX - sizeof(Block))
        outOfMemory();
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr)
        outOfMemory();
    block->previous = nullptr;
    block->next = head_;
    if (head_ != nullptr)
        head_->previous = block;
    head_ = block;
    return block + 1;
}

void ParseHeap::give(void* pointer) {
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

} // namespace korvane
