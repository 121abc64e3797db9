#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/Rectangle.h"
#include "platform/xaml/TextBlock.h"

#include <memory>

namespace TalWinRT {

// Shown by the print preview in place of the images when the chosen photo size does not fit
// the paper: the paper, its printable area and a line saying why. Sizes are in
// device-independent units (1/96 inch), as the print system gives them.
class PrintPreviewUnavailable : public Platform::Xaml::Page {
public:
    PrintPreviewUnavailable();
    PrintPreviewUnavailable(Platform::Xaml::Size paperSize, Platform::Xaml::Size printableSize);

    std::shared_ptr<Platform::Xaml::Grid> page, printablePage, content;
    std::shared_ptr<Platform::Xaml::Rectangle> border;
    std::shared_ptr<Platform::Xaml::TextBlock> text;
};

} // namespace TalWinRT
