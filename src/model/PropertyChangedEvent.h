#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TalWinRT {

class INotifyPropertyChanged;

// The change event of an observable record: handlers get the record and the name of the
// property that changed. Handlers may be added and removed from any thread; raising takes
// a snapshot of the list, so a handler that unsubscribes itself (or another) while the
// event runs does not disturb the walk. A copy of a record starts without handlers: they
// were attached to the record it was copied from, not to the copy.
class PropertyChangedEvent {
public:
    using Handler = std::function<void(const INotifyPropertyChanged* sender, const std::string& propertyName)>;
    using Token = uint64_t;

    PropertyChangedEvent() = default;
    PropertyChangedEvent(const PropertyChangedEvent&) {}
    PropertyChangedEvent& operator=(const PropertyChangedEvent&) { return *this; }

    // Returns the token that removes the handler again.
    Token Add(Handler handler) {
        std::lock_guard lock(mMutex);
        auto next = std::make_shared<List>(mHandlers ? *mHandlers : List());
        const Token token = ++mLastToken;
        next->emplace_back(token, std::move(handler));
        mHandlers = std::move(next);
        return token;
    }
    void Remove(Token token) {
        std::lock_guard lock(mMutex);
        if (!mHandlers) return;
        auto next = std::make_shared<List>();
        for (const auto& entry : *mHandlers) {
            if (entry.first != token) next->push_back(entry);
        }
        mHandlers = next->empty() ? nullptr : std::move(next);
    }
    bool HasHandlers() const {
        std::lock_guard lock(mMutex);
        return mHandlers != nullptr;
    }
    size_t HandlerCount() const {
        std::lock_guard lock(mMutex);
        return mHandlers ? mHandlers->size() : 0;
    }
    // Calls every handler on this thread, in the order they were added.
    void Raise(const INotifyPropertyChanged* sender, const std::string& propertyName) const {
        std::shared_ptr<const List> snapshot;
        {
            std::lock_guard lock(mMutex);
            snapshot = mHandlers;
        }
        if (!snapshot) return;
        for (const auto& entry : *snapshot) {
            entry.second(sender, propertyName);
        }
    }

private:
    using List = std::vector<std::pair<Token, Handler>>;
    mutable std::mutex mMutex;
    std::shared_ptr<const List> mHandlers;
    Token mLastToken = 0;
};

} // namespace TalWinRT
