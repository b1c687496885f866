#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string_view>

// What both HTML readers (the download page's links, the engine modules' page mirror) need
// around gumbo.
namespace korvane {

// gumbo frees its tree recursively, which a deeply nested page turns into a stack overflow.
// A ParseHeap hands gumbo its memory and takes it all back in one flat sweep, so a parse's
// output is freed by dropping the heap instead of through gumbo_destroy_output. (gumbo takes
// all of its memory through these two functions.)
class ParseHeap {
  public:
    ParseHeap() = default;
    ParseHeap(const ParseHeap&) = delete;
    ParseHeap& operator=(const ParseHeap&) = delete;
    ~ParseHeap();

    // Parses html with this heap's memory, as a whole document or, with a context
    // element's tag, as that element's content; the output lives as long as the heap.
    // Parse errors are not recorded: each keeps a copy of the open-element stack, which
    // makes memory grow with the square of the nesting depth, and nothing reads them.
    GumboOutput* parse(std::string_view html, GumboTag fragmentContext = GUMBO_TAG_LAST);

    // For GumboOptions::allocator and ::deallocator, with the heap as userdata.
    static void* allocate(void* heap, std::size_t size);
    static void deallocate(void* heap, void* pointer);

  private:
    // Sized to keep the memory behind it as aligned as malloc's own.
    struct alignas(std::max_align_t) Block {
        Block* previous;
        Block* next;
    };

    void* take(std::size_t size);
    void give(void* pointer);

    Block* head_ = nullptr;
};

// A document's or an element's children; nullptr for text and other leaves.
const GumboVector* childrenOf(const GumboNode& node);

} // namespace korvane
