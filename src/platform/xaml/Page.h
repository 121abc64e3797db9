#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/Navigation.h"

#include <memory>

namespace Platform::Xaml {

class Frame;

// A screen the frame navigates to; its content is the tree its layout built.
class Page : public FrameworkElement {
public:
    Page();
    ~Page() override;

    const std::shared_ptr<FrameworkElement>& Content() const { return mContent; }
    void Content(std::shared_ptr<FrameworkElement> content);
    // The frame showing the page; null when none does.
    Xaml::Frame* Frame() const { return mFrame; }

    std::vector<FrameworkElement*> LogicalChildren() const override;

protected:
    virtual void OnNavigatedTo(const NavigationEventArgs& /*e*/) {}
    virtual void OnNavigatedFrom(const NavigationEventArgs& /*e*/) {}

private:
    friend class Xaml::Frame;
    std::shared_ptr<FrameworkElement> mContent;
    Xaml::Frame* mFrame = nullptr;
};

} // namespace Platform::Xaml
