/*
 * Works out how a set of images is spread over printed pages and builds the element tree of each
 * page. ComputeLayout derives the margins, the cell size and the page count; ColumnCount and
 * RowCount later recover the grid's shape from that cell size. Making a page has three steps in a
 * fixed order: MakeShell builds the frame and picks the page's images and paths, a loader turns
 * the paths into bitmaps, and FillShell places them. The steps are tied together by index: entry i
 * of the paths, the images and the loaded cells is the same cell. ComposePage and GeneratePage
 * differ only in where the loading runs.
 */
#include "pages/gallery/GalleryPrintComposer.h"

#include "model/Utils.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/runtime/PoolForEach.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {

// Empty text counts as blank too, since all_of is true for an empty range.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Halves go to the even neighbour, whatever rounding mode the process runs in.
int RoundHalfToEven(double value) {
    // Floor rather than a cast, so that the fraction stays between 0 and 1 for negative values as
    // well. 2.5 gives lower 2 and stays 2; 3.5 gives lower 3, which is odd, and becomes 4.
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction > 0.5) return static_cast<int>(lower) + 1;
    if (fraction < 0.5) return static_cast<int>(lower);
    const int whole = static_cast<int>(lower);
    return whole % 2 == 0 ? whole : whole + 1;
}

std::string Upper(std::string text) {
    // The cast to unsigned char is needed: toupper is undefined for a negative char, which bytes
    // above 127 are where char is signed.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A fontSize of 0 leaves the block's own default size in place; the captions rely on that, while
// the header passes its size.
std::shared_ptr<TextBlock> MakeText(const std::string& text, Color colour, Thickness margin, double fontSize = 0) {
    auto block = std::make_shared<TextBlock>();
    block->Text(text);
    block->Foreground(SolidColorBrush(colour));
    block->Margin(margin);
    if (fontSize > 0) block->FontSize(fontSize);
    return block;
}

// One cell: the image above its caption, the caption centred under it.
std::shared_ptr<Grid> MakeCell(const std::shared_ptr<Platform::Imaging::BitmapImage>& bitmap, const Img& img, Color colour) {
    auto cell = std::make_shared<Grid>();
    // The caption row takes the height it needs and the image gets the rest, so a taller caption
    // shrinks the picture instead of overlapping it.
    cell->AddRowDefinition({GridLength::Star()});
    cell->AddRowDefinition({GridLength::Auto()});
    auto image = std::make_shared<Platform::Xaml::Image>();
    image->Stretch(Stretch::Uniform);
    image->Source(bitmap);
    cell->Append(image);

    auto captionRow = std::make_shared<Grid>();
    // Two equal star columns on either side of the auto column keep the caption centred whatever
    // its length.
    captionRow->AddColumnDefinition({GridLength::Star()});
    captionRow->AddColumnDefinition({GridLength::Auto()});
    captionRow->AddColumnDefinition({GridLength::Star()});
    auto caption = std::make_shared<StackPanel>();
    caption->Orientation(Orientation::Horizontal);
    caption->Append(MakeText(img.GetCaptureDateStringLocalized(), colour, {5, 0, 0, 0}));
    caption->Append(MakeText(img.Eye.value_or(""), colour, {10, 0, 0, 0}));
    caption->Append(MakeText(GalleryPrintComposer::FACaption(img.FATime()), colour, {20, 0, 0, 0}));
    Grid::SetColumn(*caption, 1);
    captionRow->Append(caption);
    Grid::SetRow(*captionRow, 1);
    cell->Append(captionRow);
    return cell;
}

} // namespace

