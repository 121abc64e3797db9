/*
 * Runs a print job from request to finished output. Show raises PrintTaskRequested to obtain a
 * task, lets an IPrintUI settle its options, asks the document for its pages through AddPages and
 * paints them one by one on the QPrinter. PrintTaskOptions takes the choices as strings and checks
 * them on each set, while PrintDocument collects preview and final pages. The printer is described
 * once before the UI runs and again after it, because the choices may change the page.
 */
#include "platform/xaml/Printing.h"

#include "platform/storage/FileModes.h"
#include "platform/xaml/QtPrintDialog.h"

#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QWidget>

#include <charconv>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace Platform::Xaml {

namespace {

// Guards gPrintUI, which is null while the built-in dialog is in use.
std::mutex gUiMutex;
std::shared_ptr<IPrintUI> gPrintUI;

class QtPrintUI : public IPrintUI {
public:
    bool Run(PrintTask& task, QPrinter& printer) override {
        QtPrintDialog dialog(task, printer);
        return dialog.exec() == QDialog::Accepted;
    }
};

void Render(FrameworkElement& page, QPainter& painter, const PrintPageDescription& description, QPrinter& printer) {
    QWidget* widget = page.Widget();
    const QSize size(static_cast<int>(description.PageSize.Width), static_cast<int>(description.PageSize.Height));
    // Sized before UpdateLayout, so that the layout works with the sheet's size.
    widget->resize(size);
    page.UpdateLayout();
    // At 1200 dpi the scale is 12.5, so an ImageableRect.X of 24 shifts the page 300 device pixels
    // left, and what was laid out at 24 lands on the printer's 0. The shift comes before the scale
    // because it is already in device pixels.
    const double scale = printer.resolution() / 96.0;
    painter.save();
    // The printer's origin is the imageable area's corner; the page was laid out from the sheet's.
    painter.translate(-description.ImageableRect.X * scale, -description.ImageableRect.Y * scale);
    painter.scale(scale, scale);
    // With DrawChildren alone, the widget's own window background is left out of the print.
    widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.restore();
}

} // namespace

PrintPageDescription DescribePrinterPage(QPrinter& printer) {
    const QPageLayout layout = printer.pageLayout();
    const QRectF full = layout.fullRectPoints();
    const QRectF paint = layout.paintRectPoints();
    // Points are 1/72 inch; the pages lay out in 1/96 inch.
    const double k = 96.0 / 72.0;
    PrintPageDescription page;
    // A Letter sheet of 612 by 792 points becomes 816 by 1056 units.
    page.PageSize = {full.width() * k, full.height() * k};
    page.ImageableRect = {paint.x() * k, paint.y() * k, paint.width() * k, paint.height() * k};
    page.DpiX = static_cast<uint32_t>(printer.resolution());
    page.DpiY = page.DpiX;
    return page;
}

void ApplyPrintOptions(const PrintTaskOptions& options, QPrinter& printer) {
    printer.setPageOrientation(options.Orientation == PrintOrientation::Landscape ? QPageLayout::Landscape
                                                                                  : QPageLayout::Portrait);
    printer.setCopyCount(options.NumberOfCopies);
}

PrintItemListOption& PrintTaskOptions::AddItemListOption(const std::string& id, const std::string& displayName) {
    // An id already present keeps its items and value and just gets the new name.
    auto& option = mOptions[id];
    option.Id = id;
    option.DisplayName = displayName;
    return option;
}

void PrintTaskOptions::AddItem(const std::string& optionId, const std::string& itemId, const std::string& displayName) {
    auto it = mOptions.find(optionId);
    if (it == mOptions.end()) throw std::invalid_argument("No print option \"" + optionId + "\".");
    it->second.Items.emplace_back(itemId, displayName);
    // The first item added becomes the default; later ones leave the value alone.
    if (it->second.Value.empty()) it->second.Value = itemId;
}

PrintTextOption& PrintTaskOptions::AddTextOption(const std::string& id, const std::string& displayName) {
    auto& option = mTexts[id];
    option.Id = id;
    option.DisplayName = displayName;
    return option;
}

const PrintTextOption* PrintTaskOptions::FindText(const std::string& id) const {
    const auto it = mTexts.find(id);
    return it == mTexts.end() ? nullptr : &it->second;
}

const PrintItemListOption* PrintTaskOptions::Find(const std::string& id) const {
    const auto it = mOptions.find(id);
    return it == mOptions.end() ? nullptr : &it->second;
}

