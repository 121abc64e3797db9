// The print dialog the user sees: its options, its preview and what Print hands on.
#include "platform/xaml/QtPrintDialog.h"

#include "platform/xaml/Rectangle.h"
#include "platform/xaml/SolidColorBrush.h"

#include "XamlTestKit.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <QComboBox>
#include <QLabel>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace Platform::Xaml;

// A task whose "colours" option says how many sheets there are: red, then blue. Preview
// pages come at once, or only when the test hands them over.
struct ColourTask {
    PrintTask task;
    std::vector<std::string> log;
    // When true, a requested page number goes into the deferred list and no sheet is handed over;
    // the test supplies it later through SetPreviewPage.
    bool deferPreview = false;
    std::vector<int> deferred;

    // The handlers added here keep a pointer to this object, so it must stay at its address,
    // neither copied nor moved, for as long as the task or its source may raise events.
    ColourTask() {
        task.Title = "Colours";
        task.Options.AddItemListOption("colours", "Pages");
        task.Options.AddItem("colours", "1", "One");
        task.Options.AddItem("colours", "2", "Two");
        task.Options.SetValue("colours", "2");
        task.Options.AddTextOption("practice", "Practice Name (Optional)");
        task.Options.DisplayedOptions = {"colours", StandardPrintTaskOptions::Orientation, StandardPrintTaskOptions::Copies,
                                         "practice"};
        task.Options.OptionChanged.Add([this](PrintTaskOptions& o, const std::string& id) {
            log.push_back("changed " + id + "=" + o.GetValue(id));
        });
        task.Source = std::make_shared<PrintDocument>();
        task.Source->Paginate.Add([this](PrintDocument& d, PrintTaskOptions& o) {
            // The option's value is the page count: "2" gives two pages and logs "paginate 2". A
            // value that is not a number would make stoi throw.
            d.SetPreviewPageCount(std::stoi(o.GetValue("colours")));
            log.push_back("paginate " + std::to_string(d.PreviewPageCount()));
        });
        task.Source->GetPreviewPage.Add([this](PrintDocument& d, int page) {
            log.push_back("preview " + std::to_string(page));
            if (deferPreview) {
                deferred.push_back(page);
            } else {
                d.SetPreviewPage(page, Sheet(page));
            }
        });
        // Printing takes its own path: it adds the sheets in order, then reports that they are
        // complete, and writes nothing to the log. With "2" it adds sheet 1, red, and sheet 2,
        // blue.
        task.Source->AddPages.Add([](PrintDocument& d, PrintTaskOptions& o) {
            for (int i = 1; i <= std::stoi(o.GetValue("colours")); ++i) d.AddPage(Sheet(i));
            d.AddPagesComplete();
        });
    }
    // The colour tells the sheets apart in a picture: page 1 is red, any other page blue.
    static std::shared_ptr<FrameworkElement> Sheet(int page) {
        auto sheet = std::make_shared<Rectangle>();
        sheet->Fill(SolidColorBrush(page == 1 ? Colors::Red : Colors::Blue));
        return sheet;
    }
};

// Samples the middle of the sheet, away from margins and edges; a 200 by 300 image is read at
// (100, 150). A null image has no such pixel, so check for one first when a page may not have
// arrived.
QColor Centre(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }

class QtPrintDialogTest : public ::testing::Test {
protected:
    // Declared first because the dialog's widgets need a running QApplication, and destroyed last
    // for the same reason.
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::TempDir folder;
    QPrinter printer{QPrinter::HighResolution};
};

