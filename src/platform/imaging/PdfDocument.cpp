/*
 * Opens PDFs with poppler and renders their pages to bitmaps or PNG files. LoadFromFile hands on
 * only a document that is loaded and unlocked, so the other methods use it without checking again.
 * Counting and rendering take the lock in Impl, one caller at a time per document.
 */
#include "platform/imaging/PdfDocument.h"

#include "platform/imaging/BitmapEncoder.h"
#include "platform/imaging/ImagingException.h"
#include "platform/imaging/QtImageSupport.h"

#include <fmt/format.h>
#include <poppler-qt6.h>

#include <mutex>
#include <new>

namespace Platform::Imaging {

// Held by pointer, so a PdfDocument can move although a mutex cannot. A moved-from PdfDocument has
// no Impl and may only be assigned to or destroyed.
struct PdfDocument::Impl {
    std::unique_ptr<Poppler::Document> doc;
    // A poppler document is not safe for concurrent rendering.
    mutable std::mutex lock;
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

PdfDocument PdfDocument::LoadFromFile(const std::filesystem::path& file) {
    auto impl = std::make_unique<Impl>();
    impl->doc = Poppler::Document::load(QString::fromStdString(file.string()));
    if (!impl->doc) throw ImagingException(fmt::format("{} is no readable PDF", file.filename().string()));
    if (impl->doc->isLocked()) throw ImagingException(fmt::format("{} is protected by a password", file.filename().string()));
    impl->doc->setRenderHint(Poppler::Document::Antialiasing, true);
    impl->doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    return PdfDocument(std::move(impl));
}

uint32_t PdfDocument::PageCount() const {
    std::lock_guard guard(mImpl->lock);
    int n = mImpl->doc->numPages();
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

SoftwareBitmap PdfDocument::RenderPage(uint32_t pageIndex) const {
    std::lock_guard guard(mImpl->lock);
    // Asks poppler directly: PageCount() would lock the same non-recursive mutex again.
    int n = mImpl->doc->numPages();
    if (static_cast<int64_t>(pageIndex) >= n) throw ImagingException(fmt::format("page {} does not exist ({} pages)", pageIndex, n));
    std::unique_ptr<Poppler::Page> page = mImpl->doc->page(static_cast<int>(pageIndex));
    if (!page) throw ImagingException(fmt::format("page {} cannot be read", pageIndex));
    QImage img = page->renderToImage(RenderDpi, RenderDpi);
    if (img.isNull()) {
        QSizeF points = page->pageSizeF();
        // A null image does not tell why rendering failed, so a blank one of the same size is
        // tried: A4 at 595 x 842 points gives 793 x 1122 pixels. If that fails too, memory is the
        // reason reported.
        QSize pixels(static_cast<int>(points.width() * RenderDpi / 72.0), static_cast<int>(points.height() * RenderDpi / 72.0));
        if (!pixels.isEmpty() && QImage(pixels, QImage::Format_ARGB32).isNull()) throw std::bad_alloc();
        throw ImagingException(fmt::format("page {} cannot be rendered", pageIndex));
    }
    SoftwareBitmap bmp = QtImageSupport::ToSoftwareBitmap(img, BitmapAlphaMode::Ignore);
    bmp.SetDpi(RenderDpi, RenderDpi);
    return bmp;
}

void PdfDocument::RenderPageToPng(uint32_t pageIndex, const std::filesystem::path& destination) const {
    // The lock is released when RenderPage returns, so encoding does not hold up other renders.
    BitmapEncoder::SavePng(RenderPage(pageIndex), destination);
}

} // namespace Platform::Imaging