GalleryPrintLayout GalleryPrintComposer::ComputeLayout(const PrintPageDescription& paper, ImgsPerPage imgsPerPage,
                                                       PhotoSize photoSize, Scaling scaling, int numberOfPhotos) {
    GalleryPrintLayout layout;
    PageDescription& d = layout.Description;
    const Size p = paper.PageSize;
    const Rect& r = paper.ImageableRect;
    // The wider of the two unprintable strips on each axis, so that neither side cuts the page.
    d.PageSize = p;
    // With paper 816 wide, X = 24 and a printable width of 760, the strips are 24 and 816 - 784 =
    // 32. The margin becomes 32 on both sides and the viewable width 816 - 64 = 752.
    d.Margin.Width = std::max(r.X, p.Width - (r.X + r.Width));
    d.Margin.Height = std::max(r.Y, p.Height - (r.Y + r.Height));
    d.ViewablePageSize = {p.Width - 2 * d.Margin.Width, p.Height - 2 * d.Margin.Height};
    switch (photoSize) {
    // Each side is 96 times the number in the name: 4 x 96 = 384 and 6 x 96 = 576. The default
    // case fills the viewable area instead.
    case PhotoSize::ps4x6: d.PictureViewSize = {384, 576}; break;
    case PhotoSize::ps5x7: d.PictureViewSize = {480, 672}; break;
    case PhotoSize::ps8x10: d.PictureViewSize = {768, 960}; break;
    default: d.PictureViewSize = d.ViewablePageSize; break;
    }
    // Square paper counts as portrait.
    layout.IsLandscape = p.Width > p.Height;
    const Size v = d.ViewablePageSize;
    // A negative count is treated as no photos, which gives zero pages.
    const int n = std::max(0, numberOfPhotos);
    // Rounds up, so that a partly filled last page is counted: 9 photos at 4 per page give (9 + 3)
    // / 4 = 3, and 0 photos give 3 / 4 = 0.
    auto pages = [n](int perPage) { return (n + perPage - 1) / perPage; };
    switch (imgsPerPage) {
    case ImgsPerPage::x2:
        // Two images stand side by side on landscape paper and one above the other on portrait
        // paper.
        d.CellSize = layout.IsLandscape ? Size{v.Width * 0.5, v.Height} : Size{v.Width, v.Height * 0.5};
        layout.NumberOfPages = pages(2);
        break;
    case ImgsPerPage::x4:
        d.CellSize = {v.Width * 0.5, v.Height * 0.5};
        layout.NumberOfPages = pages(4);
        break;
    case ImgsPerPage::x8:
        // Four across and two down on landscape paper, two across and four down on portrait paper.
        d.CellSize = layout.IsLandscape ? Size{v.Width * 0.25, v.Height * 0.5} : Size{v.Width * 0.5, v.Height * 0.25};
        layout.NumberOfPages = pages(8);
        break;
    case ImgsPerPage::x16:
        d.CellSize = {v.Width * 0.25, v.Height * 0.25};
        layout.NumberOfPages = pages(16);
        break;
    default:
        d.CellSize = v;
        layout.NumberOfPages = n;
        break;
    }
    d.IsContentCropped = scaling == Scaling::sCrop;
    // Measured against the whole viewable area, before the header takes its share. MakeShell
    // shrinks the grid later where the header leaves too little height.
    layout.PhotoDoesNotFit = d.PictureViewSize.Width > v.Width || d.PictureViewSize.Height > v.Height;
    return layout;
}

// Recovers the count from the sizes: 752 / 188 = 4. Rounding keeps a quotient just under 4 from
// losing a column, and a zero or negative cell width gives 0 instead of a division by zero.
int GalleryPrintComposer::ColumnCount(const PageDescription& pd) {
    return pd.CellSize.Width > 0 ? RoundHalfToEven(pd.ViewablePageSize.Width / pd.CellSize.Width) : 0;
}

// Zero rows make MakeShell pick no images, so the page then carries its header alone.
int GalleryPrintComposer::RowCount(const PageDescription& pd) {
    return pd.CellSize.Height > 0 ? RoundHalfToEven(pd.ViewablePageSize.Height / pd.CellSize.Height) : 0;
}

