/*
 * Collects updates and tasks under one mutex and hands them over in batches. items_ holds the
 * order and waiting_ the index of each mergeable update in it, so both are changed, and emptied,
 * under the same lock.
 */
#include "ui/module/update_queue.hpp"

#include "ui/engine_api.h"

#include <utility>

namespace korvane::engine {
namespace {

bool setsContent(int kind) {
    return kind == KV_SET_VALUE || kind == KV_SET_HTML;
}

} // namespace

std::size_t UpdateQueue::KeyHash::operator()(const Key& key) const {
    std::size_t hash = std::hash<const void*>{}(key.element);
    hash = hash * 31 + std::hash<int>{}(key.kind);
    hash = hash * 31 + std::hash<std::string>{}(key.name);
    return hash;
}

void UpdateQueue::post(PostedUpdate update) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = items_.empty();
        if (update.kind == KV_SET_ATTRIBUTE && update.name == "style")
            std::erase_if(waiting_, [&](const auto& entry) {
                return entry.first.element == update.element && entry.first.kind == KV_SET_STYLE;
            });
        Key key{update.element, setsContent(update.kind) ? KV_SET_VALUE : update.kind,
                setsContent(update.kind) ? std::string() : update.name};
        // items_.size() is the index the new item gets if the key is new, so it has to be read
        // before the append.
        auto [found, added] = waiting_.try_emplace(std::move(key), items_.size());
        if (added) {
            items_.emplace_back(std::move(update));
        } else {
            // waiting_ holds indexes of updates alone, so std::get cannot meet a task. The kind is
            // replaced too: markup posted over a waiting value leaves one item of kind
            // KV_SET_HTML.
            auto& waiting = std::get<PostedUpdate>(items_[found->second]);
            waiting.kind = update.kind;
            waiting.value = std::move(update.value);
        }
    }
    wakeIf(wasEmpty);
}

void UpdateQueue::post(PostedTask task) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = items_.empty();
        items_.emplace_back(std::move(task));
    }
    wakeIf(wasEmpty);
}

void UpdateQueue::wakeIf(bool wasEmpty) const {
    if (wasEmpty && wakeHook_)
        wakeHook_();
}

std::size_t UpdateQueue::drain(const std::function<void(PostedItem&)>& apply) {
    std::vector<PostedItem> taken;
    {
        std::lock_guard lock(mutex_);
        // The indexes in waiting_ die with this swap, so they are cleared before another post can
        // use them.
        taken.swap(items_);
        waiting_.clear();
    }
    for (PostedItem& item : taken)
        apply(item);
    return taken.size();
}

bool UpdateQueue::empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

} // namespace korvane::engine
