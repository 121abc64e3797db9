#pragma once

#include "model/Img.h"
#include "platform/runtime/UiTask.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/Printing.h"
#include "platform/xaml/SolidColorBrush.h"
#include "shell/printing/BasePage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Imaging {
class BitmapImage;
}

namespace TalWinRT {

// The layout of a printout for one paper and one set of options.
struct GalleryPrintLayout {
    PageDescription Description;
    int NumberOfPages = 0;
    bool IsLandscape = false;
    // The chosen photo size is larger than the printable area.
    bool PhotoDoesNotFit = false;
};

// What a printed page shows: the images in print order, the header texts and the caption
// colour rule's inputs.
struct GalleryPrintContent {
    std::vector<std::shared_ptr<Img>> Imgs;
    std::string PatientText;
    std::string Provider;
    std::string Practice;
    ImgsPerPage Layout = ImgsPerPage::x1;
    bool IsLandscape = false;
    // The image's locally cached file ("" when it is not cached); asked on the UI thread.
    std::function<std::string(const Img&)> LocalPath;
};

// Turns the print options and the paper into page layouts and builds the elements of each
// printed page: a header line (patient left, provider and practice right) over a centred
// grid of image cells with their captions.
class GalleryPrintComposer {
public:
    static constexpr double HeaderHeight = 30;
    static constexpr double HeaderFontSize = 11;

    static GalleryPrintLayout ComputeLayout(const Platform::Xaml::PrintPageDescription& paper, ImgsPerPage imgsPerPage,
                                            PhotoSize photoSize, Scaling scaling, int numberOfPhotos);

    // Cells across and down, the quotients rounded to the nearest whole number (halves to even).
    static int ColumnCount(const PageDescription& pd);
    static int RowCount(const PageDescription& pd);
    static std::shared_ptr<Platform::Xaml::Grid> BuildImgGrid(const PageDescription& pd);

    static std::string HeaderRightText(const std::string& provider, const std::string& practice);
    static std::string FACaption(const std::optional<std::string>& faTime);
    // Light captions where a photograph's dark background would swallow black text.
    static Platform::Xaml::Color CaptionColor(const Img& img, ImgsPerPage layout, bool isLandscape);

    // Decodes one image file; throws when the file is missing or no bitmap.
    static std::shared_ptr<Platform::Imaging::BitmapImage> LoadBitmap(const std::string& path);

    // Page pageNumber (from 1), its files read and decoded on this thread. A cell whose image cannot be loaded stays empty (logged) and
    // the next image takes the next cell; cells past the last image stay empty.
    static std::shared_ptr<Platform::Xaml::Canvas> ComposePage(int pageNumber, const PageDescription& pd,
                                                               const GalleryPrintContent& content);
    // The same page with its files read and decoded on the pool; UI thread.
    static Platform::Runtime::UiTask<std::shared_ptr<Platform::Xaml::Canvas>> GeneratePage(int pageNumber, PageDescription pd,
                                                                                            GalleryPrintContent content);
};

} // namespace TalWinRT
