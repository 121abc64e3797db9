#pragma once

#include "platform/runtime/Guid.h"
#include "platform/storage/StorageFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Platform::Imaging {
class BitmapImage;
}

namespace TalWinRT {

class Img;

// Brings an image's files into the local image cache ("imginbox") and turns them into the
// bitmaps the pages show; makes, finds and renews the PNG renditions of PDF, TIFF and DICOM
// images; fetches OCT frame sets ahead of time.
//
// Make a fresh loader for each use: it copies the application's folders when it is made,
// so start-up must have set them first. The operations block on storage, the network or
// the user (a dialog): never call them on the UI thread. Nothing is locked except the
// process-wide set of frame names being prefetched.
class ImgLoadMgr {
public:
    ImgLoadMgr();

    // The application's folders at construction. Only the cache and the installation folder
    // (for the placeholder image) are used.
    std::optional<std::filesystem::path> aUnsavedFolder;
    std::optional<std::filesystem::path> aUploadingFolder;
    std::optional<std::filesystem::path> aImgInboxFolder;
    std::optional<std::filesystem::path> aWorkingFolder;
    std::optional<std::filesystem::path> aAppFolder;

    static constexpr int32_t ThumbnailDecodePixelWidth = 160;
    static constexpr int32_t HdDecodePixelWidth = 1024;
    static constexpr const char* PlaceholderAssetName = "Assets/PlaceholderImage.png";
    // The most of an image download that is read: the bound of a received DICOM instance,
    // the largest image the system takes in. Tests set it small.
    static std::atomic<std::uint64_t> MaxDownloadBytes;

    // ---- Bitmaps and cache files

    // Puts the thumbnail (getThumbnail) or HD bitmap of img on it, with the URL it came
    // from. Offline without the file cached: one connection dialog, img unchanged. A file
    // that cannot be decoded gives an empty bitmap and one "Image" error-log entry. Running
    // out of memory leaves img as it was and raises std::bad_alloc.
    void LoadBitmapWithDecryptionAndCacheingAsync(Img& img, bool getThumbnail);

    // The cache file of a URL: the one already cached (never fetched again), else the
    // download. Nothing for a blank URL or name, offline, or on a failed download.
    std::optional<Platform::Storage::StorageFile> EnsureLocalCacheFileAsync(const std::optional<std::string>& imgUrl,
                                                                            bool allowConnectionDialog);
    // The cache file of that name (ignoring case), or nothing.
    std::optional<Platform::Storage::StorageFile> TryGetCachedImageFileAsync(const std::string& imgFileName);
    // Fetches imgUrl into the cache under imgFileName, replacing a file of that name. The
    // file appears only once the whole body has arrived; any failure gives nothing and
    // leaves no new file. An address outside the rule of the cloud's own (https, or http to
    // this computer's loopback) is not fetched, and a body past MaxDownloadBytes is a failure.
    std::optional<Platform::Storage::StorageFile> DownloadFromCloud(const std::string& imgUrl,
                                                                    const std::string& imgFileName,
                                                                    bool allowConnectionDialog);

    // The cache file name of a URL: its last segment without the query, reduced to a safe
    // base name; empty when the URL names no file ("", "..", a trailing "/").
    static std::string CacheFileNameOf(const std::optional<std::string>& url);

    // Sets img's HD source pixel size from the file's first frame; failures leave it as it was.
    void PopulateHdSourcePixelDimensionsAsync(Img* img, const std::optional<Platform::Storage::StorageFile>& bitmapSourceFile);
    // Decodes the file into bmp (at bmp's decode width) and returns bmp. Failures raise.
    std::shared_ptr<Platform::Imaging::BitmapImage> SetBitmapStreamSource(
        std::shared_ptr<Platform::Imaging::BitmapImage> bmp, const Platform::Storage::StorageFile& sourceFile);
    // Stored (width, height) of the file's first frame, or nothing.
    std::optional<std::pair<uint32_t, uint32_t>> TryGetBitmapDimensionsAsync(const Platform::Storage::StorageFile& sourceFile);

    // ---- PNG renditions ("<id>.PNG" in the cache)

