#pragma once

#include <cstdint>
#include <functional>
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
    // The page's rows in order, as ReadPage gives them (RGBA, straight alpha, as stored), a
    // strip at a time, so that only one strip's pixels are held: for a scaled decode whose
    // memory does not grow with the page. row is called once for each row.
    void ReadPageRows(uint32_t index, const std::function<void(const uint8_t* rgba)>& row) const;

    // One page, 8 bits per sample, RGB or RGBA; compression is kept when it is one
    // libtiff can write losslessly, else LZW.
    static std::vector<uint8_t> EncodePage(const Page& page);

private:
    struct Impl;
    explicit TiffDocument(std::unique_ptr<Impl> impl);
    // Decodes the page's rows in bands (of one strip, or of the whole page when whole is set
    // or the page is tiled) into ABGR rasters as libtiff gives them, in stored row order.
    void ReadRows(uint32_t index, const Page& page,
                  const std::function<void(const uint32_t* raster, uint32_t rows)>& band, bool whole) const;
    std::unique_ptr<Impl> mImpl;
    uint32_t mPageCount = 0;
};

} // namespace Platform::Imaging
