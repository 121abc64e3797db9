/*
 * Keeps each pending timer in two maps, one ordered by due time and id for firing, one from id to
 * due time for removal. Every change updates both, so an id is in both or in neither.
 */
#include "platform/runtime/TimerQueue.h"

#include "platform/runtime/UnhandledExceptions.h"

namespace Platform::Runtime {

Clock::TimerId TimerQueue::Add(Clock::SteadyTime due, Clock::Callback fn) {
    // Rising ids break ties: two timers due at 10 s with ids 1 and 2 fire in that order. Starting
    // at 1 leaves 0 free for "no timer".
    const Clock::TimerId id = mNextId++;
    mByDue.emplace(std::make_pair(due, id), std::move(fn));
    mDueById.emplace(id, due);
    return id;
}

std::optional<Clock::Callback> TimerQueue::Remove(Clock::TimerId id) {
    const auto found = mDueById.find(id);
    if (found == mDueById.end()) {
        return std::nullopt;
    }
    const auto entry = mByDue.find(std::make_pair(found->second, id));
    Clock::Callback fn = std::move(entry->second);
    mByDue.erase(entry);
    mDueById.erase(found);
    return fn;
}

std::optional<Clock::SteadyTime> TimerQueue::NextDue() const {
    if (mByDue.empty()) {
        return std::nullopt;
    }
    return mByDue.begin()->first.first;
}

std::optional<std::pair<Clock::SteadyTime, Clock::Callback>> TimerQueue::PopDue(Clock::SteadyTime limit) {
    // The limit is inclusive, so a timer due exactly at it is taken.
    if (mByDue.empty() || mByDue.begin()->first.first > limit) {
        return std::nullopt;
    }
    // Extracting the node keeps its key and callback usable after it has left the map.
    auto node = mByDue.extract(mByDue.begin());
    mDueById.erase(node.key().second);
    return std::make_pair(node.key().first, std::move(node.mapped()));
}

std::vector<Clock::Callback> TimerQueue::TakeAll() {
    std::vector<Clock::Callback> out;
    out.reserve(mByDue.size());
    for (auto& [key, fn] : mByDue) {
        out.push_back(std::move(fn));
    }
    mByDue.clear();
    mDueById.clear();
    return out;
}

void TimerQueue::Fire(Clock::Callback fn) noexcept {
    try {
        fn();
    } catch (...) {
        UnhandledExceptions::Report(std::current_exception(), "Clock");
    }
}

} // namespace Platform::Runtime
