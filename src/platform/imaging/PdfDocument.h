#pragma once

#include "platform/imaging/SoftwareBitmap.h"

#include <filesystem>
#include <memory>

namespace Platform::Imaging {

// A PDF loaded through poppler. Pages render at 96 DPI, the size the platform gives a
// page in device-independent pixels.
class PdfDocument {
public:
    // Throws ImagingException for a file that is no PDF, is damaged or needs a password.
    static PdfDocument LoadFromFile(const std::filesystem::path& file);

    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    uint32_t PageCount() const;
    // White page background, alpha ignored.
    SoftwareBitmap RenderPage(uint32_t pageIndex) const;
    void RenderPageToPng(uint32_t pageIndex, const std::filesystem::path& destination) const;

    static constexpr double RenderDpi = 96.0;

private:
    struct Impl;
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

} // namespace Platform::Imaging
