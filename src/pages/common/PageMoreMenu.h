#pragma once

#include <functional>
#include <memory>

namespace Platform::Xaml {
class Button;
class Flyout;
class Frame;
class StackPanel;
} // namespace Platform::Xaml

namespace TalWinRT {

// The action bar's "More" menu the pages share. The layout holds its items in a panel, which
// leaves the page for a flyout the "More" button opens; the items log out, open help or the
// settings, and go to the export page (a page without that item passes none).
struct PageMoreMenu {
    std::shared_ptr<Platform::Xaml::StackPanel> Panel;
    Platform::Xaml::Button* MoreButton = nullptr;
    Platform::Xaml::Button* Logout = nullptr;
    Platform::Xaml::Button* Help = nullptr;
    Platform::Xaml::Button* Settings = nullptr;
    Platform::Xaml::Button* Export = nullptr;

    // The flyout, for the page to keep as long as its buttons; pageFrame finds the page's
    // frame when an item is chosen.
    std::unique_ptr<Platform::Xaml::Flyout> Wire(std::function<Platform::Xaml::Frame*()> pageFrame) const;
};

} // namespace TalWinRT
