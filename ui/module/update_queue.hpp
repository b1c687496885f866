#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

// Page changes and jobs that other threads hand to the UI thread.
namespace korvane::engine {

struct Node;

struct PostedUpdate {
    Node* element;
    int kind; // KV_SET_STYLE ... (engine_api.h)
    std::string name;
    std::string value;
};

using PostedTask = std::function<void()>;
using PostedItem = std::variant<PostedUpdate, PostedTask>;

// Items come out in the order they were posted, except that an update of the same target
// as one still waiting replaces that one in its place: a flood of progress updates costs
// one pending update per target, not a backlog. A target is an element's content (its value
// and its markup replace the same children, so the later of the two wins), one style
// property, or one attribute. Nothing merges across a whole-style attribute, which resets
// every style property: what was posted after it comes after it. Tasks are never merged.
class UpdateQueue {
  public:
    // Called by post when the queue goes from empty to non-empty, on the posting thread and
    // outside the queue's lock, so a burst of posts wakes the UI thread once. The hook has to
    // be sticky (an eventfd write, g_main_context_wakeup): it may run just before the UI
    // thread starts to wait. Set it once, before the first post.
    void setWakeHook(std::function<void()> hook) { wakeHook_ = std::move(hook); }

    void post(PostedUpdate update);
    void post(PostedTask task);

    // Takes everything pending and hands it to apply in order, outside the lock: apply may
    // post again, which goes to the next drain. Returns how many items there were.
    std::size_t drain(const std::function<void(PostedItem&)>& apply);

    bool empty() const;

  private:
    struct Key {
        Node* element;
        int kind; // KV_SET_VALUE stands for KV_SET_HTML too: both set the content
        std::string name;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    void wakeIf(bool wasEmpty) const;

    mutable std::mutex mutex_;
    std::vector<PostedItem> items_;
    // Where the waiting update of each target is in items_.
    std::unordered_map<Key, std::size_t, KeyHash> waiting_;
    std::function<void()> wakeHook_;
};

} // namespace korvane::engine