// Standard ids are tried first, then text options, then lists, so a text option hides a list with
// the same id. A value equal to the present one returns without raising OptionChanged; an unknown
// id or a value that does not fit throws before anything changes.
void PrintTaskOptions::SetValue(const std::string& id, const std::string& value) {
    if (id == StandardPrintTaskOptions::Orientation) {
        if (value != "Portrait" && value != "Landscape") throw std::invalid_argument("No page orientation \"" + value + "\".");
        const auto orientation = value == "Landscape" ? PrintOrientation::Landscape : PrintOrientation::Portrait;
        if (orientation == Orientation) return;
        Orientation = orientation;
        OptionChanged.Raise(*this, id);
        return;
    }
    if (id == StandardPrintTaskOptions::Copies) {
        int copies = 0;
        // The whole string must be a number: "12a" stops at the a and is refused, as are "0" and
        // "1000".
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), copies);
        if (ec != std::errc() || end != value.data() + value.size() || copies < 1 || copies > 999) {
            throw std::invalid_argument("\"" + value + "\" is no number of copies.");
        }
        if (copies == NumberOfCopies) return;
        NumberOfCopies = copies;
        OptionChanged.Raise(*this, id);
        return;
    }
    if (const auto text = mTexts.find(id); text != mTexts.end()) {
        if (text->second.Value == value) return;
        text->second.Value = value;
        OptionChanged.Raise(*this, id);
        return;
    }
    auto it = mOptions.find(id);
    if (it == mOptions.end()) throw std::invalid_argument("No print option \"" + id + "\".");
    bool known = false;
    // Items are matched by id, not by display name.
    for (const auto& item : it->second.Items) known = known || item.first == value;
    if (!known) throw std::invalid_argument("The print option \"" + id + "\" has no item \"" + value + "\".");
    if (it->second.Value == value) return;
    it->second.Value = value;
    OptionChanged.Raise(*this, id);
}

std::string PrintTaskOptions::GetValue(const std::string& id) const {
    if (id == StandardPrintTaskOptions::Orientation) return Orientation == PrintOrientation::Landscape ? "Landscape" : "Portrait";
    if (id == StandardPrintTaskOptions::Copies) return std::to_string(NumberOfCopies);
    if (const auto* text = FindText(id)) return text->Value;
    const auto* option = Find(id);
    // An unknown id reads as an empty string, whereas SetValue throws for it.
    return option ? option->Value : std::string();
}

void PrintTaskOptions::SetErrorText(const std::string& id, const std::string& text) {
    const bool standard = id == StandardPrintTaskOptions::Orientation || id == StandardPrintTaskOptions::Copies;
    if (!standard && !Find(id) && !FindText(id)) throw std::invalid_argument("No print option \"" + id + "\".");
    if (text.empty()) {
        mErrors.erase(id);
    } else {
        mErrors[id] = text;
    }
}

std::string PrintTaskOptions::ErrorText(const std::string& id) const {
    const auto it = mErrors.find(id);
    return it == mErrors.end() ? std::string() : it->second;
}

// The page number is ignored: one description, set by Show, serves all pages.
PrintPageDescription PrintTaskOptions::GetPageDescription(uint32_t) const { return mPage; }

PrintTask& PrintTaskRequest::CreatePrintTask(const std::string& title,
                                             const std::function<std::shared_ptr<PrintDocument>()>& source) {
    // A second call replaces the first task. Without a source the task has no document, and Show
    // ends it as Failed if the UI accepts.
    mTask = std::make_shared<PrintTask>();
    mTask->Title = title;
    mTask->Source = source ? source() : nullptr;
    return *mTask;
}

void PrintDocument::SetPreviewPage(int pageNumber, std::shared_ptr<FrameworkElement> page) {
    // Stored before the callback, so PreviewPage already returns it there.
    mPreview[pageNumber] = std::move(page);
    if (mPreviewSet) mPreviewSet(pageNumber);
}

void PrintDocument::InvalidatePreview() {
    mPreview.clear();
    if (mPreviewInvalidated) mPreviewInvalidated();
}

std::shared_ptr<FrameworkElement> PrintDocument::PreviewPage(int pageNumber) const {
    const auto it = mPreview.find(pageNumber);
    return it == mPreview.end() ? nullptr : it->second;
}

