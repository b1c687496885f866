#include "ui/engine_api.h"
#include "ui/module/update_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvane::engine {
namespace {

// Distinct element addresses; the queue never looks behind them.
Node* element(int index) {
    static char storage[8];
    return reinterpret_cast<Node*>(&storage[index]);
}

// What a drain handed out, one text per item: updates as "e<element>:<kind>:<name>=<value>",
// tasks as what they report.
// Tasks run in their place and may add to items themselves.
void drainInto(UpdateQueue& queue, std::vector<std::string>& items) {
    queue.drain([&](PostedItem& item) {
        if (auto* update = std::get_if<PostedUpdate>(&item)) {
            int index = static_cast<int>(reinterpret_cast<char*>(update->element) -
                                         reinterpret_cast<char*>(element(0)));
            items.push_back("e" + std::to_string(index) + ":" + std::to_string(update->kind) + ":" +
                            update->name + "=" + update->value);
        } else {
            std::get<PostedTask>(item)();
        }
    });
}

std::vector<std::string> drainAll(UpdateQueue& queue) {
    std::vector<std::string> items;
    drainInto(queue, items);
    return items;
}

TEST(HeadlessQueueTest, NewerUpdateOfTheSameTargetReplacesTheWaitingOneInItsPlace) {
    UpdateQueue queue;
    std::vector<std::string> seen;
    auto task = [&](std::string name) { return [&seen, name] { seen.push_back(name); }; };
    queue.post(PostedUpdate{element(0), KV_SET_STYLE, "width", "1%"});
    queue.post(PostedUpdate{element(1), KV_SET_HTML, "", "<b>a</b>"});
    queue.post(PostedUpdate{element(0), KV_SET_STYLE, "width", "2%"});
    queue.post(PostedUpdate{element(0), KV_SET_STYLE, "height", "5px"});  // another name
    queue.post(PostedUpdate{element(0), KV_SET_ATTRIBUTE, "width", "9"}); // another kind
    queue.post(PostedUpdate{element(2), KV_SET_STYLE, "width", "7%"});    // another element
    queue.post(PostedUpdate{element(1), KV_SET_VALUE, "", "text"});       // the same content
    queue.post(PostedUpdate{element(0), KV_SET_STYLE, "width", "3%"});

    EXPECT_EQ(drainAll(queue),
              (std::vector<std::string>{"e0:1:width=3%", "e1:4:=text", "e0:1:height=5px",
                                        "e0:3:width=9", "e2:1:width=7%"}));
    EXPECT_TRUE(queue.empty());

    // Once drained, an update of the same target queues anew, behind what came first.
    queue.post(task("t1"));
    queue.post(PostedUpdate{element(0), KV_SET_STYLE, "width", "4%"});
    EXPECT_EQ(drainAll(queue), std::vector<std::string>{"e0:1:width=4%"});
    EXPECT_EQ(seen, std::vector<std::string>{"t1"});
}

// A whole-style attribute resets every style property: an update posted after one is not
// merged into the same property's update waiting before it. Content and tasks are no
// barrier.
TEST(HeadlessQueueTest, NothingMergesAcrossAWholeStyleAttribute) {
    UpdateQueue queue;
    std::vector<std::string> order;
    queue.post(PostedUpdate{element(0), KV_SET_STYLE, "width", "1%"});
    queue.post(PostedUpdate{element(1), KV_SET_HTML, "", "<b>a</b>"});
    queue.post(PostedUpdate{element(0), KV_SET_ATTRIBUTE, "style", "color:red"});
    queue.post([&order] { order.push_back("task"); });
    queue.post(PostedUpdate{element(0), KV_SET_STYLE, "width", "2%"});
    queue.post(PostedUpdate{element(1), KV_SET_HTML, "", "<b>b</b>"});
    queue.post(PostedUpdate{element(0), KV_SET_STYLE, "width", "3%"});
    drainInto(queue, order);
    EXPECT_EQ(order, (std::vector<std::string>{"e0:1:width=1%", "e1:2:=<b>b</b>",
                                               "e0:3:style=color:red", "task", "e0:1:width=3%"}));
}

TEST(HeadlessQueueTest, TasksAndUpdatesComeOutInPostingOrder) {
    UpdateQueue queue;
    std::vector<std::string> order;
    queue.post([&] { order.push_back("task a"); });
    queue.post(PostedUpdate{element(0), KV_SET_VALUE, "", "x"});
    queue.post([&] { order.push_back("task b"); });
    queue.drain([&](PostedItem& item) {
        if (auto* update = std::get_if<PostedUpdate>(&item))
            order.push_back("update " + update->value);
        else
            std::get<PostedTask>(item)();
    });
    EXPECT_EQ(order, (std::vector<std::string>{"task a", "update x", "task b"}));
}

TEST(HeadlessQueueTest, WakesOnlyWhenItStopsBeingEmpty) {
    UpdateQueue queue;
    int wakes = 0;
    queue.setWakeHook([&] { ++wakes; });
    EXPECT_EQ(queue.drain([](PostedItem&) {}), 0u);
    EXPECT_EQ(wakes, 0);

    for (int i = 0; i < 50; ++i)
        queue.post(PostedUpdate{element(i % 3), KV_SET_STYLE, "width", std::to_string(i)});
    queue.post([] {});
    EXPECT_EQ(wakes, 1);

    // Something posted while a drain applies goes to the next drain, and wakes for it.
    std::size_t drained = queue.drain([&](PostedItem&) {
        queue.post(PostedUpdate{element(0), KV_SET_STYLE, "width", "again"});
    });
    EXPECT_EQ(drained, 4u);
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(drainAll(queue), std::vector<std::string>{"e0:1:width=again"});
    EXPECT_EQ(wakes, 2);
}

TEST(HeadlessQueueTest, PostsFromManyThreadsAreNeitherLostNorReordered) {
    constexpr int threads = 4;
    constexpr int posts = 5000;
    UpdateQueue queue;
    std::atomic<int> wakes = 0;
    queue.setWakeHook([&] { ++wakes; });
    std::atomic<int> running = threads;

    // Each thread posts to its own progress target (merged) and its own log target
    // (distinct names, never merged), and runs a task after every 100th post.
    std::vector<std::vector<int>> progressSeen(threads);
    std::vector<std::vector<int>> logSeen(threads);
    std::vector<std::vector<int>> tasksRun(threads);
    auto apply = [&](PostedItem& item) {
        if (auto* update = std::get_if<PostedUpdate>(&item)) {
            int thread = static_cast<int>(reinterpret_cast<char*>(update->element) -
                                          reinterpret_cast<char*>(element(0)));
            auto& seen = update->kind == KV_SET_STYLE ? progressSeen : logSeen;
            seen[thread].push_back(std::stoi(update->value));
        } else {
            std::get<PostedTask>(item)();
        }
    };

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < posts; ++i) {
                queue.post(PostedUpdate{element(t), KV_SET_STYLE, "width", std::to_string(i)});
                queue.post(PostedUpdate{element(t), KV_SET_ATTRIBUTE, "n" + std::to_string(i),
                                        std::to_string(i)});
                if (i % 100 == 99)
                    queue.post([&, t, i] { tasksRun[t].push_back(i); });
            }
            --running;
        });
    }
    // The UI thread drains while the others post.
    while (running > 0)
        queue.drain(apply);
    for (std::thread& poster : posters)
        poster.join();
    queue.drain(apply);

    for (int t = 0; t < threads; ++t) {
        // Every distinct post arrives once, in order.
        ASSERT_EQ(logSeen[t].size(), static_cast<std::size_t>(posts)) << t;
        for (int i = 0; i < posts; ++i)
            ASSERT_EQ(logSeen[t][i], i);
        ASSERT_EQ(tasksRun[t].size(), static_cast<std::size_t>(posts / 100));
        for (std::size_t k = 0; k < tasksRun[t].size(); ++k)
            ASSERT_EQ(tasksRun[t][k], static_cast<int>(k) * 100 + 99);
        // Merged progress only ever moves forward and ends at the last value posted.
        ASSERT_FALSE(progressSeen[t].empty());
        for (std::size_t k = 1; k < progressSeen[t].size(); ++k)
            ASSERT_LT(progressSeen[t][k - 1], progressSeen[t][k]);
        EXPECT_EQ(progressSeen[t].back(), posts - 1);
    }
    EXPECT_GE(wakes.load(), 1);
    EXPECT_TRUE(queue.empty());
}

} // namespace
} // namespace korvane::engine