TEST_F(QtPrintDialogTest, ThePreviewFollowsTheOptionsAndThePagesTheTaskHandsIn) {
    ColourTask colours;
    QtPrintDialog dialog(colours.task, printer);
    // Constructing the dialog is enough to paginate and to ask for the page shown. Page 2 is not
    // requested until it is turned to.
    EXPECT_EQ(colours.log, (std::vector<std::string>{"paginate 2", "preview 1"}));
    EXPECT_EQ(dialog.PreviewPageCount(), 2);
    EXPECT_EQ(dialog.ShownPage(), 1);
    EXPECT_EQ(Centre(dialog.PreviewImage()), QColor(Qt::red));
    EXPECT_LT(dialog.PreviewImage().width(), dialog.PreviewImage().height()) << "portrait";
    dialog.show();
    ASSERT_TRUE(dialog.grab().save(QString::fromStdString(XamlTest::OutputFile("print-dialog.png").string())));

    // The next sheet; the orientation, which paginates again on the wider sheet.
    dialog.ShowPage(2);
    EXPECT_EQ(Centre(dialog.PreviewImage()), QColor(Qt::blue));
    colours.log.clear();
    // The cast is unchecked, so it must match the kind of option: a combo box for a list, a line
    // edit for text, a spin box for the number of copies.
    auto* orientation = static_cast<QComboBox*>(dialog.OptionControl(StandardPrintTaskOptions::Orientation));
    orientation->setCurrentIndex(orientation->findData("Landscape"));
    EXPECT_EQ(colours.task.Options.Orientation, PrintOrientation::Landscape);
    EXPECT_GT(dialog.PreviewImage().width(), dialog.PreviewImage().height());
    // The order matters: the option changes first, then the pages are counted again, and the
    // preview is fetched last. Page 2 still exists after the turn to landscape, so it stays the
    // one shown.
    EXPECT_EQ(colours.log, (std::vector<std::string>{"changed PageOrientation=Landscape", "paginate 2", "preview 2"}));

    // Fewer pages: the shown page follows; a text option; the page's own invalidation.
    colours.log.clear();
    auto* pages = static_cast<QComboBox*>(dialog.OptionControl("colours"));
    // The item is found by its value, "1", not by its label, "One". The dialog was on page 2; with
    // one page left it falls back to page 1.
    pages->setCurrentIndex(pages->findData("1"));
    EXPECT_EQ(dialog.PreviewPageCount(), 1);
    EXPECT_EQ(dialog.ShownPage(), 1);
    auto* practice = static_cast<QLineEdit*>(dialog.OptionControl("practice"));
    practice->setText("Eye Care West");
    // Setting the text from code does not make Qt emit editingFinished, so the test emits it as
    // leaving the field would.
    emit practice->editingFinished();
    // Two invalidations in a row lead to a single pagination, which has run by the time
    // processEvents returns: the expected log ends with one "paginate 1" and "preview 1" for both.
    colours.task.Source->InvalidatePreview();
    colours.task.Source->InvalidatePreview();
    QCoreApplication::processEvents();
    EXPECT_EQ(colours.log, (std::vector<std::string>{"changed colours=1", "paginate 1", "preview 1",
                                                     "changed practice=Eye Care West", "paginate 1", "preview 1",
                                                     "paginate 1", "preview 1"}));
    EXPECT_EQ(dialog.OptionControl("photoSize"), nullptr) << "options not listed are not shown";
}

// The page marks an option's value as wrong while it paginates; the dialog shows the text
// under the option (or, for an option it does not display, under the preview) until the
// page clears it.
TEST_F(QtPrintDialogTest, AnOptionsErrorTextShowsAfterPaginationUntilThePageClearsIt) {
    ColourTask colours;
    // This option is added to the task but left out of DisplayedOptions, so it has no control of
    // its own and its error goes to the shared label.
    colours.task.Options.AddItemListOption("photoSize", "Photo Size");
    colours.task.Options.AddItem("photoSize", "small", "Small");
    // An error text can be set only for an option the task knows; an unknown id throws.
    EXPECT_THROW(colours.task.Options.SetErrorText("nowhere", "x"), std::invalid_argument);
    // This runs in addition to the handler ColourTask has added. An empty text clears an error, so
    // going from "2" to "1" clears both.
    colours.task.Source->Paginate.Add([](PrintDocument&, PrintTaskOptions& o) {
        const bool two = o.GetValue("colours") == "2";
        o.SetErrorText("colours", two ? "Two pages do not fit" : "");
        o.SetErrorText("photoSize", two ? "Photo doesn’t fit on the selected paper" : "");
    });
    QtPrintDialog dialog(colours.task, printer);
    dialog.resize(700, 560);
    // A child widget counts as visible only when its window is shown, so the isVisible checks
    // below need this call.
    dialog.show();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog.OptionError("colours"), nullptr);
    EXPECT_TRUE(dialog.OptionError("colours")->isVisible());
    EXPECT_EQ(dialog.OptionError("colours")->text(), QString("Two pages do not fit"));
    EXPECT_FALSE(dialog.OptionError("practice")->isVisible());
    EXPECT_TRUE(dialog.OtherOptionErrors()->isVisible());
    EXPECT_EQ(dialog.OtherOptionErrors()->text(), QString::fromUtf8("Photo doesn’t fit on the selected paper"));
    ASSERT_TRUE(dialog.grab().save(QString::fromStdString(XamlTest::OutputFile("print-dialog-errors.png").string())));

    auto* pages = static_cast<QComboBox*>(dialog.OptionControl("colours"));
    pages->setCurrentIndex(pages->findData("1"));
    // No events are processed in between: choosing "1" has paginated and hidden both labels by the
    // time setCurrentIndex returns.
    EXPECT_FALSE(dialog.OptionError("colours")->isVisible());
    EXPECT_FALSE(dialog.OtherOptionErrors()->isVisible());
    EXPECT_EQ(colours.task.Options.ErrorText("colours"), "");
}

