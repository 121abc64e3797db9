#include "pages/gallery/GalleryGridPage.h"

#include "model/Utils.h"
#include "pages/common/ImageFollowsBitmaps.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/Formats.h"
#include "platform/xaml/Binding.h"
#include "platform/xaml/ElementEvents.h"
#include "platform/xaml/PointerPassThrough.h"
#include "platform/xaml/Window.h"
#include "storage/PatientMatching.h"

#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Formats;

namespace {

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The mark of an image whose file names another patient.
constexpr Color kOtherPatientColour{0xFF, 0xF5, 0x9E, 0x0B};
constexpr double kOtherPatientMarkHeight = 15;
constexpr Color kSelectedColour{0xFF, 0x3B, 0x82, 0xF6};
constexpr Color kUnselectedColour{0xFF, 0x2D, 0x37, 0x48};

// The strip's row of buttons before it is first laid out.
constexpr double kThumbnailStripButtonsHeight = 64;

// Takes a handler off a selection list when its holder goes.
struct SelectionSubscription {
    SelectionSubscription(std::weak_ptr<SelectedItemList> list, uint64_t token) : List(std::move(list)), Token(token) {}
    SelectionSubscription(const SelectionSubscription&) = delete;
    SelectionSubscription& operator=(const SelectionSubscription&) = delete;
    ~SelectionSubscription() {
        if (auto list = List.lock()) list->SelectionChanged.Remove(Token);
    }
    std::weak_ptr<SelectedItemList> List;
    uint64_t Token;
};

bool PanelHolds(Panel& panel, const FrameworkElement* child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i).get() == child) return true;
    }
    return false;
}

} // namespace

// ---- Opening and closing

void GalleryGridPage::OpenGridThumbnails() {
    if (!GalleryThumbnailGrid) return;
    GalleryThumbnailGrid->Visibility(Visibility::Visible);
    ApplyThumbnailOverlayLayout();
    UpdateStatusBarButtons(false);
    try {
        if (gridParent && !PanelHolds(*gridParent, GalleryThumbnailGrid.get())) gridParent->Append(GalleryThumbnailGrid);
        // Added to a window already shown: it shows itself, over the viewers.
        if (auto* widget = GalleryThumbnailGrid->Widget()) {
            widget->setVisible(true);
            widget->raise();
        }
    } catch (const std::exception&) {
        // The strip stays closed.
    }    InitImgGrid();
}

void GalleryGridPage::CloseGridThumbnails() {
    try {
        if (gridParent && GalleryThumbnailGrid) {
            for (size_t i = 0; i < gridParent->ChildCount(); ++i) {
                if (gridParent->ChildAt(i) == GalleryThumbnailGrid) {
                    gridParent->RemoveAt(i);
                    break;
                }
            }
        }
    } catch (const std::exception&) {
    }
    UpdateStatusBarButtons(true);
    // The grid takes back the room the strip had.
    InitImgGrid();
}

bool GalleryGridPage::AreGridThumbnailsOpen() const {
    if (!GalleryThumbnailGrid || !gridParent) return false;
    return PanelHolds(*gridParent, GalleryThumbnailGrid.get());
}

bool GalleryGridPage::IsCompactThumbnailOverlayLayout() const {
    auto* window = Window::Current();
    if (!window) return false;
    const auto bounds = window->Bounds();
    return bounds.Height > bounds.Width;
}

