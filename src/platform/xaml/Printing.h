#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/Window.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPrinter;

namespace Platform::Xaml {

enum class PrintTaskCompletion { Abandoned = 0, Canceled = 1, Failed = 2, Submitted = 3 };

// One sheet of the chosen paper, in device-independent pixels (96 a inch).
struct PrintPageDescription {
    Size PageSize;
    Rect ImageableRect;
    uint32_t DpiX = 96;
    uint32_t DpiY = 96;
};

// An option of the print dialog that the printing page adds: a list of items to choose from.
struct PrintItemListOption {
    std::string Id;
    std::string DisplayName;
    std::vector<std::pair<std::string, std::string>> Items; // id, display name
    std::string Value;                                      // the chosen item's id
};

// A free-text option of the print dialog that the printing page adds.
struct PrintTextOption {
    std::string Id;
    std::string DisplayName;
    std::string Value;
};

enum class PrintOrientation { Portrait = 0, Landscape = 1 };

// The ids of the dialog's own options, for DisplayedOptions and SetValue/GetValue: the
// orientation ("Portrait" or "Landscape") and the number of copies (1 to 999, as text).
namespace StandardPrintTaskOptions {
inline constexpr const char* Orientation = "PageOrientation";
inline constexpr const char* Copies = "Copies";
} // namespace StandardPrintTaskOptions

// The options of one print task: the ones shown (in order), the dialog's own and the page's.
class PrintTaskOptions {
public:
    std::vector<std::string> DisplayedOptions;
    PrintOrientation Orientation = PrintOrientation::Portrait;
    int NumberOfCopies = 1;

    PrintItemListOption& AddItemListOption(const std::string& id, const std::string& displayName);
    void AddItem(const std::string& optionId, const std::string& itemId, const std::string& displayName);
    PrintTextOption& AddTextOption(const std::string& id, const std::string& displayName);
    const PrintItemListOption* Find(const std::string& id) const;
    const PrintTextOption* FindText(const std::string& id) const;
    // Changes an option's value as the dialog does; raises OptionChanged when it changed.
    // An unknown option, an item the list lacks or a value the standard option cannot take
    // throws std::invalid_argument.
    void SetValue(const std::string& id, const std::string& value);
    std::string GetValue(const std::string& id) const;
    // What is wrong with an option's value, shown under it in the dialog; empty: nothing.
    // Stays until the page sets another. An unknown option throws std::invalid_argument.
    void SetErrorText(const std::string& id, const std::string& text);
    std::string ErrorText(const std::string& id) const;

    PrintPageDescription GetPageDescription(uint32_t jobPageNumber) const;

    EventSource<PrintTaskOptions&, const std::string&> OptionChanged;

private:
    friend class PrintManager;
    friend class QtPrintDialog;
    friend class HeadlessPrintUI;
    std::map<std::string, PrintItemListOption> mOptions;
    std::map<std::string, PrintTextOption> mTexts;
    std::map<std::string, std::string> mErrors;
    PrintPageDescription mPage;
};

// The sheet the printer's current paper and orientation give.
PrintPageDescription DescribePrinterPage(QPrinter& printer);
// Gives the printer the task's orientation and number of copies.
void ApplyPrintOptions(const PrintTaskOptions& options, QPrinter& printer);

class PrintDocument;

// One printing, made by the page in answer to the print manager's request.
class PrintTask {
public:
    std::string Title;
    PrintTaskOptions Options;
    std::shared_ptr<PrintDocument> Source;
    EventSource<PrintTask&, PrintTaskCompletion> Completed;
};

class PrintTaskRequest {
public:
    // The page's task; the source is asked for at once.
    PrintTask& CreatePrintTask(const std::string& title, const std::function<std::shared_ptr<PrintDocument>()>& source);
    PrintTask* Task() const { return mTask.get(); }

private:
    std::shared_ptr<PrintTask> mTask;
};

// The pages of a printing: the preview asks for a page count (Paginate) and single pages
// (GetPreviewPage, counting from 1); printing asks for every page (AddPages), which the
// page hands back with AddPage and ends with AddPagesComplete.
class PrintDocument : public std::enable_shared_from_this<PrintDocument> {
public:
    EventSource<PrintDocument&, PrintTaskOptions&> Paginate;
    EventSource<PrintDocument&, int> GetPreviewPage;
    EventSource<PrintDocument&, PrintTaskOptions&> AddPages;

    std::shared_ptr<PrintDocument> DocumentSource() { return shared_from_this(); }

    void SetPreviewPageCount(int count) { mPreviewCount = count; }
    int PreviewPageCount() const { return mPreviewCount; }
    void SetPreviewPage(int pageNumber, std::shared_ptr<FrameworkElement> page);
    std::shared_ptr<FrameworkElement> PreviewPage(int pageNumber) const;
    void AddPage(std::shared_ptr<FrameworkElement> page) { mPages.push_back(std::move(page)); }
    void AddPagesComplete() { mComplete = true; }
    // Drops the preview pages; the dialog paginates again.
    void InvalidatePreview();

private:
    friend class PrintManager;
    friend class QtPrintDialog;
    // What the dialog showing the preview does when a page comes or the preview goes.
    std::function<void(int pageNumber)> mPreviewSet;
    std::function<void()> mPreviewInvalidated;
    int mPreviewCount = 0;
    std::map<int, std::shared_ptr<FrameworkElement>> mPreview;
    std::vector<std::shared_ptr<FrameworkElement>> mPages;
    bool mComplete = false;
};

// The dialog between the user and a print task: shows the task's options and a preview,
// lets the user change them, and picks the printer. False: the user cancelled.
class IPrintUI {
public:
    virtual ~IPrintUI() = default;
    virtual bool Run(PrintTask& task, QPrinter& printer) = 0;
};

// A print dialog without a screen: sets the scripted option values, looks at the preview
// pages, and prints to a PDF file (or cancels).
class HeadlessPrintUI : public IPrintUI {
public:
    std::map<std::string, std::string> Choices;
    std::filesystem::path OutputPdf;
    bool Cancel = false;
    // The preview's page count, as the dialog last saw it.
    int PreviewPages = 0;
    // The options' error texts the dialog showed after the last pagination (none empty).
    std::map<std::string, std::string> ErrorTexts;

    bool Run(PrintTask& task, QPrinter& printer) override;
};

// The print dialog of the current view: ShowPrintUIAsync asks the registered page for its
// task, lets the print UI run, then renders every page the document adds onto the printer
// (fitted into its imageable area) and reports how the task ended.
class PrintManager {
public:
    static PrintManager& GetForCurrentView();

    EventSource<PrintManager&, PrintTaskRequest&> PrintTaskRequested;

    static PrintTaskCompletion ShowPrintUIAsync();
    // The dialog used; none: our Qt print dialog.
    static void SetPrintUI(std::shared_ptr<IPrintUI> ui);

private:
    PrintTaskCompletion Show();
};

} // namespace Platform::Xaml
