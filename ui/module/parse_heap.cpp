#include "ui/module/parse_heap.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace korvane::engine {

ParseHeap::~ParseHeap() {
    while (head_ != nullptr) {
        Block* next = head_->next;
        std::free(head_);
        head_ = next;
    }
}

void* ParseHeap::allocate(void* heap, std::size_t size) {
    return static_cast<ParseHeap*>(heap)->take(size);
}

void ParseHeap::deallocate(void* heap, void* pointer) {
    static_cast<ParseHeap*>(heap)->give(pointer);
}

void* ParseHeap::take(std::size_t size) {
    // gumbo has no way to report a failed allocation and would write through the null
    // pointer; the page cannot be shown, and there is nothing sensible left to do.
    if (size > SIZE_MAX - sizeof(Block)) {
        std::fputs("out of memory while parsing the page\n", stderr);
        std::abort();
    }
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) {
        std::fputs("out of memory while parsing the page\n", stderr);
        std::abort();
    }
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

} // namespace korvane::engine
