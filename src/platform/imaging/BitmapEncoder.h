#pragma once

#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapTypes.h"
#include "platform/imaging/SoftwareBitmap.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Platform::Imaging {

// Writes bitmaps. Files are written whole to a temporary sibling and renamed over the
// destination, so a failure never leaves a half-written image behind.
class BitmapEncoder {
public:
    // PNG with the bitmap's resolution (pHYs).
    static std::vector<uint8_t> EncodePng(const SoftwareBitmap& bitmap);
    static void SavePng(const SoftwareBitmap& bitmap, const std::filesystem::path& destination);

    // JPEG (quality 90), PNG, BMP or TIFF; GIF cannot be written and throws ImagingException.
    static std::vector<uint8_t> Encode(const SoftwareBitmap& bitmap, BitmapFormat format);

    // Re-encodes frame 0 of source in the source's own format with the transform applied,
    // keeping its resolution. The pixels are written upright (orientation applied), since
    // the orientation tag does not travel into the new file. Bounds that leave no pixels or
    // reach outside the image throw ImagingException and leave the destination as it was.
    static void Transcode(const BitmapDecoder& source, const BitmapTransform& transform,
                          const std::filesystem::path& destination);
    // Transcode, and from the same decoded pixels a copy scaled (smoothly) to the size that
    // thumbnailSize gives for the transformed width and height, written in the same format to
    // thumbnail: the picture is decoded once for both. Both are encoded before either is
    // written, and flushed to disk together; a thumbnail that cannot be made leaves the
    // destination written and raises after. writeAs: the format both are written in instead
    // of the source's; applyOrientation false keeps the stored orientation;
    // destinationWritten: set once the destination is in place, for a caller that must know
    // whether a failure came after it.
    static void TranscodeWithThumbnail(const BitmapDecoder& source, const BitmapTransform& transform,
                                       const std::filesystem::path& destination,
                                       const std::function<std::pair<uint32_t, uint32_t>(uint32_t width, uint32_t height)>& thumbnailSize,
                                       const std::filesystem::path& thumbnail,
                                       std::optional<BitmapFormat> writeAs = std::nullopt, bool applyOrientation = true,
                                       bool* destinationWritten = nullptr);

    // Replaces the file's content in one step.
    static void WriteFileAtomically(const std::filesystem::path& destination, const std::vector<uint8_t>& bytes);
};

} // namespace Platform::Imaging
