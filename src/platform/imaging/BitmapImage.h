#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include <QImage>

namespace Platform::Storage {
class RandomAccessStream;
}

namespace Platform::Imaging {

class BitmapDecoder;

// A bitmap for display: decoded once from a stream at its decode width (the height follows
// the aspect ratio, orientation applied), never at full size when a width is set. Empty
// (pixel size 0) until a source has been set. Thread-safe.
class BitmapImage {
public:
    BitmapImage() = default;
    BitmapImage(const BitmapImage&) = delete;
    BitmapImage& operator=(const BitmapImage&) = delete;

    // 0: the stored width.
    int32_t DecodePixelWidth() const;
    void DecodePixelWidth(int32_t width);

    // Reads the stream from its start and decodes it. ImagingException for data that is no
    // image, std::bad_alloc when the pixels do not fit in memory; the bitmap is unchanged then.
    void SetSourceAsync(Storage::RandomAccessStream& stream);
    void SetSource(std::span<const uint8_t> bytes);

    uint32_t PixelWidth() const;
    uint32_t PixelHeight() const;
    // The decoded pixels (shared, not copied).
    QImage Image() const;

    // The stored size of a bitmap file's first frame, read from its header; nothing when the
    // file is no bitmap.
    static std::optional<std::pair<uint32_t, uint32_t>> StoredSizeOfFile(const std::filesystem::path& file);

    // Runs before every decode; a test throws from it to stand for a failing decoder.
    static void SetDecodeHookForTesting(std::function<void()> hook);

private:
    void Decode(std::vector<uint8_t> bytes);
    static std::optional<QImage> DecodeScaled(const BitmapDecoder& decoder, int decodeWidth);

    mutable std::mutex mLock;
    int32_t mDecodePixelWidth = 0;
    QImage mImage;
};

} // namespace Platform::Imaging
