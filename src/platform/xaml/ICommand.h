#pragma once

#include "platform/xaml/EventSource.h"

#include <any>

namespace Platform::Xaml {

// What a button or a key runs: an action with a condition, and word when the condition may
// have changed.
class ICommand {
public:
    using CanExecuteChangedEvent = EventSource<ICommand&>;

    virtual ~ICommand() = default;
    virtual bool CanExecute(const std::any& parameter) = 0;
    virtual void Execute(const std::any& parameter) = 0;
    CanExecuteChangedEvent& CanExecuteChanged() { return mCanExecuteChanged; }

private:
    CanExecuteChangedEvent mCanExecuteChanged;
};

} // namespace Platform::Xaml
