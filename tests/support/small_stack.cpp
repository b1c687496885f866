/*
 * Runs a callable on a pthread of fixed stack size, waiting until it ends.
 */
#include "support/small_stack.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

namespace korvane::test {

void runOnSmallStack(std::function<void()> job) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    auto start = [](void* job) -> void* {
        (*static_cast<std::function<void()>*>(job))();
        return nullptr;
    };
    // The thread gets only a pointer to job, valid throughout because the join below holds this
    // frame open.
    ASSERT_EQ(pthread_create(&thread, &attributes, start, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

} // namespace korvane::test