std::shared_ptr<Grid> GalleryPrintComposer::BuildImgGrid(const PageDescription& pd) {
    auto grid = std::make_shared<Grid>();
    // The grid has the size of the chosen photo, not of the page, and its star rows and columns
    // divide that size evenly. CellSize only decides how many there are: a 384 x 576 grid of two
    // by two has cells of 192 x 288.
    grid->Width(pd.PictureViewSize.Width);
    grid->Height(pd.PictureViewSize.Height);
    const int columns = ColumnCount(pd);
    const int rows = RowCount(pd);
    for (int i = 0; i < columns; ++i) grid->AddColumnDefinition({GridLength::Star()});
    for (int i = 0; i < rows; ++i) grid->AddRowDefinition({GridLength::Star()});
    return grid;
}

// The comma appears only between two non-blank parts, so a lone provider or practice stands
// without one. The parts are joined as given, without trimming.
std::string GalleryPrintComposer::HeaderRightText(const std::string& provider, const std::string& practice) {
    const bool hasProvider = !IsBlank(provider);
    const bool hasPractice = !IsBlank(practice);
    std::string text;
    if (hasProvider) text += provider;
    if (hasProvider && hasPractice) text += ", ";
    if (hasPractice) text += practice;
    return text;
}

std::string GalleryPrintComposer::FACaption(const std::optional<std::string>& faTime) {
    // A missing, blank or zero time gives an empty caption; "1:05" gives "FA 1:05".
    if (!faTime || IsBlank(*faTime) || *faTime == "0:0" || *faTime == "0:00") return {};
    return "FA " + *faTime;
}

Color GalleryPrintComposer::CaptionColor(const Img& img, ImgsPerPage layout, bool isLandscape) {
    if (!img.ModalityName) return Colors::Black;
    const std::string modality = Upper(*img.ModalityName);
    if (modality != "FUNDUS" && modality != "PHOTOGRAPHY" && modality != "POSTERIOR PHOTOGRAPHY") return Colors::Black;
    // The two groups follow the shape of the cell in ComputeLayout. One, four and sixteen images
    // divide both axes alike, so cells keep the paper's orientation; two and eight turn it. A 1000
    // x 750 area gives 500 x 375 cells for four images (white) but 500 x 750 cells for two
    // (black).
    switch (layout) {
    case ImgsPerPage::x1:
    case ImgsPerPage::x4:
    case ImgsPerPage::x16: return isLandscape ? Colors::White : Colors::Black;
    case ImgsPerPage::x2:
    case ImgsPerPage::x8: return isLandscape ? Colors::Black : Colors::White;
    }
    // Reached only by a layout value that the cases above do not name.
    return Colors::White;
}

std::shared_ptr<Platform::Imaging::BitmapImage> GalleryPrintComposer::LoadBitmap(const std::string& path) {
    // An empty path is how MakeShell passes on an image without a cached file, so it gets its own
    // message for the log.
    if (path.empty()) throw std::runtime_error("The image is not in the local cache");
    // Opened at the end, so that tellg below gives the file's size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("Cannot open " + path);
    // One read of the known size: a page of photographs is many megabytes, too much to
    // take a character at a time.
    const std::streamoff size = file.tellg();
    // tellg returns -1 on failure, which as a size_t would ask for an enormous buffer.
    if (size < 0) throw std::runtime_error("Cannot read " + path);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Without going back to the start the read would begin at the end of the file and fail.
    file.seekg(0);
    // A read that comes up short, as when the file shrank after it was measured, fails here, so a
    // partial image is not decoded.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw std::runtime_error("Cannot read " + path);
    }
    auto bitmap = std::make_shared<Platform::Imaging::BitmapImage>();
    bitmap->SetSource(bytes);
    return bitmap;
}