    // The rendition to show for a PDF or DICOM image: the cached one while good, else a new
    // one, else the cloud's (img.ImgUrl). A placeholder only when nothing better exists.
    // Raises std::runtime_error("Unable to create PNG when loading file") when there is none.
    Platform::Storage::StorageFile GetPngVersion(const std::optional<Platform::Storage::StorageFile>& sourceFile,
                                                 const Img& img);
    // Writes the rendition of a ".TIF", ".PDF" or ".DCM" source (first page, middle frame)
    // in one step; nothing for another type or on failure (logged), and then no new file.
    std::optional<Platform::Storage::StorageFile> CreatePngVersion(const Platform::Storage::StorageFile& sourceFile,
                                                                   const Platform::Runtime::Guid& imgId);
    // First frame of a bitmap file as PNG (pixel format, orientation and DPI kept). Raises.
    Platform::Storage::StorageFile ConvertImageToPngAsync(const Platform::Storage::StorageFile& sourceFile,
                                                          const Platform::Storage::StorageFile& outputFile);
    // Middle frame of a DICOM file as PNG; false when nothing was written (logged).
    bool CreateDicomPng(const Platform::Storage::StorageFile& sourceFile, const Platform::Storage::StorageFile& destPngFile);
    // True when the file has exactly the placeholder image's bytes.
    bool IsPlaceholderPngAsync(const std::optional<Platform::Storage::StorageFile>& file);
    // True when a DICOM image's rendition must be made again (missing, empty, older than the
    // DICOM file, unreadable, or of other pixel size). Never raises.
    bool NeedsDicomPngRefreshAsync(const std::optional<Platform::Storage::StorageFile>& sourceDicomFile,
                                   const std::optional<Platform::Storage::StorageFile>& convertedPngFile);

    // ---- OCT frame prefetch

    // Fetches every frame into the cache, nearest to centerFrameIndex first, at most
    // max(1, maxConcurrentDownloads) at a time; returns when all have ended. Offline it
    // completes with nothing fetched and no dialog.
    void PrefetchOctFrameSetAsync(const std::shared_ptr<const std::vector<std::string>>& frameUrls,
                                  int32_t centerFrameIndex, int32_t maxConcurrentDownloads);
    // Fetches one frame unless it is cached or another prefetch is fetching it.
    void PrefetchFrameAsync(const std::string& frameUrl);

    // Indices in the order a set prefetch fetches them: the (clamped) center, then
    // alternately one below and one above.
    static std::vector<size_t> PrefetchOrder(size_t count, int32_t centerFrameIndex);
    // Names of frames whose prefetch download is under way (ignoring case).
    static std::vector<std::string> OctFramePrefetchFilesSnapshot();

private:
    struct CaseInsensitiveLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    static std::mutex sOctFramePrefetchLock;
    static std::set<std::string, CaseInsensitiveLess> sOctFramePrefetchFiles;

    std::optional<Platform::Storage::StorageFile> CachedFileSpelledAnyCase(const std::string& safeName) const;
    // The capture's own copy of a stored image, for while the cloud's record has no address
    // for it: the thumbnail, the PNG rendition or the HD file the capture kept, by the
    // image's id; none when the cache kept nothing of it (or only an empty stand-in).
    std::optional<Platform::Storage::StorageFile> KeptCopyOf(const Img& img, bool thumbnail) const;
};

// The HD load of an image the open gallery shows. Its viewers read the image and set what
// they loaded on it on the UI thread, so the pool loads into a copy taken there, and what the
// copy loaded is set on the image back there, unless a viewer loaded the image meanwhile.
// Made and finished on the UI thread; Run on the pool. Copies share the one load.
class HdLoadOnCopy {
public:
    explicit HdLoadOnCopy(std::shared_ptr<Img> img);
    // Loads into the copy; raises what the loader raises.
    void Run() const;
    // Sets what Run loaded on the image; nothing when a viewer loaded it since the copy was taken.
    void Finish() const;

private:
    std::shared_ptr<Img> mImg;
    std::shared_ptr<Img> mWork;
    std::optional<std::string> mShownBefore;
};

} // namespace TalWinRT
