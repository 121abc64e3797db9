/*
 * Ties a page's four print callbacks to a new print document and to the view's print manager, and
 * unties them again. The four event tokens are kept together in mTokens, which holds a value only
 * while the handlers are attached; a repeated registration and the unregistration both remove
 * through them. The handlers capture the bare page pointer and forward to the virtual methods that
 * a derived page supplies.
 */
#include "shell/printing/BasePage.h"

#include <stdexcept>

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {
bool Same(const Size& a, const Size& b) { return a.Width == b.Width && a.Height == b.Height; }
} // namespace

bool PageDescription::operator==(const PageDescription& other) const {
    return Same(PageSize, other.PageSize) && Same(ViewablePageSize, other.ViewablePageSize) &&
           Same(PictureViewSize, other.PictureViewSize) && IsContentCropped == other.IsContentCropped &&
           Same(CellSize, other.CellSize);
}

BasePage::~BasePage() {
    // The print manager is the view's, not the page's, so a handler left on it would call through
    // a dangling pointer. After UnregisterForPrinting there are no tokens and nothing is removed
    // here.
    if (mTokens) PrintManager::GetForCurrentView().PrintTaskRequested.Remove(mTokens->taskRequested);
}

void BasePage::RegisterForPrinting() {
    // A second registration drops the first: the view must not ask two documents.
    if (mTokens && printDocument) {
        printDocument->Paginate.Remove(mTokens->paginate);
        printDocument->GetPreviewPage.Remove(mTokens->preview);
        printDocument->AddPages.Remove(mTokens->addPages);
        PrintManager::GetForCurrentView().PrintTaskRequested.Remove(mTokens->taskRequested);
    }
    printDocument = std::make_shared<PrintDocument>();
    printDocumentSource = printDocument->DocumentSource();
    Tokens tokens;
    tokens.paginate = printDocument->Paginate.Add([this](PrintDocument& d, PrintTaskOptions& e) { CreatePrintPreviewPages(d, e); });
    tokens.preview = printDocument->GetPreviewPage.Add([this](PrintDocument& d, int page) { GetPrintPreviewPage(d, page); });
    tokens.addPages = printDocument->AddPages.Add([this](PrintDocument& d, PrintTaskOptions& e) { AddPrintPages(d, e); });
    tokens.taskRequested = PrintManager::GetForCurrentView().PrintTaskRequested.Add(
        [this](PrintManager& m, PrintTaskRequest& e) { PrintTaskRequested(m, e); });
    mTokens = tokens;
}

void BasePage::UnregisterForPrinting() {
    if (!printDocument) return;
    // printDocument stays set after unregistering, so a second call gets this far, skips the
    // removal and only clears the canvas again.
    if (mTokens) {
        printDocument->Paginate.Remove(mTokens->paginate);
        printDocument->GetPreviewPage.Remove(mTokens->preview);
        printDocument->AddPages.Remove(mTokens->addPages);
        PrintManager::GetForCurrentView().PrintTaskRequested.Remove(mTokens->taskRequested);
        // Reset before the canvas check: when that throws, the destructor must not find tokens
        // that were already removed.
        mTokens.reset();
    }
    Canvas* root = PrintingRoot();
    if (!root) throw std::logic_error("The page has no canvas named \"printingRoot\".");
    root->Clear();
}

// The cast gives null both when no element has the name and when the element found is not a
// Canvas.
Canvas* BasePage::PrintingRoot() { return dynamic_cast<Canvas*>(FindName("printingRoot")); }

} // namespace TalWinRT
