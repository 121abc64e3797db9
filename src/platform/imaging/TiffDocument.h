#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform::Imaging {

// The pages of a TIFF held in memory, read through libtiff.
class TiffDocument {
public:
    struct Page {
        uint32_t Width = 0;
        uint32_t Height = 0;
        // Red, green, blue, alpha (unassociated), rows as stored; no orientation applied.
        std::vector<uint8_t> Rgba;
        bool HasAlpha = false;
        double DpiX = 96.0;
        double DpiY = 96.0;
        uint16_t Orientation = 1;
        uint16_t Compression = 1;
    };

    // Throws ImagingException when the bytes are no TIFF libtiff can open.
    static TiffDocument FromBytes(std::vector<uint8_t> bytes);
    static bool LooksLikeTiff(const std::vector<uint8_t>& bytes);

    TiffDocument(TiffDocument&&) noexcept;
    TiffDocument& operator=(TiffDocument&&) noexcept;
    ~TiffDocument();

    uint32_t PageCount() const { return mPageCount; }
    // Throws ImagingException for a page out of range or undecodable, std::bad_alloc when
    // the raster does not fit in memory.
    Page ReadPage(uint32_t index) const;
    // Size and resolution of a page without decoding its pixels.
    Page ReadPageHeader(uint32_t index) const;

    // One page, 8 bits per sample, RGB or RGBA; compression is kept when it is one
    // libtiff can write losslessly, else LZW.
    static std::vector<uint8_t> EncodePage(const Page& page);

private:
    struct Impl;
    explicit TiffDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
    uint32_t mPageCount = 0;
};

} // namespace Platform::Imaging
