#include "platform/quiet_stderr.hpp"

#include <sys/types.h>

#include <cstdio>
#include <mutex>

namespace korvane {
namespace {

ssize_t discard(void*, const char*, std::size_t size) {
    return static_cast<ssize_t>(size);
}

std::mutex quietMutex;
int quietUsers = 0;
FILE* loudStream = nullptr;

} // namespace

// glibc's stderr is a variable: a stream that discards takes its place for a while.
QuietStderr::QuietStderr() {
    std::lock_guard lock(quietMutex);
    if (quietUsers++ == 0) {
        static FILE* const nowhere = ::fopencookie(nullptr, "w", {.write = discard});
        loudStream = stderr;
        if (nowhere != nullptr)
            stderr = nowhere;
    }
}

QuietStderr::~QuietStderr() {
    std::lock_guard lock(quietMutex);
    if (--quietUsers == 0)
        stderr = loudStream;
}

} // namespace korvane
