/*
 * Drives printing from the gallery page through a scripted print dialog, from the menu click to
 * the PDF file. The fixture installs the dialog in PrintManager, and the tests choose its options
 * in advance, run a menu handler and compare what the dialog saw with what the page and the store
 * hold. The last two tests skip the dialog and raise the print document's events themselves,
 * because they need to step in between a request for a preview page and its completion.
 */
#include "GalleryActFixture.h"

#include "platform/imaging/PdfDocument.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>

namespace GalleryActTest {
namespace {

using namespace Platform::Xaml;

// The print dialog without a screen: picks the scripted options, asks for every preview
// page, and prints to a PDF file.
class RecordingPrintUI : public HeadlessPrintUI {
public:
    int runs = 0;
    std::vector<std::string> displayed;
    std::string title;
    // Records the task's options and title before the base class runs it, so they are seen as the
    // page offered them. The result of the base class is passed on unchanged.
    bool Run(PrintTask& task, QPrinter& printer) override {
        ++runs;
        displayed = task.Options.DisplayedOptions;
        title = task.Title;
        return HeadlessPrintUI::Run(task, printer);
    }
};

class GalleryPrintTest : public GalleryActFixture {
protected:
    void SetUp() override {
        // The base fixture comes up first and goes down last. The dialog is registered with
        // PrintManager through a static setter, so TearDown removes it before the rest is taken
        // apart.
        GalleryActFixture::SetUp();
        ui = std::make_shared<RecordingPrintUI>();
        ui->OutputPdf = output / "printout.pdf";
        PrintManager::SetPrintUI(ui);
    }
    void TearDown() override {
        PrintManager::SetPrintUI(nullptr);
        GalleryActFixture::TearDown();
    }
    // Saves the images, opens the gallery, and only then looks the images up by id, in the order
    // in which they were saved. The objects belong to the opened gallery, so the lookup can't be
    // done before Open().
    std::vector<std::shared_ptr<Img>> OpenWith(int saved) {
        std::vector<std::string> ids;
        for (int i = 0; i < saved; ++i) ids.push_back(AddSavedImg());
        Open();
        std::vector<std::shared_ptr<Img>> imgs;
        for (const auto& id : ids) imgs.push_back(ImgById(id));
        return imgs;
    }
    TestKit::TempDir output{"talvane-printout"};
    std::shared_ptr<RecordingPrintUI> ui;
};

// Five images at four per sheet make two pages, in the preview as well as in the PDF. The slider
// value 2 reaches the print options as the four-up layout, and the practice chosen in the dialog
// is written back to the page.
TEST_F(GalleryPrintTest, PrintingAllOpenImagesFourUpGivesTwoSheets) {
    const auto imgs = OpenWith(5);
    OpenAndSelect(imgs);
    page->StatusBarItemsPerPageSlider->Value(2);
    ui->Choices = {{"practice", "North Eye Care"}};
    Run(page->ImageActionsPrintAllMenuChoice_Click());

    EXPECT_EQ(ui->runs, 1);
    EXPECT_EQ(ui->title, "Talvane Doe, Jane");
    EXPECT_EQ(ui->displayed, (std::vector<std::string>{"imgsPerPage", StandardPrintTaskOptions::Orientation,
                                                        StandardPrintTaskOptions::Copies, "practice", "provider"}));
    EXPECT_EQ(ui->PreviewPages, 2);
    EXPECT_EQ(page->print_ImgsPerPage, 2);
    EXPECT_EQ(page->print_Practice, "North Eye Care");
    EXPECT_TRUE(page->print_IsLandscape);
    // The list of images to print outlives the task; only the composed pages and the page
    // description are given up.
    EXPECT_EQ(store->PrintImgs()->Size(), 5u);
    EXPECT_EQ(Platform::Imaging::PdfDocument::LoadFromFile(ui->OutputPdf).PageCount(), 2u);
    // The task is over: no page is kept for it.
    EXPECT_TRUE(page->pageCollection.empty());
    EXPECT_EQ(page->PrintingRoot()->ChildCount(), 0u);
    EXPECT_FALSE(page->currentPageDescription);
}

// Every printed page is headed with the open patient: another patient's image is printed
// under them only when the user says so, asked with both patients named.
TEST_F(GalleryPrintTest, AnotherPatientsImageIsPrintedUnderTheOpenOneOnlyWhenTheUserSaysSo) {
    using Answer = HeadlessDialogService::Answer;
    const Json smith = cloud.AddPatient(Json{{"lastname", "Smith"}, {"firstname", "John"}});
    const auto imgs = OpenWith(2);
    const auto other = AddOtherPatientsDirtyImg(smith, 1772600767000);
    OpenAndSelect({imgs[0], other, imgs[1]});
    const struct {
        const char* name;
        bool all;
        const char* answer;
        std::vector<std::shared_ptr<Img>> printed;
    } cases[] = {
        {"print all, No", true, "No", {imgs[0], imgs[1]}},
        {"print all, Yes", true, "Yes", {imgs[0], other, imgs[1]}},
        {"print the other's, No", false, "No", {}},
        {"print the other's, Yes", false, "Yes", {other}},
    };
    // The cases share one page, store and dialog service, so each notes the counts beforehand and
    // checks only the difference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int runs = ui->runs;
        const size_t before = dialogs->Shown().size();
        // The answer has to be queued before the click, since the question is asked while the
        // handler runs.
        dialogs->Script(Answer::Click(c.answer));
        if (c.all) {
            Run(page->ImageActionsPrintAllMenuChoice_Click());
        } else {
            // The single-image command takes its image from the selection, so the other patient's
            // image is selected directly.
            page->mSelectedImg = other;
            Run(page->ImageActionsPrintMenuChoice_Click());
        }
        ASSERT_EQ(dialogs->Shown().size(), before + 1);
        const auto asked = dialogs->Shown().back();
        EXPECT_EQ(asked.Title, "Images Of Another Patient");
        EXPECT_NE(asked.Content.find("1 image names John Smith, not Jane Doe. Print it under Jane Doe anyway?"),
                  std::string::npos)
            << asked.Content;
        const auto printed = store->PrintImgs()->Snapshot();
        // Compared as sets, so the order is not checked. The third case expects an empty list
        // right after a case that printed three images, which shows that the list is replaced and
        // not added to.
        EXPECT_EQ(std::set(printed.begin(), printed.end()), std::set(c.printed.begin(), c.printed.end()));
        // When nothing is left to print, the print dialog must not open at all.
        EXPECT_EQ(ui->runs, runs + (c.printed.empty() ? 0 : 1));
    }
}

TEST_F(GalleryPrintTest, APhotoLargerThanThePaperMarksThePhotoSizeWithOnePlaceholderPage) {
    App::aImgsPerPage = 0;
    const auto imgs = OpenWith(1);
    OpenAndSelect(imgs);
    ui->Choices = {{"photoSize", "ps8x10"}};
    // Cancel stays set for the second run too: the preview and the option errors are what matters
    // here, not the printed file.
    ui->Cancel = true;
    Run(page->ImageActionsPrintAllMenuChoice_Click());
    EXPECT_EQ(ui->PreviewPages, 1);
    EXPECT_EQ(ui->ErrorTexts, (std::map<std::string, std::string>{{"photoSize", "Photo doesn’t fit on the selected paper"}}));

    ui->Choices = {{"photoSize", "ps4x6"}};
    Run(page->ImageActionsPrintAllMenuChoice_Click());
    // A size that fits must clear the earlier message, otherwise the option would stay marked.
    EXPECT_TRUE(ui->ErrorTexts.empty());
}

// With no image selected the command shows a flyout and stops before the print list is filled or
// the dialog opened.
TEST_F(GalleryPrintTest, PrintingOneImageNeedsAnImageMenu) {
    OpenWith(1);
    page->mSelectedImg = nullptr;
    Run(page->ImageActionsPrintMenuChoice_Click());
    EXPECT_EQ(ui->runs, 0);
    EXPECT_TRUE(page->NoSelectionFlyout->IsOpen());
    EXPECT_TRUE(store->PrintImgs()->Empty());
}

TEST_F(GalleryPrintTest, OptionChangesRefreshThePreviewOnlyWhenTheLayoutOrANameChanges) {
    OpenWith(1);
    PrintTask task;
    page->PrintTaskSourceRequested(task);
    EXPECT_EQ(task.Options.Orientation, PrintOrientation::Landscape);
    auto document = page->printDocument;
    auto marker = std::make_shared<Canvas>();
    // Tells whether the last option change threw away preview page 1, then puts the marker back so
    // that the next case starts with a preview in place. An empty canvas is enough, as only its
    // presence is tested.
    auto refreshed = [&] {
        const bool dropped = document->PreviewPage(1) == nullptr;
        document->SetPreviewPage(1, marker);
        return dropped;
    };
    document->SetPreviewPage(1, marker);
    struct Case {
        const char *option, *value;
        bool refresh;
    };
    // The changes build on one another in a single task. A practice of only spaces leaves the
    // preview alone, whereas a real name or another layout, photo size or scaling drops it.
    for (const Case& c : {Case{"practice", "   ", false}, Case{"practice", "North Eye Care", true}, Case{"provider", "Dr. Vale", true},
                          Case{"provider", "", false}, Case{"imgsPerPage", "x16", true}, Case{"photoSize", "ps5x7", true},
                          Case{"scaling", "sCrop", true}}) {
        task.Options.SetValue(c.option, c.value);
        EXPECT_EQ(refreshed(), c.refresh) << c.option << "=" << c.value;
    }
    // The values reached the page whether or not the preview was refreshed. "x16" is stored as 4,
    // its position among the layouts and not its number of images.
    EXPECT_EQ(page->print_Practice, "North Eye Care");
    EXPECT_EQ(page->print_Provider, "");
    EXPECT_EQ(page->print_ImgsPerPage, 4);
    EXPECT_EQ(page->print_PhotoSize, PhotoSize::ps5x7);
    EXPECT_EQ(page->print_PhotoScale, Scaling::sCrop);
}

TEST_F(GalleryPrintTest, APreviewMadeForAnEarlierLayoutIsDropped) {
    const auto imgs = OpenWith(2);
    // Fills the print list by hand, because no menu command runs in this test.
    for (const auto& img : imgs) store->AddPrintImg(img);
    PrintTask task;
    page->PrintTaskSourceRequested(task);
    auto document = page->printDocument;
    document->Paginate.Raise(*document, task.Options);
    // The request only starts the page. It is still unfinished when the layout changes below, and
    // Settle() lets it end after the new pagination. Settling earlier would finish the page for
    // the old layout and miss the case.
    document->GetPreviewPage.Raise(*document, 1);
    // The user changes the layout while the page is being made.
    task.Options.SetValue("imgsPerPage", "x2");
    document->Paginate.Raise(*document, task.Options);
    Settle();
    // The late page must be neither shown nor cached, or the user would see the old layout in the
    // new preview.
    EXPECT_EQ(document->PreviewPage(1), nullptr);
    EXPECT_TRUE(page->pageCollection.empty());

    document->GetPreviewPage.Raise(*document, 1);
    Settle();
    const auto first = document->PreviewPage(1);
    ASSERT_NE(first, nullptr);
    document->GetPreviewPage.Raise(*document, 1);
    Settle();
    // The same object comes back on a second request, so the page was taken from the cache, and
    // the printing root still has one child and not two.
    EXPECT_EQ(document->PreviewPage(1), first);
    EXPECT_EQ(page->PrintingRoot()->ChildCount(), 1u);
    // Only the copies change: the layout is the same, the cache still goes.
    task.Options.SetValue(StandardPrintTaskOptions::Copies, "2");
    document->Paginate.Raise(*document, task.Options);
    EXPECT_TRUE(page->pageCollection.empty());
    EXPECT_EQ(page->PrintingRoot()->ChildCount(), 0u);
}

} // namespace
} // namespace GalleryActTest