void GalleryGridPage::ApplyThumbnailOverlayLayout() {
    if (!GalleryThumbnailGrid) return;
    const bool compact = IsCompactThumbnailOverlayLayout();
    Grid::SetRow(*GalleryThumbnailGrid, 2);
    Grid::SetRowSpan(*GalleryThumbnailGrid, compact ? 2 : 1);
    // Standing at the bottom of its rows, the strip leaves the top of the viewer region
    // free: thumbnails can be dropped on the viewers there.
    if (auto* window = Window::Current()) {
        const double height = window->Bounds().Height;
        const double top = ThumbnailStripTop(height);
        GalleryThumbnailGrid->Margin(Thickness{0, top, 0, 0});
        // The strip's own widget still spans its rows: above its content it neither paints
        // nor takes the pointer, which goes to the viewers there.
        if (auto* widget = GalleryThumbnailGrid->Widget()) {
            constexpr int kFar = 1 << 20;
            widget->setMask(QRegion(0, static_cast<int>(std::lround(top)), kFar, kFar));
        }
        // The thumbnails' room follows the strip's: a page sized before its bars were laid
        // out would otherwise keep a list of no height, and the strip would open empty.
        InitThumbnailsGrid(height, window->Bounds().Width);
    }
}

double GalleryGridPage::ThumbnailStripTop(double windowHeight) const {
    const bool compact = IsCompactThumbnailOverlayLayout();
    const double room = std::max(0.0, windowHeight - BarsHeight() + (compact && StatusBarGrid ? StatusBarGrid->ActualHeight() : 0));
    return std::max(0.0, room - ThumbnailStripHeight(windowHeight));
}

double GalleryGridPage::ThumbnailStripHeight(double windowHeight) const {
    const bool compact = IsCompactThumbnailOverlayLayout();
    const double room = std::max(0.0, windowHeight - BarsHeight() + (compact && StatusBarGrid ? StatusBarGrid->ActualHeight() : 0));
    return std::floor(room / 2);
}

void GalleryGridPage::UpdateStatusBarButtons(bool isVisible) {
    const auto shown = isVisible ? Visibility::Visible : Visibility::Collapsed;
    if (StatusBarOpenThumbnailsButton) StatusBarOpenThumbnailsButton->Visibility(shown);
    if (StatusBarOpenThumbnailsSeparator) StatusBarOpenThumbnailsSeparator->Visibility(shown);
    const auto others = isVisible || !IsCompactThumbnailOverlayLayout() ? Visibility::Visible : Visibility::Collapsed;
    if (StatusBarActionsButton) StatusBarActionsButton->Visibility(others);
    if (StatusBarImgsPerPagePanel) StatusBarImgsPerPagePanel->Visibility(others);
    if (btnStatusBarMotion) btnStatusBarMotion->Visibility(others);
}

void GalleryGridPage::InitThumbnailsGrid(double windowHeight, double windowWidth) {
    if (!GalleryThumbnailGridView) return;
    // The thumbnails take the strip less its button row, and scroll within it.
    // The row of buttons is as tall as its buttons; the panel holding them can be laid out
    // taller than its row (as tall as the strip) before the strip first shows.
    double buttons = GroupThumbnailsByTypeButton ? GroupThumbnailsByTypeButton->ActualHeight() : 0;
    if (!(buttons > 0) || buttons > kThumbnailStripButtonsHeight) buttons = kThumbnailStripButtonsHeight;
    GalleryThumbnailGridView->Height(std::max(0.0, ThumbnailStripHeight(windowHeight) - buttons));
    GalleryThumbnailGridView->Width(std::max(0.0, windowWidth));
}

void GalleryGridPage::EdgeGesture_Starting() {}
void GalleryGridPage::EdgeGesture_Canceled() {}
void GalleryGridPage::OnContextMenu() {}

void GalleryGridPage::EdgeGesture_Completed() {
    if (AreGridThumbnailsOpen()) {
        CloseGridThumbnails();
    } else {
        OpenGridThumbnails();
    }
}

void GalleryGridPage::btnStatusBarOpenThumbnails_Click() { OpenGridThumbnails(); }
void GalleryGridPage::btnFilterBarCloseThumbnails_Click() { CloseGridThumbnails(); }
void GalleryGridPage::MainViewPortGrid_ManipulationStarting() { CloseGridThumbnails(); }
void GalleryGridPage::btnFilterBarUnselectAll_Click() { CloseAll(); }
void GalleryGridPage::GalleryThumbnailGridView_ItemClick() {}

