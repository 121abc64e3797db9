#pragma once

#include <cstdint>
#include <optional>

namespace Platform::Imaging {

// The container a decoder found from the content (never from the file name).
enum class BitmapFormat { Unknown, Jpeg, Png, Bmp, Gif, Tiff };

enum class BitmapAlphaMode {
    Premultiplied,
    Straight,
    // Every alpha byte is 0xFF, whatever the source held.
    Ignore,
};

enum class ExifOrientationMode { IgnoreExifOrientation, RespectExifOrientation };

// Pixels are never colour managed; the mode exists so call sites say what they rely on.
enum class ColorManagementMode { DoNotColorManage };

enum class BitmapInterpolationMode { NearestNeighbor, Linear };

struct BitmapBounds {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

// Applied in this order: crop to Bounds, then scale to ScaledWidth x ScaledHeight.
struct BitmapTransform {
    std::optional<BitmapBounds> Bounds;
    uint32_t ScaledWidth = 0;  // 0: keep
    uint32_t ScaledHeight = 0; // 0: keep
    BitmapInterpolationMode InterpolationMode = BitmapInterpolationMode::Linear;
};

const char* ToString(BitmapFormat format);

} // namespace Platform::Imaging
