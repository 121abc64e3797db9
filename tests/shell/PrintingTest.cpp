/*
 * Prints through BasePage and PrintManager with a headless print dialog whose choices the tests
 * set, then opens the PDF with Poppler to check pages and colours. RegisterForPrinting makes a
 * page the one that answers a print request, and UnregisterForPrinting ends that, so a print must
 * fall between the two. ColourPage logs the callbacks it gets, which makes their order testable.
 * Other tests cover the file mode of the printed PDF, the life of a registration and the
 * comparison of page descriptions.
 */
#include "shell/GlobalHandlers.h"
#include "shell/printing/BasePage.h"

#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileModes.h"
#include "platform/xaml/Rectangle.h"
#include "platform/xaml/XamlTestKit.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <poppler/qt6/poppler-qt6.h>

#include <QColor>
#include <QImage>
#include <QPageSize>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace {

using namespace TalWinRT;
using namespace Platform::Xaml;

// Prints one page per colour: a sheet filled with it. "colours" picks how many.
class ColourPage : public BasePage {
public:
    // Without the name printingRoot the canvas is not found as the page's printing root, which the
    // test of a failing unregistration needs.
    explicit ColourPage(bool withRoot = true) {
        auto grid = std::make_shared<Canvas>();
        if (withRoot) grid->Name("printingRoot");
        Content(grid);
    }
    std::vector<std::string> log;

protected:
    void PrintTaskRequested(PrintManager&, PrintTaskRequest& e) override {
        // The document is handed over through a callback, so it is looked up when the task asks
        // for it and not when the task is created.
        auto& task = e.CreatePrintTask("Colours", [this] { return printDocumentSource; });
        task.Options.AddItemListOption("colours", "Pages");
        task.Options.AddItem("colours", "1", "One");
        task.Options.AddItem("colours", "2", "Two");
        task.Options.DisplayedOptions = {"Copies", "colours"};
        // This handler and the next hold a plain pointer to the page, so the page must outlive the
        // print task.
        task.Options.OptionChanged.Add([this](PrintTaskOptions& o, const std::string& id) {
            log.push_back("changed " + id + "=" + o.GetValue(id));
        });
        // Logged as the enum's number: 3 for Submitted and 1 for Canceled, as the tests below
        // expect.
        task.Completed.Add([this](PrintTask&, PrintTaskCompletion c) { log.push_back("completed " + std::to_string(int(c))); });
    }
    void CreatePrintPreviewPages(PrintDocument& d, PrintTaskOptions& e) override {
        // The option's value is its id, "1" or "2", not the label "One" or "Two", so it can be
        // read as a number.
        d.SetPreviewPageCount(std::stoi(e.GetValue("colours")));
        log.push_back("paginate " + std::to_string(d.PreviewPageCount()));
    }
    void GetPrintPreviewPage(PrintDocument& d, int pageNumber) override {
        auto page = Sheet(pageNumber, d);
        // Preview sheets are added to the printing root, so its child count tells how many
        // previews were made and whether unregistering removed them.
        PrintingRoot()->Append(page);
        d.SetPreviewPage(pageNumber, page);
        log.push_back("preview " + std::to_string(pageNumber));
    }
    void AddPrintPages(PrintDocument& d, PrintTaskOptions& e) override {
        // Makes new sheets instead of reusing those of the preview, which already sit in the
        // printing root.
        for (int i = 1; i <= std::stoi(e.GetValue("colours")); ++i) d.AddPage(Sheet(i, d));
        d.AddPagesComplete();
    }

private:
    // Page 1 is red and any other blue, so a swapped or repeated page shows in the PDF. No size is
    // set here.
    static std::shared_ptr<FrameworkElement> Sheet(int pageNumber, PrintDocument&) {
        auto sheet = std::make_shared<Rectangle>();
        sheet->Fill(SolidColorBrush(pageNumber == 1 ? Colors::Red : Colors::Blue));
        return sheet;
    }
};

class PrintingTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::TempDir folder;
    std::shared_ptr<HeadlessPrintUI> ui = std::make_shared<HeadlessPrintUI>();

    // The print UI is shared by the process, so it is installed for one test and removed again
    // after it.
    void SetUp() override { PrintManager::SetPrintUI(ui); }
    void TearDown() override { PrintManager::SetPrintUI(nullptr); }
};