// ---- Grouping

std::string GalleryGridPage::DateGroupKey(const Img& img) {
    if (img.CaptureDate == 0) return kNoDateGroupKey;
    try {
        return Formats::Format(img.GetCaptureDateLocalized(), "d");
    } catch (const std::exception&) {
        return {};
    }
}

GalleryGridPage::ThumbnailGroups GalleryGridPage::GroupImgsByDate() const {
    struct Keyed {
        Platform::Runtime::DateTime date;
        ThumbnailGroup group;
    };
    std::vector<Keyed> groups;
    if (mImgs) {
        for (const auto& img : mImgs->Snapshot()) {
            if (!img) continue;
            const auto date = img->GetCaptureDateLocalized();
            auto it = std::find_if(groups.begin(), groups.end(), [&](const Keyed& k) { return k.date == date; });
            if (it == groups.end()) {
                groups.push_back(Keyed{date, ThumbnailGroup{DateGroupKey(*img), {img}}});
            } else {
                it->group.Items.push_back(img);
            }
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Keyed& a, const Keyed& b) { return b.date < a.date; });
    ThumbnailGroups out;
    for (auto& k : groups) out.push_back(std::move(k.group));
    return out;
}

GalleryGridPage::ThumbnailGroups GalleryGridPage::GroupImgsByType() const {
    ThumbnailGroups groups;
    if (mImgs) {
        for (const auto& img : mImgs->Snapshot()) {
            if (!img) continue;
            const std::string key = img->ModalityName.value_or("");
            auto it = std::find_if(groups.begin(), groups.end(), [&](const ThumbnailGroup& g) { return g.Key == key; });
            if (it == groups.end()) {
                groups.push_back(ThumbnailGroup{key, {img}});
            } else {
                it->Items.push_back(img);
            }
        }
    }
    // Ascending by name in the workstation's collation.
    const std::locale collation("");
    const auto& collate = std::use_facet<std::collate<char>>(collation);
    std::stable_sort(groups.begin(), groups.end(), [&collate](const ThumbnailGroup& a, const ThumbnailGroup& b) {
        return collate.compare(a.Key.data(), a.Key.data() + a.Key.size(), b.Key.data(), b.Key.data() + b.Key.size()) < 0;
    });
    return groups;
}

void GalleryGridPage::ShowStripGroups() {
    // The strip shows the groups as they now are; the selection is kept apart from the
    // views, so rebuilding them selects nothing.
    mThumbnailGroupItems->Clear();
    for (const auto& g : mThumbnailsSource) mThumbnailGroupItems->Append(std::make_shared<ThumbnailGroup>(g));
    if (GalleryThumbnailGridView && !mStripBound) {
        mStripBound = true;
        GalleryThumbnailGridView->SelectionMode(ListViewSelectionMode::None);
        GalleryThumbnailGridView->SetItemsSource<std::shared_ptr<ThumbnailGroup>>(
            mThumbnailGroupItems, [this](const std::shared_ptr<ThumbnailGroup>& group) { return MakeThumbnailGroup(group); });
    }
}

void GalleryGridPage::RefreshThumbnailsCVS(const ThumbnailGroups& source) {
    std::vector<Guid> openIds;
    for (const auto& img : mSelectedImgs->Snapshot()) {
        if (img) openIds.push_back(img->Id);
    }
    try {
        mSelectedImgs->Clear();
        mIsProgrammaticThumbnailSelectionChange = true;
        mThumbnailSelectedItems->Clear();
        mIsProgrammaticThumbnailSelectionChange = false;
        mThumbnailsSource.clear();
        ShowStripGroups();
        mThumbnailsSource = source;
        ShowStripGroups();
    } catch (const std::exception& ex) {
        mIsProgrammaticThumbnailSelectionChange = false;
        Utils::StartWriteErrorLog("ManageImgsPage", ex.what(),
                                  "Thumbnails failed to load. Saving or transferring an image from new page broke something.");
    }
    if (!mImgs) return;
    for (const auto& id : openIds) {
        for (const auto& img : mImgs->Snapshot()) {
            if (img && img->Id == id) {
                mThumbnailSelectedItems->Insert(0, std::any(img));
                break;
            }
        }
    }
}

