/*
 * Takes the selected images into the store's print list, offers the print options and turns that
 * list into preview and printer pages. Control runs from a menu click to the print list, then to
 * the print task, whose option changes invalidate the preview. Pagination computes the layout and
 * stores its page count, orientation and description, and the preview and printer steps then read
 * these. Both steps look in pageCollection first and leave the drawing to GalleryPrintComposer.
 * Pagination must therefore come before either step, and requestCount tells a preview still in the
 * making that its layout has been replaced.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "pages/gallery/GalleryPrintComposer.h"
#include "platform/xaml/Frame.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageMgr.h"

#include <algorithm>
#include <cctype>

// Printing: the print list, the print task and its options, pagination, preview pages
// from a cache and the pages handed to the printer.

namespace TalWinRT {

using namespace Platform::Xaml;

// One mutex serves all instances because it is static. It guards pageCollection, and it is not
// recursive: ClearPageCollection takes it itself, so calling that method while already holding the
// lock would deadlock.
std::mutex GalleryGridPage::printSync;

namespace {

constexpr const char* kPrintPreviewUnavailable = "TalWinRT.PrintPreviewUnavailable";

// An empty string counts as blank, since all_of is true for an empty range. The character is taken
// as unsigned because isspace is undefined for negative values, which bytes of non-ASCII text can
// be where char is signed.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The argument is an index, not a number of images: 2 gives "x4" and 4 gives "x16". Anything
// outside 0 to 4 falls back to "x1", so the result is one of the five items that the options list
// offers.
std::string ImgsPerPageItem(int value) {
    static const char* items[] = {"x1", "x2", "x4", "x8", "x16"};
    return value >= 0 && value <= 4 ? items[value] : "x1";
}

// The fallback page of the preview when the photo does not fit: the paper and its
// printable area, made from its registered page type when there is one.
std::shared_ptr<FrameworkElement> MakePrintPreviewUnavailable(Size paperSize, Size printableSize) {
    std::shared_ptr<FrameworkElement> page;
    if (Frame::IsPageTypeRegistered(kPrintPreviewUnavailable)) {
        Frame maker;
        // The content is shared, so it outlives the local frame that made it. A page type that is
        // not registered, or a navigation that fails, leaves the pointer null and the plain canvas
        // below takes its place.
        if (maker.Navigate(kPrintPreviewUnavailable)) page = maker.Content();
    }
    if (!page) page = std::make_shared<Canvas>();
    // A template with an element named "page" gets the paper size on that element. Otherwise the
    // root itself is sized, which is how the plain canvas gets its dimensions.
    if (auto* paper = page->FindName("page")) {
        paper->Width(paperSize.Width);
        paper->Height(paperSize.Height);
    } else {
        page->Width(paperSize.Width);
        page->Height(paperSize.Height);
    }
    if (auto* printable = page->FindName("printablePage")) {
        printable->Width(printableSize.Width);
        printable->Height(printableSize.Height);
    }
    return page;
}

} // namespace

GalleryGridPage::UiTask<> GalleryGridPage::Print() {
    try {
        auto store = StorageMgr::Instance();
        // The list is emptied before anything is checked, so images from an earlier print cannot
        // join this one. Leaving early, for want of a selection or of images to keep, leaves the
        // list empty.
        store->ClearPrintImgs();
        if (!mSelectedImg) {
            if (NoSelectionFlyout && StatusBarActionsButton) NoSelectionFlyout->ShowAt(*StatusBarActionsButton);
            co_return;
        }
        // Every printed page is headed with the open patient.
        std::vector<ImgPtr> one(1, mSelectedImg);
        auto kept = ImgsForOpenPatient(std::move(one), "Print", "No prints nothing.");
        const auto printed = co_await kept;
        // The page may have closed during the wait, so it is checked before going on. An empty
        // result ends the print without opening anything.
        if (!*mAlive || printed.empty()) co_return;
        store->AddPrintImg(printed.front());
        GlobalHandlers::GlobalTopAppBarImgPrint();
    } catch (const std::exception& ex) {
        Utils::StartWriteErrorLog(ErrorCategory::Print, ex.what(), "PrintSelected() failed");
    }
}

GalleryGridPage::UiTask<> GalleryGridPage::PrintSelected() {
    try {
        auto store = StorageMgr::Instance();
        store->ClearPrintImgs();
        // The snapshot fixes the set of images here: a selection changed during the wait below
        // does not change what is printed.
        const auto open = mSelectedImgs ? mSelectedImgs->Snapshot() : std::vector<ImgPtr>{};
        if (open.empty()) {
            if (NoSelectionFlyout && StatusBarActionsButton) NoSelectionFlyout->ShowAt(*StatusBarActionsButton);
            co_return;
        }
        // Every printed page is headed with the open patient.
        auto kept = ImgsForOpenPatient(open, "Print", "No prints the other images only.");
        const auto printed = co_await kept;
        if (!*mAlive || printed.empty()) co_return;
        // The whole list has to be filled before the print command on the next line, since
        // pagination counts and composes from the store's list.
        for (const auto& img : printed) store->AddPrintImg(img);
        GlobalHandlers::GlobalTopAppBarImgPrint();
    } catch (const std::exception& ex) {
        Utils::StartWriteErrorLog(ErrorCategory::Print, ex.what(), "PrintSelected() failed");
    }
}

GalleryGridPage::UiTask<> GalleryGridPage::ImageActionsPrintMenuChoice_Click() { co_await Print(); }
GalleryGridPage::UiTask<> GalleryGridPage::ImageActionsPrintAllMenuChoice_Click() { co_await PrintSelected(); }
// The click handler returns nothing and cannot await, so it hands the task to Start.
void GalleryGridPage::menuStatusBarPrintAll_Click() { Start(PrintSelected()); }

void GalleryGridPage::PrintTaskRequested(PrintManager&, PrintTaskRequest& e) {
    const auto patient = StorageMgr::Instance()->CurrentPatient();
    // A missing patient or a missing name contributes an empty string, so the title can be built
    // in either case.
    const std::string title = "Talvane " + (patient ? patient->Lastname.value_or("") : std::string()) + ", " +
                              (patient ? patient->Firstname.value_or("") : std::string());
    auto& task = e.CreatePrintTask(title, [this]() -> std::shared_ptr<PrintDocument> { return printDocumentSource; });
    PrintTaskSourceRequested(task);
}

void GalleryGridPage::PrintTaskSourceRequested(PrintTask& task) {
    PrintTaskOptions& options = task.Options;
    // This is a plain pointer into the task's options and does not keep them alive;
    // PrintTaskCompleted sets it back to null.
    printDetailedOptions = &options;
    options.DisplayedOptions.clear();

    options.AddItemListOption("imgsPerPage", "Images per page");
    options.AddItem("imgsPerPage", "x1", "1 up");
    options.AddItem("imgsPerPage", "x2", "2 up");
    options.AddItem("imgsPerPage", "x4", "4 up");
    options.AddItem("imgsPerPage", "x8", "8 up");
    options.AddItem("imgsPerPage", "x16", "16 up");
    options.DisplayedOptions.push_back("imgsPerPage");
    // The layout the dialog starts with is the one printed, until the user picks another.
    const std::string startItem = ImgsPerPageItem(static_cast<int>(App::aImgsPerPage.load()));
    options.SetValue("imgsPerPage", startItem);
    static const char* items[] = {"x1", "x2", "x4", "x8", "x16"};
    for (uint8_t i = 0; i < 5; ++i) {
        // The change handler is attached further down, so the starting value has to be stored here
        // as well. The index is what is kept: "x4" stores 2, which is later cast to ImgsPerPage.
        // The order of these items must match ImgsPerPageItem and the change handler.
        if (startItem == items[i]) print_ImgsPerPage = i;
    }
    options.DisplayedOptions.push_back(StandardPrintTaskOptions::Orientation);
    options.DisplayedOptions.push_back(StandardPrintTaskOptions::Copies);

    options.AddItemListOption("photoSize", "Photo Size");
    options.AddItem("photoSize", "psFullPage", "Full Page");
    options.AddItem("photoSize", "ps4x6", "4 x 6 in");
    options.AddItem("photoSize", "ps5x7", "5 x 7 in");
    options.AddItem("photoSize", "ps8x10", "8 x 10 in");
    options.AddItemListOption("scaling", "Scaling");
    options.AddItem("scaling", "sShrinkToFit", "Shrink To Fit");
    options.AddItem("scaling", "sCrop", "Crop");

    options.AddTextOption("practice", "Practice Name (Optional)");
    options.DisplayedOptions.push_back("practice");
    options.AddTextOption("provider", "Provider Name (Optional)");
    options.DisplayedOptions.push_back("provider");

    options.Orientation = PrintOrientation::Landscape;
    options.OptionChanged.Add([this](PrintTaskOptions& sender, const std::string& id) {
        PrintDetailedOptionsOptionChanged(sender, id);
    });
    // The weak pointer lets the completion handler find out whether the page still exists without
    // prolonging its life. It is tested inside finish, when that runs on the UI thread, because
    // the page can go between the posting and the running.
    std::weak_ptr<bool> alive = mAlive;
    task.Completed.Add([this, alive](PrintTask&, PrintTaskCompletion) {
        auto ui = Platform::Runtime::Dispatcher::Ui();
        auto finish = [this, alive] {
            if (alive.expired()) return;
            PrintTaskCompleted();
        };
        if (ui) ui->RunAsync(finish);
        else finish();
    });
}

void GalleryGridPage::PrintTaskCompleted() {
    ClearPageCollection();
    currentPageDescription.reset();
    printDetailedOptions = nullptr;
    // A preview still being made for this task has nothing to show any more.
    requestCount.fetch_add(1);
}

// Stores the changed option in the print fields, then invalidates the preview if the change calls
// for it. An unknown item of a list option leaves the stored choice as it was.
void GalleryGridPage::PrintDetailedOptionsOptionChanged(PrintTaskOptions& sender, const std::string& optionId) {
    if (optionId.empty()) return;
    const std::string value = sender.GetValue(optionId);
    bool refresh = false;
    if (optionId == "photoSize" && !value.empty()) {
        if (value == "psFullPage") print_PhotoSize = PhotoSize::psFullPage;
        else if (value == "ps4x6") print_PhotoSize = PhotoSize::ps4x6;
        else if (value == "ps5x7") print_PhotoSize = PhotoSize::ps5x7;
        else if (value == "ps8x10") print_PhotoSize = PhotoSize::ps8x10;
        refresh = true;
    } else if (optionId == "scaling" && !value.empty()) {
        if (value == "sCrop") print_PhotoScale = Scaling::sCrop;
        else if (value == "sShrinkToFit") print_PhotoScale = Scaling::sShrinkToFit;
        refresh = true;
    } else if (optionId == "imgsPerPage" && !value.empty()) {
        static const char* items[] = {"x1", "x2", "x4", "x8", "x16"};
        for (uint8_t i = 0; i < 5; ++i) {
            if (value == items[i]) print_ImgsPerPage = i;
        }
        refresh = true;
    } else if (optionId == "practice") {
        print_Practice = value;
        refresh = !IsBlank(value);
    } else if (optionId == "provider") {
        print_Provider = value;
        refresh = !IsBlank(value);
    }
    if (!refresh) return;
    // The lambda holds its own share of the document, so the document stays valid until the
    // invalidation has run.
    auto document = printDocument;
    auto invalidate = [document] {
        if (document) document->InvalidatePreview();
    };
    // From another thread the call waits until the UI thread has invalidated the preview. On the
    // UI thread, or without a dispatcher, it runs directly.
    if (auto ui = Platform::Runtime::Dispatcher::Ui(); ui && !ui->HasThreadAccess()) ui->RunAndWait(invalidate);
    else invalidate();
}

void GalleryGridPage::CreatePrintPreviewPages(PrintDocument& sender, PrintTaskOptions& e) {
    // Raised before anything else, so that previews started under the previous layout are
    // recognised as outdated. A preview that began at count 3 finds 4 after its wait and gives up.
    requestCount.fetch_add(1);
    const PrintPageDescription paper = e.GetPageDescription(0);
    print_NumberOfPhotos = static_cast<int>(StorageMgr::Instance()->PrintImgs()->Size());
    const GalleryPrintLayout layout =
        GalleryPrintComposer::ComputeLayout(paper, static_cast<ImgsPerPage>(print_ImgsPerPage), print_PhotoSize,
                                            print_PhotoScale, print_NumberOfPhotos);
    // Orientation and page count are stored before the comparison below, so they are current even
    // when the description has not changed. PrintContentOf reads the orientation and AddPrintPages
    // loops over the count.
    print_IsLandscape = layout.IsLandscape;
    print_NumberOfPages = layout.NumberOfPages;
    ClearPageCollection();
    if (currentPageDescription && *currentPageDescription == layout.Description) return;
    ClearPageCollection();
    // Cleared once a size fits again, so that the dialog does not go on refusing it.
    e.SetErrorText("photoSize", layout.PhotoDoesNotFit ? "Photo doesn’t fit on the selected paper" : "");
    if (layout.PhotoDoesNotFit) {
        sender.SetPreviewPageCount(1);
        std::lock_guard lock(printSync);
        // Keys count from 0 and page numbers from 1, so key 0 is page 1. The preview finds this
        // page in the collection and does not have one generated.
        pageCollection[0] = MakePrintPreviewUnavailable(layout.Description.PageSize, layout.Description.ViewablePageSize);
    } else {
        sender.SetPreviewPageCount(print_NumberOfPages);
    }
    currentPageDescription = layout.Description;
}

void GalleryGridPage::GetPrintPreviewPage(PrintDocument& sender, int pageNumber) {
    // The task can outlive this call, so it is given a shared pointer to the document instead of
    // the reference.
    Start(GetPrintPreviewPageAsync(sender.DocumentSource(), pageNumber));
}

GalleryGridPage::UiTask<> GalleryGridPage::GetPrintPreviewPageAsync(std::shared_ptr<PrintDocument> sender, int pageNumber) {
    std::string failure;
    try {
        // The count is remembered before the wait, to be compared with the current one afterwards.
        const int64_t request = requestCount.load();
        std::shared_ptr<FrameworkElement> page;
        {
            std::lock_guard lock(printSync);
            // The lock covers the lookup alone and is released before the wait below, where
            // holding it would block the other users of the collection.
            if (const auto it = pageCollection.find(pageNumber - 1); it != pageCollection.end()) page = it->second;
        }
        if (!page) {
            if (!currentPageDescription) co_return;
            std::shared_ptr<FrameworkElement> made = co_await GeneratePage(pageNumber, *currentPageDescription);
            if (!*mAlive || requestCount.load() != request) co_return;
            std::lock_guard lock(printSync);
            pageCollection[pageNumber - 1] = made;
            if (Canvas* root = PrintingRoot()) {
                // The page joins the printing root and is laid out there before it goes to the
                // preview. ClearPageCollection empties the root together with the collection.
                root->Append(made);
                root->UpdateLayout();
            }
            page = made;
        }
        sender->SetPreviewPage(pageNumber, page);
    } catch (const std::exception& ex) {
        // C++ does not allow co_await inside a catch block, so the message is carried out of it
        // and reported below.
        failure = ex.what();
    }
    if (failure.empty()) co_return;
    Utils::StartWriteErrorLog(ErrorCategory::Print, failure, "Failed to generate print preview");
    auto dialog = [] {
        Utils::ShowInfoDialogAsync("Not enough memory to generate printout.\nPlease retry and select fewer images to print.",
                                     "Printing Error");
    };
    co_await Platform::Runtime::Background(std::move(dialog));
}

void GalleryGridPage::AddPrintPages(PrintDocument& sender, PrintTaskOptions&) {
    // The printer takes its pages now: missing ones are made here, on this thread.
    for (int i = 0; i < print_NumberOfPages; ++i) {
        std::shared_ptr<FrameworkElement> page;
        {
            std::lock_guard lock(printSync);
            if (const auto it = pageCollection.find(i); it != pageCollection.end()) page = it->second;
        }
        if (!page && currentPageDescription) {
            // The key counts from 0 and the composer from 1: key 2 is missing, so page 3 is
            // composed. Pages made here are not added to the collection.
            page = ComposePage(i + 1, *currentPageDescription);
        }
        if (page) sender.AddPage(page);
    }
    sender.AddPagesComplete();
    // With the description forgotten, the next pagination cannot stop at its comparison and sets
    // the page count again.
    currentPageDescription.reset();
}

void GalleryGridPage::ClearPageCollection() {
    std::lock_guard lock(printSync);
    pageCollection.clear();
    if (Canvas* root = PrintingRoot()) root->Clear();
}

namespace {
// Collects the images, patient, names and layout as they stand at the call, so each page reflects
// the options in force when its making starts.
GalleryPrintContent PrintContentOf(const GalleryGridPage& page) {
    auto store = StorageMgr::Instance();
    GalleryPrintContent content;
    content.Imgs = store->PrintImgs()->Snapshot();
    const auto patient = store->CurrentPatient();
    content.PatientText = patient ? patient->ToString() : std::string();
    content.Provider = page.print_Provider;
    content.Practice = page.print_Practice;
    content.Layout = static_cast<ImgsPerPage>(page.print_ImgsPerPage);
    content.IsLandscape = page.print_IsLandscape;
    content.LocalPath = [store](const Img& img) { return store->GetLocalHDImgPathAsync(img, true); };
    return content;
}
} // namespace

std::shared_ptr<FrameworkElement> GalleryGridPage::ComposePage(int pageNumber, const PageDescription& pageDescription) {
    return GalleryPrintComposer::ComposePage(pageNumber, pageDescription, PrintContentOf(*this));
}

// The description is taken by value because currentPageDescription can be reset or replaced while
// this task is suspended.
GalleryGridPage::UiTask<std::shared_ptr<FrameworkElement>> GalleryGridPage::GeneratePage(int pageNumber,
                                                                                         PageDescription pageDescription) {
    std::shared_ptr<Canvas> page = co_await GalleryPrintComposer::GeneratePage(pageNumber, pageDescription, PrintContentOf(*this));
    co_return page;
}

Color GalleryGridPage::SetCaptionFontColor(const Img& img) const {
    // The colour depends on the orientation stored by the latest pagination, as well as on the
    // image and the chosen layout.
    return GalleryPrintComposer::CaptionColor(img, static_cast<ImgsPerPage>(print_ImgsPerPage), print_IsLandscape);
}

} // namespace TalWinRT
