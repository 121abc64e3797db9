#pragma once

#include "platform/xaml/FrameworkElement.h"

#include <memory>

namespace Platform::Xaml {

// A reusable piece of a page: its content is the tree its own layout (or code) built.
class UserControl : public FrameworkElement {
public:
    UserControl();
    ~UserControl() override;

    const std::shared_ptr<FrameworkElement>& Content() const { return mContent; }
    void Content(std::shared_ptr<FrameworkElement> content);

    std::vector<FrameworkElement*> LogicalChildren() const override;
    bool AddLayoutChild(std::shared_ptr<FrameworkElement> child) override;

private:
    std::shared_ptr<FrameworkElement> mContent;
};

} // namespace Platform::Xaml