void GalleryGridPage::UpdateSelectedThumbnails() { RefreshThumbnailsCVS(ThumbnailGroups(mThumbnailsSource)); }

void GalleryGridPage::AddAndScrollToThumbnail(const ImgPtr& img) {
    if (!GalleryThumbnailGridView || !img || mThumbnailGroupItems->Empty()) return;
    mThumbnailSelectedItems->Append(std::any(img));
    GalleryThumbnailGridView->UpdateLayout();
    ScrollThumbnailIntoView(img);
}

void GalleryGridPage::ApplyProgrammaticThumbnailSelection(const ImgPtr& sourceImg, const std::vector<ImgPtr>& orderedImgs) {
    if (!GalleryThumbnailGridView) return;
    mIsProgrammaticThumbnailSelectionChange = true;
    try {
        mThumbnailSelectedItems->Clear();
        std::vector<Guid> added;
        for (const auto& img : orderedImgs) {
            if (!img || std::find(added.begin(), added.end(), img->Id) != added.end()) continue;
            try {
                mThumbnailSelectedItems->Append(std::any(img));
                added.push_back(img->Id);
            } catch (const std::exception&) {
            }
        }
        GalleryThumbnailGridView->UpdateLayout();
        if (sourceImg) ScrollThumbnailIntoView(sourceImg);
    } catch (...) {
        mIsProgrammaticThumbnailSelectionChange = false;
        throw;
    }
    mIsProgrammaticThumbnailSelectionChange = false;
}

void GalleryGridPage::ScrollThumbnailIntoView(const ImgPtr& img) {
    if (!GalleryThumbnailGridView) return;
    for (const auto& group : mThumbnailGroupItems->Snapshot()) {
        if (std::find(group->Items.begin(), group->Items.end(), img) != group->Items.end()) {
            GalleryThumbnailGridView->ScrollIntoView(std::any(group));
            return;
        }
    }
}

void GalleryGridPage::btnGroupThumbnailsByDate_Click() { RefreshThumbnailsCVS(GroupImgsByDate()); }
void GalleryGridPage::btnGroupThumbnailsByType_Click() { RefreshThumbnailsCVS(GroupImgsByType()); }

void GalleryGridPage::btnThumbnailGroupHeader_Click(Button& sender) {
    if (!mImgs) return;
    const std::string header = sender.Content();
    std::vector<ImgPtr> group;
    if (header == kNoDateGroupKey || Formats::TryParseExact(header, "d")) {
        for (const auto& img : mImgs->Snapshot()) {
            if (img && DateGroupKey(*img) == header) group.push_back(img);
        }
    } else {
        const std::string wanted = Upper(header);
        for (const auto& img : mImgs->Snapshot()) {
            if (img && Upper(img->ModalityName.value_or("")) == wanted) group.push_back(img);
        }
    }
    for (const auto& img : group) mThumbnailSelectedItems->Append(std::any(img));
}

// ---- The strip's templates

