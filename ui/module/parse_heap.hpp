#pragma once

#include <cstddef>

// gumbo frees its tree recursively, which a deeply nested page turns into a stack
// overflow. A ParseHeap hands gumbo its memory and takes it all back in one flat sweep,
// so a parse's output is freed by dropping the heap instead of through
// gumbo_destroy_output.
namespace korvane::engine {

class ParseHeap {
  public:
    ParseHeap() = default;
    ParseHeap(const ParseHeap&) = delete;
    ParseHeap& operator=(const ParseHeap&) = delete;
    ~ParseHeap();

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

} // namespace korvane::engine
