#pragma once

#include "platform/imaging/BitmapTypes.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/SoftwareBitmap.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QImage;

namespace Platform::Imaging {

// Decodes JPEG, PNG, BMP, GIF (Qt) and TIFF (libtiff) from their content, whatever the
// file is called. Creating a decoder reads the header; pixels are decoded on request.
// Errors: ImagingException for data that is no supported bitmap or cannot be decoded,
// std::bad_alloc when the decoded frame does not fit in memory.
class BitmapDecoder {
public:
    static BitmapDecoder CreateFromFile(const std::filesystem::path& file);
    static BitmapDecoder CreateFromBytes(std::vector<uint8_t> bytes);
    // Accepts only content of the given format, like asking the platform for one decoder.
    static BitmapDecoder CreateFromFile(const std::filesystem::path& file, BitmapFormat required);
    static BitmapFormat DetectFormat(const std::vector<uint8_t>& bytes);

    BitmapDecoder(BitmapDecoder&&) noexcept;
    BitmapDecoder& operator=(BitmapDecoder&&) noexcept;
    ~BitmapDecoder();

    BitmapFormat DecoderFormat() const;
    uint32_t FrameCount() const;

    // Frame 0 as stored, and as shown once the EXIF/TIFF orientation is applied.
    uint32_t PixelWidth() const;
    uint32_t PixelHeight() const;
    uint32_t OrientedPixelWidth() const;
    uint32_t OrientedPixelHeight() const;
    // 96 when the file gives none.
    double DpiX() const;
    double DpiY() const;
    bool HasAlpha() const;
    const ImageProperties& Properties() const;

    // BGRA8 pixels of one frame; never colour managed. The bitmap carries its own size,
    // which follows the orientation mode.
    SoftwareBitmap GetPixelData(BitmapAlphaMode alphaMode, ExifOrientationMode orientation, uint32_t frameIndex = 0,
                                ColorManagementMode colorManagement = ColorManagementMode::DoNotColorManage) const;
    // The frame as the file means it to be seen: orientation applied, straight alpha when
    // the file has alpha, alpha ignored otherwise.
    SoftwareBitmap GetPixelData(uint32_t frameIndex = 0) const;
    // One frame as 3 bytes a pixel (R, G, B), alpha ignored, rows top to bottom, written
    // straight into the buffer that destination gives for the frame's width and height
    // (width x height x 3 bytes), with no bitmap of its own in between. False when
    // destination gives none.
    bool CopyRgbPixels(ExifOrientationMode orientation,
                       const std::function<uint8_t*(uint32_t width, uint32_t height)>& destination,
                       uint32_t frameIndex = 0) const;

    const std::vector<uint8_t>& SourceBytes() const;

private:
    struct Impl;
    explicit BitmapDecoder(std::unique_ptr<Impl> impl);
    QImage DecodeFrame(uint32_t frameIndex) const;
    // Frame 0 decoded straight to a smaller size (in stored orientation), in memory that
    // does not grow with the image: a JPEG by libjpeg's scaled decode, a PNG (not
    // interlaced) and an uncompressed BMP row by row and a TIFF strip by strip, each row
    // averaged into the smaller image. None for another format or kind, or when this decode
    // fails (the full decode reports it).
    std::optional<QImage> DecodeFrame0Scaled(uint32_t storedWidth, uint32_t storedHeight) const;
    std::unique_ptr<Impl> mImpl;

    friend class BitmapEncoder;
    friend class BitmapImage;
};

} // namespace Platform::Imaging