std::shared_ptr<FrameworkElement> GalleryGridPage::MakeThumbnailGroup(const std::shared_ptr<ThumbnailGroup>& group) {
    auto panel = std::make_shared<StackPanel>();
    panel->Orientation(Orientation::Vertical);
    auto header = std::make_shared<Button>();
    header->Content(group->Key);
    header->Click.Add([this](Button& b, const RoutedEventArgs&) { btnThumbnailGroupHeader_Click(b); });
    panel->Append(header);
    auto items = std::make_shared<ImgCollection>();
    for (const auto& img : group->Items) items->Append(img);
    auto thumbnails = std::make_shared<GridView>();
    thumbnails->SelectionMode(ListViewSelectionMode::None);
    thumbnails->IsItemClickEnabled(true);
    thumbnails->SetItemsSource<ImgPtr>(items, [this](const ImgPtr& img) { return MakeThumbnail(img); });
    thumbnails->ItemClick.Add([this](ListViewBase&, const ItemClickEventArgs& e) {
        // A click takes the thumbnail into the selection or lets it go (several may be selected).
        mThumbnailSelectedItems->Toggle(e.ClickedItem);
        GalleryThumbnailGridView_ItemClick();
    });
    // The strip's thumbnails are dragged from here, as the strip's own items.
    thumbnails->CanDragItems(true);
    ElementEvents::For(*thumbnails).Add("DragItemsStarting", [this](FrameworkElement& s, std::any& e) {
        GalleryThumbnailGridView_DragItemsStarting(GalleryThumbnailGridView ? *GalleryThumbnailGridView : s, e);
    });
    thumbnails->Tag(std::any(items));
    // The group shows all its thumbnails: as many a row as the strip's width holds.
    double width = GalleryThumbnailGridView ? GalleryThumbnailGridView->Width() : 0;
    if (!(width > 0)) {
        if (auto* window = Window::Current()) width = window->Bounds().Width;
    }
    width = std::max(160.0, width - 24);
    const int columns = std::max(1, static_cast<int>(width / 140));
    const int rows = std::max<int>(1, (static_cast<int>(group->Items.size()) + columns - 1) / columns);
    thumbnails->MaximumRowsOrColumns(columns);
    thumbnails->Width(width);
    thumbnails->Height(rows * 112.0 + 8);
    panel->Append(thumbnails);
    return panel;
}

