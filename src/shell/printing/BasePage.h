#pragma once

#include "platform/xaml/Canvas.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/Printing.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace TalWinRT {

enum class ImgsPerPage : uint8_t { x1 = 0, x2 = 1, x4 = 2, x8 = 3, x16 = 4 };
enum class PhotoSize : uint8_t { psFullPage = 0, ps4x6 = 1, ps5x7 = 2, ps8x10 = 3 };
enum class Scaling : uint8_t { sShrinkToFit = 0, sCrop = 1 };

// The layout a printing page computed for one set of options and one paper. Equal when
// everything but Margin is exactly equal.
struct PageDescription {
    Platform::Xaml::Size Margin;
    Platform::Xaml::Size PageSize;
    Platform::Xaml::Size ViewablePageSize;
    Platform::Xaml::Size PictureViewSize;
    Platform::Xaml::Size CellSize;
    bool IsContentCropped = false;

    bool operator==(const PageDescription& other) const;
};

// A page that prints through the print dialog: registering connects the page's four print
// operations to a new print document and to the print manager of the view.
class BasePage : public Platform::Xaml::Page {
public:
    ~BasePage() override;

    void RegisterForPrinting();
    // Nothing before a registration. Empties PrintingRoot; a page without one throws
    // std::logic_error after the events are let go.
    void UnregisterForPrinting();
    // The layout's canvas named "printingRoot", looked up on each call; null without one.
    Platform::Xaml::Canvas* PrintingRoot();

    std::shared_ptr<Platform::Xaml::PrintDocument> printDocument;
    std::shared_ptr<Platform::Xaml::PrintDocument> printDocumentSource;

protected:
    virtual void PrintTaskRequested(Platform::Xaml::PrintManager& sender, Platform::Xaml::PrintTaskRequest& e) = 0;
    virtual void CreatePrintPreviewPages(Platform::Xaml::PrintDocument& sender, Platform::Xaml::PrintTaskOptions& e) = 0;
    virtual void GetPrintPreviewPage(Platform::Xaml::PrintDocument& sender, int pageNumber) = 0;
    virtual void AddPrintPages(Platform::Xaml::PrintDocument& sender, Platform::Xaml::PrintTaskOptions& e) = 0;

private:
    struct Tokens {
        uint64_t paginate = 0, preview = 0, addPages = 0, taskRequested = 0;
    };
    std::optional<Tokens> mTokens;
};

} // namespace TalWinRT