TEST_F(PrintingTest, ATwoPagePrintReachesThePdfAndACancelledOneEndsCanceled) {
    ColourPage page;
    page.RegisterForPrinting();
    ui->Choices = {{"colours", "2"}};
    ui->OutputPdf = folder / "two.pdf";
    EXPECT_EQ(GlobalHandlers::GlobalTopAppBarImgPrint(), PrintTaskCompletion::Submitted);
    // The choice is applied first, so pagination already sees 2. Both previews come next, and the
    // completion is last.
    EXPECT_EQ(page.log, (std::vector<std::string>{"changed colours=2", "paginate 2", "preview 1", "preview 2", "completed 3"}));
    // Two previews and two printed pages were made, yet only the previews count here.
    EXPECT_EQ(page.PrintingRoot()->ChildCount(), 2u);

    const auto pdf = Poppler::Document::load(QString::fromStdString(ui->OutputPdf.string()));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->numPages(), 2);
    // At 36 dots per inch an A4 page is about 298 by 421 pixels, which is enough to read the
    // colour at its centre.
    const QImage shots[2] = {pdf->page(0)->renderToImage(36, 36), pdf->page(1)->renderToImage(36, 36)};
    shots[1].save(QString::fromStdString(XamlTest::OutputFile("print-page-2.png").string()));
    const QSizeF points = pdf->page(0)->pageSizeF();
    EXPECT_NEAR(points.width(), QPageSize(QPageSize::A4).sizePoints().width(), 2.0);
    // The PDF renderer's colour handling moves full red and blue by a step or two.
    const QColor first(shots[0].pixel(shots[0].width() / 2, shots[0].height() / 2));
    const QColor second(shots[1].pixel(shots[1].width() / 2, shots[1].height() / 2));
    EXPECT_TRUE(first.red() > 240 && first.green() < 16 && first.blue() < 16) << first.name().toStdString();
    EXPECT_TRUE(second.blue() > 240 && second.red() < 16 && second.green() < 16) << second.name().toStdString();

    page.log.clear();
    ui->Cancel = true;
    ui->Choices.clear();
    EXPECT_EQ(GlobalHandlers::GlobalTopAppBarImgPrint(), PrintTaskCompletion::Canceled);
    // Only the last entry is compared, so the test does not fix which callbacks run before a
    // cancelled print ends.
    EXPECT_EQ(page.log.back(), "completed 1");
    page.UnregisterForPrinting();
}

// Under a session umask of 022, with the process's own restricted as the program does at
// start, a PDF printed to a folder of the user's is the session's 0644, one printed into the
// data folder the owner's alone, and a file printed over keeps its mode.
TEST_F(PrintingTest, APrintedPdfGetsTheModeOfTheFolderItIsPrintedTo) {
    TestKit::ScopedDataRoot data;
    // umask returns the previous value, which is kept so that the process can be given it back at
    // the end. The call must come before the restriction, as 022 is to count as the session's own
    // value.
    const mode_t before = ::umask(022);
    Platform::Storage::FileModes::RestrictProcessUmask();
    const auto modeOf = [](const std::filesystem::path& p) {
        struct stat st {};
        // A file that cannot be examined gives 07777, which matches no expected mode, so a missing
        // PDF fails the check. The mask strips the file type from st_mode.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
    };
    const std::filesystem::path dataFolder = Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging";
    std::filesystem::create_directories(dataFolder);
    const std::filesystem::path kept = folder / "kept.pdf";
    // The old file gets mode 0640, which neither rule for a new file would give: 0666 under 022 is
    // 0644, and the owner's alone is 0600. Finding 0640 afterwards proves that the mode was kept.
    std::ofstream(kept) << "old";
    ::chmod(kept.c_str(), 0640);
    const struct {
        std::filesystem::path pdf;
        mode_t mode;
    } cases[] = {{folder / "user.pdf", 0644}, {dataFolder / "data.pdf", 0600}, {kept, 0640}};
    ColourPage page;
    page.RegisterForPrinting();
    ui->Choices = {{"colours", "1"}};
    for (const auto& c : cases) {
        ui->OutputPdf = c.pdf;
        EXPECT_EQ(GlobalHandlers::GlobalTopAppBarImgPrint(), PrintTaskCompletion::Submitted) << c.pdf;
        EXPECT_EQ(modeOf(c.pdf), c.mode) << c.pdf;
    }
    page.UnregisterForPrinting();
    // The umask belongs to the whole process, so it is put back in reverse order of the changes,
    // or later tests would create files with other modes.
    Platform::Storage::FileModes::RestoreSessionUmaskForTests();
    ::umask(before);
}