std::shared_ptr<FrameworkElement> GalleryGridPage::MakeThumbnail(const ImgPtr& img) {
    auto cell = std::make_shared<Grid>();
    cell->Width(132);
    cell->Height(104);
    // The picture takes the top, and the bottom row holds the caption and, in its right
    // corner, the pair button: a caption over the picture is unreadable on a light one (a
    // report's page), and the rest of the thumbnail is the thumbnail's, to click and to drag.
    cell->RowDefinitions({RowDefinition{GridLength::Star(1)}, RowDefinition{GridLength::Pixels(26)}});
    cell->ColumnDefinitions({ColumnDefinition{GridLength::Star(1)}, ColumnDefinition{GridLength::Pixels(48)}});
    // An unsaved image read from another patient's file shows here among this patient's: it
    // says so before anyone saves it to this one. The frame stays orange also while the
    // thumbnail is selected (every unsaved image opens at load), and an inner ring shows
    // the selection; the mark lies over the picture's head, so the caption keeps the eye.
    const bool other = IsOfAnotherPatient(img);
    const bool selected = mThumbnailSelectedItems->Contains(std::any(img));
    auto frame = std::make_shared<Border>();
    Grid::SetColumnSpan(*frame, 2);
    frame->BorderThickness(3);
    frame->BorderBrush(SolidColorBrush(other ? kOtherPatientColour : selected ? kSelectedColour : kUnselectedColour));
    auto image = std::make_shared<Image>();
    image->Stretch(Stretch::Uniform);
    // The strip is made before the thumbnails are downloaded: each follows its record's
    // bitmap as it arrives.
    ImageFollowsBitmaps(image, img, [](const Img& i) { return i.ThumbnailBitmap(); });
    std::shared_ptr<Border> ring;
    if (other) {
        ring = std::make_shared<Border>();
        ring->Name("OtherPatientSelectionRing");
        ring->BorderThickness(2);
        ring->BorderBrush(SolidColorBrush(selected ? kSelectedColour : kUnselectedColour));
        ring->Child(image);
        frame->Child(ring);
    } else {
        frame->Child(image);
    }
    cell->Append(frame);
    auto caption = std::make_shared<TextBlock>();
    caption->Text(img ? img->ModalityName.value_or("") + " " + img->Eye.value_or("") : std::string());
    caption->FontSize(11);
    // Two lines of it fit the caption's row beside the pair button: "NEW IMAGE OD" and a
    // long modality's name go on to the second.
    caption->TextWrapping(TextWrapping::Wrap);
    caption->Foreground(SolidColorBrush(other ? kOtherPatientColour : Color{0xFF, 0xE2, 0xE8, 0xF0}));
    Grid::SetRow(*caption, 1);
    cell->Append(caption);
    if (other) {
        auto mark = std::make_shared<Grid>();
        mark->Name("OtherPatientMark");
        mark->RowDefinitions({RowDefinition{GridLength::Pixels(kOtherPatientMarkHeight)}, RowDefinition{GridLength::Star(1)}});
        Grid::SetColumnSpan(*mark, 2);
        auto band = std::make_shared<Border>();
        band->Background(SolidColorBrush(kOtherPatientColour));
        auto text = std::make_shared<TextBlock>();
        text->Text("Other patient");
        text->FontSize(10);
        text->Foreground(SolidColorBrush(Color{0xFF, 0x1A, 0x1A, 0x1A}));
        band->Child(text);
        mark->Append(band);
        cell->Append(mark);
        // The band alone is the mark's: the picture under the rest takes clicks and drags.
        PointerPassThrough::Apply(*mark);
    }
    // The pair button: shown by the pair work when the image has a partner.
    auto pair = std::make_shared<Button>();
    pair->Content("Pair");
    pair->Visibility(Visibility::Collapsed);
    Grid::SetRow(*pair, 1);
    Grid::SetColumn(*pair, 1);
    auto* rawPair = pair.get();
    // The button starts collapsed and is never shown before it is told to be: its cell's
    // first showing is when it asks whether the image has a partner.
    cell->AddLoaded([this, rawPair](FrameworkElement&) { btnThumbnailOpenPair_Loaded(*rawPair); });
    ElementEvents::For(*pair).Add("DataContextChanged", [this, rawPair](FrameworkElement&, std::any&) {
        btnThumbnailOpenPair_DataContextChanged(*rawPair);
    });
    ElementEvents::For(*pair).Add("PointerPressed", [this, rawPair](FrameworkElement&, std::any& e) {
        if (auto* args = std::any_cast<PointerEventArgs>(&e)) btnThumbnailOpenPair_PointerPressed(*rawPair, *args);
    });
    pair->Click.Add([this](Button& b, const RoutedEventArgs&) { Start(btnThumbnailOpenPair_Click(b)); });
    cell->Append(pair);
    cell->RightTapped.Add([this, img](FrameworkElement& s, RightTappedRoutedEventArgs& e) { GalleryThumbnail_RightTapped(s, img, e); });
    // The frame follows the selection.
    std::weak_ptr<Border> weakFrame = other ? ring : frame;
    const auto token = mThumbnailSelectedItems->SelectionChanged.Add(
        [weakFrame, img](SelectedItemList& list, const SelectionChangedEventArgs&) {
            if (auto f = weakFrame.lock()) f->BorderBrush(SolidColorBrush(list.Contains(std::any(img)) ? kSelectedColour : kUnselectedColour));
        });
    // The cell holds its handler: the strip makes its cells anew at every rebuild and as it
    // scrolls, and a cell is never unloaded, so the handler goes when the cell does.
    cell->Resources().Insert("SelectionSubscription",
                             std::make_shared<SelectionSubscription>(std::weak_ptr<SelectedItemList>(mThumbnailSelectedItems), token));
    return cell;
}

} // namespace TalWinRT