namespace {

// A null Bitmap marks a failed load, and only then does Error hold the reason.
struct LoadedCell {
    std::shared_ptr<Platform::Imaging::BitmapImage> Bitmap;
    std::string Error;
};

// A page before its cells are filled, with the images and files of its cells.
struct PageShell {
    std::shared_ptr<Canvas> Page;
    std::shared_ptr<Canvas> Area;
    std::shared_ptr<Grid> CellGrid;
    std::shared_ptr<Grid> Header;
    // Stays 0 when the grid has no columns; FillShell then places nothing and so never divides by
    // it.
    int Columns = 0;
    // Imgs and Paths grow together and must stay the same length, because FillShell finds an image
    // by the index of its loaded file.
    std::vector<std::shared_ptr<Img>> Imgs;
    std::vector<std::string> Paths;
};

// Does all the work that needs no file contents, including the calls to LocalPath, so that the
// loaders afterwards need nothing but a list of paths.
PageShell MakeShell(int pageNumber, const PageDescription& pd, const GalleryPrintContent& content) {
    PageShell shell;
    shell.Page = std::make_shared<Canvas>();
    shell.Page->Width(pd.PageSize.Width);
    shell.Page->Height(pd.PageSize.Height);
    shell.Page->Background(SolidColorBrush(Colors::White));

    shell.Header = std::make_shared<Grid>();
    // As wide as the printable area: a header as wide as the paper, moved in by the margin,
    // would push the provider and practice off the right edge.
    shell.Header->Width(pd.ViewablePageSize.Width);
    shell.Header->Height(GalleryPrintComposer::HeaderHeight);
    shell.Header->AddColumnDefinition({GridLength::Star()});
    shell.Header->AddColumnDefinition({GridLength::Auto()});
    Canvas::SetLeft(*shell.Header, pd.Margin.Width);
    Canvas::SetTop(*shell.Header, pd.Margin.Height);
    shell.Header->Append(MakeText(content.PatientText, Colors::Black, {10, 0, 0, 0}, GalleryPrintComposer::HeaderFontSize));
    auto right = MakeText(GalleryPrintComposer::HeaderRightText(content.Provider, content.Practice), Colors::Black,
                          {0, 0, 10, 0}, GalleryPrintComposer::HeaderFontSize);
    Grid::SetColumn(*right, 1);
    shell.Header->Append(right);

    shell.Area = std::make_shared<Canvas>();
    shell.Area->Width(pd.ViewablePageSize.Width);
    // Clamped because a viewable area lower than the header would give a negative height.
    shell.Area->Height(std::max(0.0, pd.ViewablePageSize.Height - GalleryPrintComposer::HeaderHeight));
    Canvas::SetLeft(*shell.Area, pd.Margin.Width);
    Canvas::SetTop(*shell.Area, pd.Margin.Height + GalleryPrintComposer::HeaderHeight);

    shell.CellGrid = GalleryPrintComposer::BuildImgGrid(pd);
    // A full-page grid is as high as the whole viewable area; kept inside the area under the
    // header, so that its last row is not cut by the printer's unprintable strip.
    shell.CellGrid->Width(std::min(shell.CellGrid->Width(), shell.Area->Width()));
    // With a viewable height of 990 the area is 960 high, so a full-page grid shrinks from 990 to
    // 960, while a 576 high photo grid keeps its size.
    shell.CellGrid->Height(std::min(shell.CellGrid->Height(), shell.Area->Height()));
    // Relative to the area, which already carries the margin: a 384 wide grid in a 752 wide area
    // starts at 184.
    Canvas::SetLeft(*shell.CellGrid, (shell.Area->Width() - shell.CellGrid->Width()) * 0.5);
    Canvas::SetTop(*shell.CellGrid, (shell.Area->Height() - shell.CellGrid->Height()) * 0.5);

    const size_t rows = shell.CellGrid->RowDefinitions().size();
    shell.Columns = static_cast<int>(shell.CellGrid->ColumnDefinitions().size());
    const size_t cells = rows * static_cast<size_t>(shell.Columns);
    // Pages count from 1: with 4 cells, page 3 starts at image 8. A page number below 1 is taken
    // as the first page.
    const size_t start = cells * static_cast<size_t>(std::max(0, pageNumber - 1));
    // The second bound ends a short last page: of 9 images, page 3 takes only the one at index 8.
    for (size_t i = start; i < start + cells && i < content.Imgs.size(); ++i) {
        shell.Imgs.push_back(content.Imgs[i]);
        // Without a LocalPath callback each path is empty, so each load fails and is logged, and
        // the cells stay blank.
        shell.Paths.push_back(content.LocalPath ? content.LocalPath(*content.Imgs[i]) : std::string());
    }
    return shell;
}

// Turns every exception into text in the cell, so one bad file costs one cell and not the page,
// and nothing is thrown into the pool's loop.
void LoadCell(const std::string& path, LoadedCell& cell) {
    try {
        cell.Bitmap = GalleryPrintComposer::LoadBitmap(path);
    } catch (const std::exception& e) {
        cell.Error = e.what();
    } catch (...) {
        cell.Error = "unknown failure";
    }
}

std::vector<LoadedCell> LoadCells(const std::vector<std::string>& paths) {
    std::vector<LoadedCell> loaded(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) LoadCell(paths[i], loaded[i]);
    return loaded;
}

// The same loads spread over the pool: decoding a 16-up page's photographs one after another
// keeps the user waiting for the preview. The calling thread is one of the workers, so the
// page is made even while the pool is busy with other work.
std::vector<LoadedCell> LoadCellsOnPool(const std::vector<std::string>& paths) {
    // Sized before the loop starts: each index writes its own element and the vector never
    // reallocates, so the workers need no lock and may finish in any order.
    std::vector<LoadedCell> loaded(paths.size());
    // The lambda refers to the local vectors, so this relies on PoolForEach returning only after
    // each index is done.
    Platform::Runtime::PoolForEach(paths.size(), Platform::Runtime::ThreadPool::Default()->ThreadCount(),
                                   [&](size_t at) { LoadCell(paths[at], loaded[at]); });
    return loaded;
}

// An image that cannot be loaded leaves its own cell empty; the next image takes the next cell.
std::shared_ptr<Canvas> FillShell(PageShell& shell, const std::vector<LoadedCell>& loaded, const GalleryPrintContent& content) {
    // The check on Columns guards the division and the remainder below.
    for (size_t i = 0; i < loaded.size() && shell.Columns > 0; ++i) {
        const Img& img = *shell.Imgs[i];
        if (!loaded[i].Bitmap) {
            Utils::StartWriteErrorLog(ErrorCategory::Print, loaded[i].Error,
                                      "GeneratePage: image " + img.Id.ToString() + " left out");
            continue;
        }
        auto cell = MakeCell(loaded[i].Bitmap, img, GalleryPrintComposer::CaptionColor(img, content.Layout, content.IsLandscape));
        // Cells fill row by row: with 4 columns, index 5 goes to row 1, column 1.
        Grid::SetRow(*cell, static_cast<int>(i) / shell.Columns);
        Grid::SetColumn(*cell, static_cast<int>(i) % shell.Columns);
        shell.CellGrid->Append(cell);
    }
    shell.Area->Append(shell.CellGrid);
    shell.Page->Append(shell.Area);
    shell.Page->Append(shell.Header);
    return shell.Page;
}

} // namespace

std::shared_ptr<Canvas> GalleryPrintComposer::ComposePage(int pageNumber, const PageDescription& pd,
                                                          const GalleryPrintContent& content) {
    PageShell shell = MakeShell(pageNumber, pd, content);
    return FillShell(shell, LoadCells(shell.Paths), content);
}

// The description and content are taken by value because the coroutine still uses them after its
// suspension, when the caller's own objects may be gone.
Platform::Runtime::UiTask<std::shared_ptr<Canvas>> GalleryPrintComposer::GeneratePage(int pageNumber, PageDescription pd,
                                                                                       GalleryPrintContent content) {
    PageShell shell = MakeShell(pageNumber, pd, content);
    // Captures a copy of the paths and nothing else of the shell, which keeps the page's elements
    // out of the background work.
    auto load = [paths = shell.Paths] { return LoadCellsOnPool(paths); };
    std::vector<LoadedCell> loaded = co_await Platform::Runtime::Background(std::move(load));
    // The elements are touched only before and after the await, never inside the background load.
    std::shared_ptr<Canvas> page = FillShell(shell, loaded, content);
    co_return page;
}

} // namespace TalWinRT