TEST_F(QtPrintDialogTest, APreviewPageThatComesLaterIsDrawnWhenItComes) {
    ColourTask colours;
    // Set before the dialog is built, because its constructor already asks for page 1.
    colours.deferPreview = true;
    QtPrintDialog dialog(colours.task, printer);
    EXPECT_TRUE(dialog.PreviewImage().isNull());
    ASSERT_EQ(colours.deferred, std::vector<int>{1});
    colours.task.Source->SetPreviewPage(2, ColourTask::Sheet(2)); // not the page shown
    EXPECT_TRUE(dialog.PreviewImage().isNull());
    colours.task.Source->SetPreviewPage(1, ColourTask::Sheet(1));
    EXPECT_EQ(Centre(dialog.PreviewImage()), QColor(Qt::red));
}

TEST_F(QtPrintDialogTest, PrintSendsTheChosenPdfFileAndCancelEndsCanceled) {
    // Takes the place of a person at the print dialog: it builds the real one, fills in
    // destination, file and copies, then presses Print or rejects without ever running the dialog
    // modally. The return value tells PrintManager whether the dialog was accepted.
    struct ClickingUI : IPrintUI {
        std::filesystem::path pdf;
        bool cancel = false;
        bool Run(PrintTask& task, QPrinter& printer) override {
            QtPrintDialog dialog(task, printer);
            // findText gives -1 for a label that does not exist, and the box would then have
            // nothing selected.
            dialog.Destination()->setCurrentIndex(dialog.Destination()->findText("PDF file"));
            dialog.PdfFile()->setText(QString::fromStdString(pdf.string()));
            static_cast<QSpinBox*>(dialog.OptionControl(StandardPrintTaskOptions::Copies))->setValue(2);
            if (cancel) {
                dialog.reject();
            } else {
                dialog.PrintButton()->click();
            }
            return dialog.result() == QDialog::Accepted;
        }
    };
    auto ui = std::make_shared<ClickingUI>();
    ui->pdf = folder.Path() / "colours.pdf";
    PrintManager::SetPrintUI(ui);
    ColourTask colours;
    // The task made here has its own options but borrows the colour source, whose handlers read
    // "colours" as a number. That option must therefore exist here too, with "2" as its one item.
    const auto token = PrintManager::GetForCurrentView().PrintTaskRequested.Add([&](PrintManager&, PrintTaskRequest& request) {
        auto& task = request.CreatePrintTask("Colours", [&] { return colours.task.Source; });
        task.Options.AddItemListOption("colours", "Pages");
        task.Options.AddItem("colours", "2", "Two");
        task.Options.DisplayedOptions = {StandardPrintTaskOptions::Copies, "colours"};
    });
    EXPECT_EQ(PrintManager::ShowPrintUIAsync(), PrintTaskCompletion::Submitted);
    std::ifstream pdf(ui->pdf, std::ios::binary);
    // Starts as four zero bytes, so a missing or shorter file cannot match the PDF signature.
    std::string head(4, '\0');
    pdf.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF");

    ui->cancel = true;
    // The file from the first run has to go, or its presence would hide whether the canceled run
    // wrote one.
    std::filesystem::remove(ui->pdf);
    EXPECT_EQ(PrintManager::ShowPrintUIAsync(), PrintTaskCompletion::Canceled);
    EXPECT_FALSE(std::filesystem::exists(ui->pdf));
    // The handler refers to this test's locals, and the print manager is reached through static
    // calls, so both the handler and the UI are taken back before the test ends.
    PrintManager::GetForCurrentView().PrintTaskRequested.Remove(token);
    PrintManager::SetPrintUI(nullptr);
}

} // namespace