bool HeadlessPrintUI::Run(PrintTask& task, QPrinter& printer) {
    // Set before Paginate so that its handlers see the choices. A value SetValue refuses throws
    // out of Run, and Show reports Failed.
    for (const auto& [id, value] : Choices) task.Options.SetValue(id, value);
    if (task.Source) {
        task.Source->Paginate.Raise(*task.Source, task.Options);
        PreviewPages = task.Source->PreviewPageCount();
        // Copied after Paginate, whose handlers may have set or cleared errors.
        ErrorTexts = task.Options.mErrors;
        for (int page = 1; page <= PreviewPages; ++page) task.Source->GetPreviewPage.Raise(*task.Source, page);
    }
    // Checked after the preview, so a cancelled run with a document still fills PreviewPages and
    // ErrorTexts.
    if (Cancel) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(OutputPdf.string()));
    return true;
}

PrintManager& PrintManager::GetForCurrentView() {
    static PrintManager manager;
    return manager;
}

void PrintManager::SetPrintUI(std::shared_ptr<IPrintUI> ui) {
    // A null ui brings back the built-in dialog at the next Show.
    std::lock_guard lock(gUiMutex);
    gPrintUI = std::move(ui);
}

PrintTaskCompletion PrintManager::ShowPrintUIAsync() { return GetForCurrentView().Show(); }

PrintTaskCompletion PrintManager::Show() {
    PrintTaskRequest request;
    PrintTaskRequested.Raise(*this, request);
    // The request holds the task, so it has to outlive each use of this pointer.
    PrintTask* task = request.Task();
    // No page registered for printing: nothing to print.
    if (!task) return PrintTaskCompletion::Abandoned;
    std::shared_ptr<IPrintUI> ui;
    {
        std::lock_guard lock(gUiMutex);
        // Copied under the lock and used outside it, so SetPrintUI can be called during Run
        // without waiting or destroying the UI in use.
        ui = gPrintUI;
    }
    if (!ui) ui = std::make_shared<QtPrintUI>();
    QPrinter printer(QPrinter::HighResolution);
    ApplyPrintOptions(task->Options, printer);
    task->Options.mPage = DescribePrinterPage(printer);
    PrintTaskCompletion outcome = PrintTaskCompletion::Submitted;
    try {
        if (!ui->Run(*task, printer)) {
            outcome = PrintTaskCompletion::Canceled;
        } else if (!task->Source) {
            outcome = PrintTaskCompletion::Failed;
        } else {
            // The UI may have changed orientation or copies; landscape swaps the page's width and
            // height, so the description is read again before pages are made.
            ApplyPrintOptions(task->Options, printer);
            task->Options.mPage = DescribePrinterPage(printer);
            auto& document = *task->Source;
            // Pages left from an earlier run must not print again. By the time AddPages returns,
            // the list has to be filled and marked complete, or the task fails.
            document.mPages.clear();
            document.mComplete = false;
            document.AddPages.Raise(document, task->Options);
            if (!document.mComplete || document.mPages.empty()) {
                outcome = PrintTaskCompletion::Failed;
            } else {
                // Qt writes the PDF under the process's private umask; a new file in a folder
                // the user chose gets the session's mode, as the exports' files do, and one in
                // the data folder stays private. A file printed over keeps its own mode.
                const bool toPdf = printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty();
                const std::filesystem::path pdf = toPdf ? std::filesystem::path(QFile::encodeName(printer.outputFileName()).toStdString())
                                                        : std::filesystem::path();
                std::error_code ec;
                // Has to be asked before begin, which creates the file.
                const bool newPdf = toPdf && !std::filesystem::exists(pdf, ec);
                QPainter painter;
                if (!painter.begin(&printer)) throw std::runtime_error("The printer cannot be opened.");
                for (size_t i = 0; i < document.mPages.size(); ++i) {
                    // begin already opens the first page, so three pages need two breaks.
                    if (i > 0) printer.newPage();
                    Render(*document.mPages[i], painter, task->Options.mPage, printer);
                }
                painter.end();
                if (newPdf) Platform::Storage::FileModes::ApplyNewFileMode(pdf);
            }
        }
    } catch (...) {
        // Whatever the UI, the handlers or the painting throw ends here, so Completed is still
        // raised.
        outcome = PrintTaskCompletion::Failed;
    }
    task->Completed.Raise(*task, outcome);
    return outcome;
}

} // namespace Platform::Xaml
