#pragma once

#include "platform/runtime/UiTask.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Platform::Runtime {

// The handler tasks a page has started and not yet seen end: a page keeps them so that their
// frames live until they finish, and asks whether any still runs before it goes away.
class UiTaskSet {
public:
    // Keeps a running task; one that already ended gives its result now, so that a failure it
    // did not catch surfaces to the caller.
    void Start(UiTask<> task) {
        std::erase_if(mTasks, [](const UiTask<>& t) { return t.IsDone(); });
        if (!task.IsDone()) {
            mTasks.push_back(std::move(task));
        } else {
            task.Get();
        }
    }
    // Drops every task kept (a page going away: their frames end with it).
    void Clear() { mTasks.clear(); }
    bool AnyRunning() const {
        return std::any_of(mTasks.begin(), mTasks.end(), [](const UiTask<>& t) { return !t.IsDone(); });
    }

private:
    std::vector<UiTask<>> mTasks;
};

} // namespace Platform::Runtime
