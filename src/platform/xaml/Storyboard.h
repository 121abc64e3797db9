#pragma once

#include "platform/runtime/Clock.h"
#include "platform/xaml/FrameworkElement.h"

#include <chrono>
#include <memory>

namespace Platform::Xaml {

// A short show-and-hide timeline for a page's confirmations: Begin shows the target at once
// and collapses it again when Duration has passed on the UI dispatcher's clock (virtual in
// tests). A Begin while it runs starts the time anew; Stop collapses the target now. Used on
// the UI thread.
class Storyboard {
public:
    Storyboard();
    ~Storyboard();
    Storyboard(const Storyboard&) = delete;
    Storyboard& operator=(const Storyboard&) = delete;

    void Target(std::shared_ptr<FrameworkElement> target);
    const std::shared_ptr<FrameworkElement>& Target() const;
    std::chrono::milliseconds Duration() const;
    void Duration(std::chrono::milliseconds value);

    void Begin();
    void Stop();
    // Between a Begin and the end of its time (or a Stop).
    bool IsRunning() const;

private:
    struct State;
    std::shared_ptr<State> mState;
};

} // namespace Platform::Xaml
