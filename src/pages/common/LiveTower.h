#pragma once

#include <memory>
#include <string>

namespace Platform::Xaml {
class Canvas;
class Grid;
class ProgressRing;
class TextBlock;
} // namespace Platform::Xaml

namespace TalWinRT {

// The shell's progress ring and text placed beside a logo on a page's status canvas: "Tal"
// (any case) shows the product logo, anything else the maker's. The canvas gets ring, logo
// and text grid in that order, the ring drawn above the others.
struct LiveTower {
    // The width of the status text's grid beside the maker's logo: the status column less a
    // margin either side, so that "Image autosaved to" stands on one line and the patient's
    // name on the next.
    static constexpr double kTextGridWidth = 130;
    static void Place(Platform::Xaml::Canvas& canvas, const std::shared_ptr<Platform::Xaml::ProgressRing>& ring,
                      const std::shared_ptr<Platform::Xaml::Grid>& textGrid,
                      const std::shared_ptr<Platform::Xaml::TextBlock>& text, const std::string& logo);
};

} // namespace TalWinRT
