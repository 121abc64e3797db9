/*
 * Loads the notice's layout and, when sizes are given, shapes it into the paper with its printable
 * area centred on it.
 */
#include "pages/printpreview/PrintPreviewUnavailable.h"

#include "pages/common/PageResources.h"
#include "platform/xaml/LayoutLoader.h"


#include <algorithm>

namespace TalWinRT {

using namespace Platform::Xaml;

PrintPreviewUnavailable::PrintPreviewUnavailable() {
    LayoutTable table;
    table.Fields["page"] = LayoutTable::Field(page);
    table.Fields["printablePage"] = LayoutTable::Field(printablePage);
    table.Fields["content"] = LayoutTable::Field(content);
    table.Fields["border"] = LayoutTable::Field(border);
    table.Fields["text"] = LayoutTable::Field(text);
    Content(LayoutLoader::Load(PageResources::LayoutPath("PrintPreviewUnavailable.xml"), table));
}

// The delegated constructor runs first, so page and printablePage are already filled from the
// layout when they are sized here.
PrintPreviewUnavailable::PrintPreviewUnavailable(Size paperSize, Size printableSize) : PrintPreviewUnavailable() {
    page->Width(paperSize.Width);
    page->Height(paperSize.Height);
    printablePage->Width(printableSize.Width);
    printablePage->Height(printableSize.Height);
    // The printable area sits centred on the paper, as printers' margins mostly are.
    const double left = std::max(0.0, (paperSize.Width - printableSize.Width) / 2);
    // A paper height of 1056 with 1008 printable gives 24 above and below; a printable area larger
    // than the paper gives 0.
    const double top = std::max(0.0, (paperSize.Height - printableSize.Height) / 2);
    printablePage->Margin(Thickness{left, top, left, top});
}

} // namespace TalWinRT