TEST_F(PrintingTest, RegistrationsComeAndGoAndEachHasItsOwnDocument) {
    ColourPage page;
    EXPECT_NO_THROW(page.UnregisterForPrinting()); // before any registration
    // With no page registered there is nobody to create a print task, which is reported as
    // Abandoned.
    EXPECT_EQ(PrintManager::ShowPrintUIAsync(), PrintTaskCompletion::Abandoned);

    page.RegisterForPrinting();
    // Kept to compare with the document of the second registration.
    const auto first = page.printDocument;
    ui->OutputPdf = folder / "one.pdf";
    EXPECT_EQ(PrintManager::ShowPrintUIAsync(), PrintTaskCompletion::Submitted);
    // No choice is set in this test, so the option keeps its starting value and one sheet is
    // previewed.
    EXPECT_EQ(page.PrintingRoot()->ChildCount(), 1u);
    page.UnregisterForPrinting();
    EXPECT_EQ(page.PrintingRoot()->ChildCount(), 0u);
    EXPECT_EQ(page.printDocument, first); // kept, not cleared
    EXPECT_EQ(PrintManager::ShowPrintUIAsync(), PrintTaskCompletion::Abandoned);

    page.RegisterForPrinting();
    EXPECT_NE(page.printDocument, first);
    EXPECT_EQ(PrintManager::ShowPrintUIAsync(), PrintTaskCompletion::Submitted);
    page.UnregisterForPrinting();

    // Nothing is printed while this page is registered, as its preview callback needs the root it
    // lacks.
    ColourPage rootless(false);
    rootless.RegisterForPrinting();
    // The missing root makes the call throw, but the page must already have stopped answering
    // print requests by then, as the next check shows.
    EXPECT_THROW(rootless.UnregisterForPrinting(), std::logic_error);
    EXPECT_EQ(PrintManager::ShowPrintUIAsync(), PrintTaskCompletion::Abandoned); // its events are gone
}

TEST_F(PrintingTest, PageDescriptionsCompareAllButTheMargin) {
    // Filled by position: margin, page size, viewable size, picture size, cell size, cropped flag.
    const PageDescription base{{10, 10}, {816, 1056}, {768, 1008}, {300, 200}, {384, 504}, false};
    struct Case {
        const char* what;
        std::function<void(PageDescription&)> change;
        bool equal;
    };
    // Each row changes one member of a copy. The page width differs by only 1e-9, so sizes must be
    // compared exactly, without a tolerance.
    const std::vector<Case> cases = {
        {"margin only", [](PageDescription& d) { d.Margin = {48, 0}; }, true},
        {"cropped", [](PageDescription& d) { d.IsContentCropped = true; }, false},
        {"page width", [](PageDescription& d) { d.PageSize.Width += 1e-9; }, false},
        {"viewable height", [](PageDescription& d) { d.ViewablePageSize.Height = 1007; }, false},
        {"picture width", [](PageDescription& d) { d.PictureViewSize.Width = 301; }, false},
        {"cell height", [](PageDescription& d) { d.CellSize.Height = 505; }, false},
    };
    for (const auto& c : cases) {
        PageDescription other = base;
        c.change(other);
        EXPECT_EQ(base == other, c.equal) << c.what;
    }
    // Fixes the enums' size and numbers, so inserting or reordering a value before one of these
    // fails here.
    EXPECT_EQ(sizeof(ImgsPerPage), 1u);
    EXPECT_EQ(static_cast<int>(ImgsPerPage::x16), 4);
    EXPECT_EQ(static_cast<int>(PhotoSize::ps8x10), 3);
    EXPECT_EQ(static_cast<int>(Scaling::sCrop), 1);
}

} // namespace
