/*
 * Finds an image's file in the local cache folder or downloads it, then decodes it into a bitmap
 * set on the image together with the URL it came from. An HD load of a PDF or DICOM image takes a
 * detour: its source file is first turned into a PNG rendition kept under the image's id, and that
 * PNG is decoded. Downloads and renditions reach their final name in one step, because later
 * look-ups take a file found in the cache for a finished one. The recorded URL lets a repeated
 * load return early and lets the load on a copy notice that another load came first. The frame
 * prefetch uses the same cache and download, plus one locked set shared by the process.
 */
#include "storage/ImgLoadMgr.h"

#include "appcore/App.h"
#include "extraction/DicomReader.h"
#include "model/Img.h"
#include "model/FileKinds.h"
#include "model/Utils.h"
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/imaging/PdfDocument.h"
#include "platform/net/HttpClient.h"
#include "platform/net/SecureAddress.h"
#include "platform/runtime/RandomBytes.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/PoolForEach.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/SafeFileName.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/StorageName.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <new>
#include <stdexcept>

namespace TalWinRT {

namespace fs = std::filesystem;
using Platform::Imaging::BitmapImage;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;
using Platform::Storage::StorageName;

// Held just to insert, erase or copy names, never during a download, so fetches of different
// frames run side by side.
std::mutex ImgLoadMgr::sOctFramePrefetchLock;
// Claims between prefetches only: a bitmap load does not look here before it downloads.
std::set<std::string, ImgLoadMgr::CaseInsensitiveLess> ImgLoadMgr::sOctFramePrefetchFiles;

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; WOW64; Trident/6.0)";
constexpr const char* kNoPngMessage = "Unable to create PNG when loading file";

// Changes the 26 ASCII letters and leaves other bytes alone, so the result does not depend on the
// locale and UTF-8 text stays whole.
std::string UpperAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string LowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    // ASCII folding keeps the length, so strings of different size can be told apart without being
    // folded.
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

bool IsRemoteUrl(const std::optional<std::string>& url) {
    if (!url) return false;
    const std::string lower = LowerAscii(*url);
    return (lower.rfind("http://", 0) == 0 && lower.size() > 7) || (lower.rfind("https://", 0) == 0 && lower.size() > 8);
}

// A name in the cache folder that listings skip, for a rendition still being written.
std::string PartialRenditionName() {
    uint64_t random = 0;
    Platform::Security::RandomBytes::Fill(reinterpret_cast<uint8_t*>(&random), sizeof random);
    // The 64 random bits become 16 hex digits, so two conversions of the same image running at
    // once write to different files.
    return fmt::format("{}rendition-{:016x}.PNG", StorageName::kTempPrefix, random);
}

} // namespace

bool ImgLoadMgr::CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    // Makes names that differ just in letter case one entry of the prefetch set, in line with the
    // cache look-up, which also ignores case.
    return StorageName::Fold(a) < StorageName::Fold(b);
}

ImgLoadMgr::ImgLoadMgr()
    : aUnsavedFolder(App::aUnsavedFolder.Get()),
      aUploadingFolder(App::aUploadingFolder.Get()),
      aImgInboxFolder(App::aImgInboxFolder.Get()),
      aWorkingFolder(App::aWorkingFolder.Get()),
      aAppFolder(App::aAppFolder.Get()) {}

// ---- Cache files

std::string ImgLoadMgr::CacheFileNameOf(const std::optional<std::string>& url) {
    // An empty result stands for "no cache name", and callers must test for it before they look up
    // or download.
    if (!url) return {};
    const std::string blobName = Utils::GetQuerylessBlobFilename(*url);
    // The last segment of a cloud address is outside input: it must not walk out of the
    // cache folder or carry control characters into a file name.
    if (blobName.empty() || blobName == "." || blobName == "..") return {};
    return Platform::Storage::SafeFileName::FromOutsideName(blobName);
}

// The name must already be a safe base name, as nothing is reduced here. The file comes back with
// the spelling it has on disk, which writers reuse as their target, and a folder of that name
// counts as no file.
std::optional<StorageFile> ImgLoadMgr::CachedFileSpelledAnyCase(const std::string& safeName) const {
    if (!aImgInboxFolder || safeName.empty()) return std::nullopt;
    auto item = StorageFolder(*aImgInboxFolder).TryGetItemAsync(safeName);
    if (!item || !item->IsOfType(Platform::Storage::StorageItemTypes::File)) return std::nullopt;
    return item->AsFile();
}

std::optional<StorageFile> ImgLoadMgr::EnsureLocalCacheFileAsync(const std::optional<std::string>& imgUrl,
                                                                 bool allowConnectionDialog) {
    if (!imgUrl || imgUrl->empty()) return std::nullopt;
    const std::string name = CacheFileNameOf(imgUrl);
    if (name.empty()) return std::nullopt;
    if (auto cached = TryGetCachedImageFileAsync(name)) return cached;
    return DownloadFromCloud(*imgUrl, name, allowConnectionDialog);
}

std::optional<StorageFile> ImgLoadMgr::TryGetCachedImageFileAsync(const std::string& imgFileName) {
    if (imgFileName.empty()) return std::nullopt;
    // A look-up that raises counts as a miss, so EnsureLocalCacheFileAsync goes on to the
    // download.
    try {
        return CachedFileSpelledAnyCase(Platform::Storage::SafeFileName::FromOutsideName(imgFileName));
    } catch (...) {
        return std::nullopt;
    }
}

std::atomic<std::uint64_t> ImgLoadMgr::MaxDownloadBytes{Platform::Imaging::kMaxReceivedInstanceBytes};

std::optional<StorageFile> ImgLoadMgr::DownloadFromCloud(const std::string& imgUrl, const std::string& imgFileName,
                                                         bool allowConnectionDialog) {
    // Tested before anything else, so being offline costs no request. Prefetches pass false for
    // the dialog, otherwise a set of 200 frames could raise 200 dialogs.
    if (!App::IsConnectedToInternet()) {
        if (allowConnectionDialog) {
            Utils::ShowInfoDialogAsync(
                "Internet connectivity appears to have been lost.  Please check your connection and try again",
                "Internet Connection Lost");
        }
        return std::nullopt;
    }
    try {
        if (!aImgInboxFolder || imgFileName.empty()) return std::nullopt;
        // Reduced here as well, since the name need not come from CacheFileNameOf: GetPngVersion
        // passes a rendition name it builds itself.
        const std::string name = Platform::Storage::SafeFileName::FromOutsideName(imgFileName);
        // The address comes from the cloud's record of the image, and the patient's image
        // comes back over it.
        if (!Platform::Net::SecureAddressProblem(imgUrl).empty()) return std::nullopt;
        Platform::Net::HttpClient client;
        client.SetDefaultHeader("user-agent", kUserAgent);
        Platform::Net::HttpRequestMessage request;
        request.Method = Platform::Net::HttpMethod::Get;
        request.Uri = imgUrl;
        // Read once for each request, so a change of the limit applies from the next download on.
        request.MaxResponseBytes = MaxDownloadBytes.load();
        Platform::Net::HttpResponseMessage reply = client.SendAsync(request);
        // The body of an error reply is not the image; written under the cache name, it would be
        // served as the image from then on.
        if (!reply.IsSuccessStatusCode()) return std::nullopt;
        // The body is whole in memory before anything is written, and it appears under the
        // cache name in one step: a broken transfer never leaves a file that a later look-up
        // would take for complete. A file of that name in another letter case is the one replaced.
        const auto existing = CachedFileSpelledAnyCase(name);
        // Writing to the existing spelling keeps one file per name where the file system tells
        // "A.PNG" from "a.png".
        const fs::path target = existing ? existing->Path() : *aImgInboxFolder / name;
        // Mode 0600 lets just the owning account read and write the file.
        Platform::Storage::AtomicFile::WriteAll(target, std::string_view(reply.Body), 0600);
        return StorageFile(target);
    } catch (...) {
        return std::nullopt;
    }
}

// Tries candidate names in order and returns the first non-empty file. With type JPG, a thumbnail
// looks for THUMBNAIL_<id>.PNG and then HD_<id>.JPG; for a rendered kind the second name is
// <id>.PNG instead. An HD request looks for HD_<id>.<type> alone, and for nothing when the type is
// blank.
std::optional<StorageFile> ImgLoadMgr::KeptCopyOf(const Img& img, bool thumbnail) const {
    const std::string id = UpperAscii(img.Id.ToString());
    const std::string type = UpperAscii(img.FileType.value_or(std::string()));
    const bool rendered = FileKinds::IsRendered(type);
    std::vector<std::string> names;
    if (thumbnail) {
        names.push_back("THUMBNAIL_" + id + ".PNG");
        if (rendered) names.push_back(id + ".PNG");
    }
    // The HD file; a rendered kind is turned into its rendition by the HD load.
    if (!thumbnail || !rendered) {
        if (!type.empty()) names.push_back("HD_" + id + "." + type);
    }
    for (const auto& name : names) {
        try {
            const auto file = CachedFileSpelledAnyCase(name);
            std::error_code ec;
            // On an error file_size returns the largest value of its type, which would pass the
            // test for more than zero, so ec has to be checked too. An exception on one name just
            // moves on to the next.
            if (file && std::filesystem::file_size(file->Path(), ec) > 0 && !ec) return file;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// ---- Bitmaps

void ImgLoadMgr::LoadBitmapWithDecryptionAndCacheingAsync(Img& img, bool getThumbnail) {
    auto bmp = std::make_shared<BitmapImage>();
    // Set before the source, because the decode scales to this width.
    bmp->DecodePixelWidth(getThumbnail ? ThumbnailDecodePixelWidth : HdDecodePixelWidth);

    const bool isPdf = img.FileType && *img.FileType == "PDF";
    const bool isDicom = img.FileType && *img.FileType == "DCM";

    // While the image has a current frame with an address, that frame is loaded for the thumbnail
    // and the HD view alike, in place of the image's own URLs.
    const std::optional<std::string> currentFrameUrl = img.HasFrameNavigation() ? img.CurrentFrameUrl() : std::nullopt;
    const bool frameMode = currentFrameUrl && !currentFrameUrl->empty();
    const std::string url = frameMode ? *currentFrameUrl
                                      : (getThumbnail ? img.ThumbnailUrl : img.HdImgUrl).value_or(std::string());

    const auto& shown = getThumbnail ? img.ThumbnailBitmap() : img.HdBitmap();
    const auto& shownUrl = getThumbnail ? img.LastLoadedThumbnailSourceUrl() : img.LastLoadedHdSourceUrl();
    // Skips a load whose result is already shown. The height test keeps an empty bitmap left by a
    // failed load from counting as shown, so the next call tries again. A load from the kept copy
    // records a blank URL and matches until the record gains an address.
    if (shown && shown->PixelHeight() > 1 && shownUrl && EqualsIgnoringAsciiCase(*shownUrl, url)) {
        return;
    }

    // A blank address outside frame mode means the record has none yet, so the copy the capture
    // kept is used. Otherwise the cache is asked first and then the network.
    const auto cacheFile = !frameMode && url.empty() ? KeptCopyOf(img, getThumbnail) : EnsureLocalCacheFileAsync(url, true);
    // Leaves the image's bitmap and recorded URL as they were, so what it showed before stays.
    if (!cacheFile) return;

    std::string errorText;
    try {
        // A single frame is decoded directly even when the image's type is DCM, since its file is
        // a picture of its own and not the source of the image's rendition.
        if (!getThumbnail && (isPdf || isDicom) && !frameMode) {
            const StorageFile rendition = GetPngVersion(cacheFile, img);
            // The size is read from the stored file because the bitmap is decoded at a width of
            // 1024: for a rendition 3000 pixels wide, the image still has to report 3000.
            PopulateHdSourcePixelDimensionsAsync(&img, rendition);
            SetBitmapStreamSource(bmp, rendition);
        } else {
            if (!getThumbnail) PopulateHdSourcePixelDimensionsAsync(&img, cacheFile);
            auto stream = cacheFile->OpenReadAsync();
            bmp->SetSourceAsync(stream);
            stream.Close();
        }
    } catch (const std::bad_alloc&) {
        // This handler must come before the one for std::exception, from which bad_alloc derives.
        // Rethrowing here skips the setters below, so the bitmap and URL already on the image
        // survive.
        throw;
    } catch (const std::exception& e) {
        errorText = e.what();
        // A bitmap half set up must not pass the repeated-load test next time.
        bmp = std::make_shared<BitmapImage>();
    } catch (...) {
        errorText = "unknown failure";
        bmp = std::make_shared<BitmapImage>();
    }

    // In debug mode a successful load is logged too, with an empty error text.
    if (!errorText.empty() || App::aDebug.load()) {
        Utils::StartWriteErrorLog(ErrorCategory::Image, errorText,
                                  "LoadBitmapWithDecryptionAndCacheingAsync: loading and decrypting bitmap for img " +
                                      img.Id.ToString());
    }

    // Reached after a failed decode as well: the empty bitmap replaces the old one, so a picture
    // from another URL is not left standing for this one.
    if (getThumbnail) {
        img.ThumbnailBitmap(bmp);
        img.LastLoadedThumbnailSourceUrl(url);
    } else {
        img.HdBitmap(bmp);
        img.LastLoadedHdSourceUrl(url);
    }
}

// The members are set in the order the class declares them, so mWork and mShownBefore must read
// mImg: the parameter has been moved from by then. The pointer must not be null, as it is
// dereferenced here.
HdLoadOnCopy::HdLoadOnCopy(std::shared_ptr<Img> img)
    : mImg(std::move(img)), mWork(std::make_shared<Img>(*mImg)), mShownBefore(mImg->LastLoadedHdSourceUrl()) {}

// The loader is made inside Run, so it takes the application's folders as they are when the load
// starts.
void HdLoadOnCopy::Run() const { ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(*mWork, false); }

void HdLoadOnCopy::Finish() const {
    // The recorded HD URL serves as the mark of another load. If it changed since the copy was
    // taken, this result is dropped whole, so bitmap, size and URL stay from one load.
    if (mImg->LastLoadedHdSourceUrl() != mShownBefore) return;
    // A size of zero means none is known, and it must not overwrite one the image already has.
    if (mWork->HdSourcePixelWidth() > 0) mImg->HdSourcePixelWidth(mWork->HdSourcePixelWidth());
    if (mWork->HdSourcePixelHeight() > 0) mImg->HdSourcePixelHeight(mWork->HdSourcePixelHeight());
    mImg->HdBitmap(mWork->HdBitmap());
    mImg->LastLoadedHdSourceUrl(mWork->LastLoadedHdSourceUrl());
}

void ImgLoadMgr::PopulateHdSourcePixelDimensionsAsync(Img* img, const std::optional<StorageFile>& bitmapSourceFile) {
    if (!img || !bitmapSourceFile) return;
    if (auto size = TryGetBitmapDimensionsAsync(*bitmapSourceFile)) {
        img->HdSourcePixelWidth(static_cast<int32_t>(size->first));
        img->HdSourcePixelHeight(static_cast<int32_t>(size->second));
    }
}

std::shared_ptr<BitmapImage> ImgLoadMgr::SetBitmapStreamSource(std::shared_ptr<BitmapImage> bmp,
                                                               const StorageFile& sourceFile) {
    // Read access is all the decode needs; asking for write access would refuse a rendition
    // that another thread is replacing at that moment.
    auto stream = sourceFile.OpenReadAsync();
    bmp->SetSourceAsync(stream);
    stream.Close();
    return bmp;
}

std::optional<std::pair<uint32_t, uint32_t>> ImgLoadMgr::TryGetBitmapDimensionsAsync(const StorageFile& sourceFile) {
    return BitmapImage::StoredSizeOfFile(sourceFile.Path());
}

// ---- Renditions

StorageFile ImgLoadMgr::GetPngVersion(const std::optional<StorageFile>& sourceFile, const Img& img) {
    const bool sourceIsDicom = sourceFile && UpperAscii(sourceFile->FileType()) == ".DCM";
    const bool hasRemoteRendition = IsRemoteUrl(img.ImgUrl);
    // Spelled in upper case here and in lower case by CreatePngVersion; the two meet because the
    // cache look-up ignores case.
    const std::string renditionName = UpperAscii(img.Id.ToString()) + ".PNG";

    std::optional<StorageFile> result;
    std::optional<StorageFile> placeholder;
    bool ready = false;

    try {
        std::error_code ec;
        // Skips a file known to be empty. If its size cannot be read, the file still goes on to
        // the checks below.
        if (auto cached = CachedFileSpelledAnyCase(renditionName);
            cached && !(std::filesystem::file_size(cached->Path(), ec) == 0 && !ec)) {
            // An empty rendition (the capture's stand-in while thumbnails are off) is as
            // good as none.
            if (IsPlaceholderPngAsync(cached)) {
                placeholder = cached;
            } else if (!(sourceIsDicom && NeedsDicomPngRefreshAsync(sourceFile, cached))) {
                // A DICOM rendition that needs a refresh is not kept in "result", so it is not a
                // fallback: if neither the conversion nor the cloud gives a file, the call raises.
                result = cached;
                ready = true;
            }
        }
    } catch (...) {
    }

    if (!ready) {
        try {
            if (sourceFile) {
                result = CreatePngVersion(*sourceFile, img.Id);
                // A new file with the placeholder's bytes stays in "result" without being ready,
                // so the cloud is still tried and this file is returned if that fails.
                if (result && !IsPlaceholderPngAsync(result)) ready = true;
            } else {
                result.reset();
            }
        } catch (...) {
        }
    }

    if (!ready && hasRemoteRendition) {
        try {
            // Stored under the rendition name, so the next call finds it in the cache.
            if (auto downloaded = DownloadFromCloud(*img.ImgUrl, renditionName, true)) {
                if (IsPlaceholderPngAsync(downloaded)) {
                    placeholder = downloaded;
                } else {
                    result = downloaded;
                    ready = true;
                }
            }
        } catch (...) {
        }
    }

    if (!ready && !result && !placeholder) throw std::runtime_error(kNoPngMessage);
    // Example: the cache holds the placeholder, the conversion fails and the image has no remote
    // address. "result" is then empty and the placeholder is returned rather than an exception
    // raised.
    return result ? *result : *placeholder;
}

std::optional<StorageFile> ImgLoadMgr::CreatePngVersion(const StorageFile& sourceFile, const Platform::Runtime::Guid& imgId) {
    const std::string renditionName = LowerAscii(imgId.ToString()) + ".PNG";
    std::optional<fs::path> partial;
    try {
        // Raised to reach the handler below, which logs it; the caller just gets nothing.
        if (!aImgInboxFolder) throw std::runtime_error("the image cache folder is not set up");
        const std::string kind = UpperAscii(sourceFile.FileType());
        if (!FileKinds::IsRendered(kind)) {
            // No rendition can be made of another type; an empty file would be taken for one.
            return std::nullopt;
        }
        // Written under a name listings skip and renamed only once complete, so a failed or
        // interrupted conversion never leaves a rendition that later loads take for good.
        partial = *aImgInboxFolder / PartialRenditionName();
        const StorageFile partialFile(*partial);
        if (FileKinds::IsTiff(kind)) {
            ConvertImageToPngAsync(sourceFile, partialFile);
        } else if (FileKinds::IsPdf(kind)) {
            auto document = Platform::Imaging::PdfDocument::LoadFromFile(sourceFile.Path());
            // Page numbers start at 0, so this is the first page.
            document.RenderPageToPng(0, *partial);
        } else if (!CreateDicomPng(sourceFile, partialFile)) {
            // CreateDicomPng has already logged the reason, so there is just the partial file to
            // remove. The error code keeps a failed removal from raising.
            std::error_code ec;
            fs::remove(*partial, ec);
            return std::nullopt;
        }
        const auto existing = CachedFileSpelledAnyCase(renditionName);
        const fs::path target = existing ? existing->Path() : *aImgInboxFolder / renditionName;
        // Both names are in the cache folder, so this is a rename within one directory that
        // replaces an older rendition without a moment when neither exists.
        fs::rename(*partial, target);
        // The partial name is gone after the rename, so a later exception must not find anything
        // to remove.
        partial.reset();
        return StorageFile(target);
    } catch (const std::exception& e) {
        // Still empty when the failure came before a partial name was chosen.
        if (partial) {
            std::error_code ec;
            fs::remove(*partial, ec);
        }
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, e.what(),
                                  "CreatePngVersion: failed creating PNG version of img: " + LowerAscii(imgId.ToString()));
        return std::nullopt;
    }
}

StorageFile ImgLoadMgr::ConvertImageToPngAsync(const StorageFile& sourceFile, const StorageFile& outputFile) {
    auto decoder = Platform::Imaging::BitmapDecoder::CreateFromFile(sourceFile.Path());
    // The frame as the file means it to be seen, with its alpha and resolution.
    Platform::Imaging::SoftwareBitmap pixels = decoder.GetPixelData();
    Platform::Imaging::BitmapEncoder::SavePng(pixels, outputFile.Path());
    return outputFile;
}

bool ImgLoadMgr::CreateDicomPng(const StorageFile& sourceFile, const StorageFile& destPngFile) {
    try {
        // The direct way, writing the PNG from the file. When it returns false the frame is
        // rendered to a bitmap and saved instead; when it raises, the handler below ends the
        // attempt and the second way is not tried.
        if (DicomReader::TrySaveMiddleFrameJpegBaselinePngAsync(sourceFile.Path(), destPngFile.Path())) return true;
        auto frame = DicomReader::GetMiddleFrameBitmap(sourceFile.Path());
        if (!frame) {
            Utils::WriteErrorLogAsync(ErrorCategory::Render, "",
                                      "CreateDicomPng: render returned no image for " + sourceFile.Name());
            return false;
        }
        Platform::Imaging::BitmapEncoder::SavePng(*frame, destPngFile.Path());
        return true;
    } catch (const std::exception& e) {
        // The log call may raise itself. Swallowing that keeps the answer a plain false, so
        // CreatePngVersion removes the partial file and returns nothing.
        try {
            Utils::WriteErrorLogAsync(ErrorCategory::Render, e.what(),
                                      "CreateDicomPng: failed converting " + sourceFile.Name() + " to " + destPngFile.Name());
        } catch (...) {
        }
        return false;
    }
}

bool ImgLoadMgr::IsPlaceholderPngAsync(const std::optional<StorageFile>& file) {
    if (!file) return false;
    try {
        // Without the installation folder there is nothing to compare with, so the file counts as
        // a real picture, as it does after any failure here.
        if (!aAppFolder) return false;
        const StorageFile placeholder = StorageFolder(*aAppFolder).GetFileAsync(PlaceholderAssetName);
        // Comparing sizes first spares reading both files whole unless they could be equal.
        if (placeholder.GetBasicPropertiesAsync().Size != file->GetBasicPropertiesAsync().Size) return false;
        return Platform::Storage::FileIO::ReadBufferAsync(placeholder) == Platform::Storage::FileIO::ReadBufferAsync(*file);
    } catch (...) {
        return false;
    }
}

bool ImgLoadMgr::NeedsDicomPngRefreshAsync(const std::optional<StorageFile>& sourceDicomFile,
                                           const std::optional<StorageFile>& convertedPngFile) {
    try {
        // The checks run from cheap to costly: presence, length, dates, then the two headers. In
        // doubt the answer is true, as making a rendition again costs time while keeping a wrong
        // one shows a wrong picture.
        if (!sourceDicomFile || !convertedPngFile) return true;
        const auto png = convertedPngFile->GetBasicPropertiesAsync();
        if (png.Size == 0) return true;
        // Equal times count as up to date; just a DICOM file newer than its PNG forces a new
        // rendition.
        if (png.DateModified < sourceDicomFile->GetBasicPropertiesAsync().DateModified) return true;
        const auto pngSize = TryGetBitmapDimensionsAsync(*convertedPngFile);
        if (!pngSize) return true;
        uint16_t columns = 0, rows = 0;
        // With no DICOM size to compare, the rendition is kept; answering true would convert the
        // file again on each load.
        if (!DicomReader::TryGetPixelDimensions(sourceDicomFile->Path(), columns, rows)) return false;
        // Columns are the width and rows the height: a DICOM image of 512 columns and 400 rows
        // matches a PNG of 512 by 400, while one of 400 by 512 is made again.
        return pngSize->first != columns || pngSize->second != rows;
    } catch (...) {
        return true;
    }
}

// ---- OCT frame prefetch

std::vector<size_t> ImgLoadMgr::PrefetchOrder(size_t count, int32_t centerFrameIndex) {
    std::vector<size_t> order;
    if (count == 0) return order;
    order.reserve(count);
    // Signed arithmetic, so that c - k can fall below zero and be skipped instead of wrapping
    // round to a huge index.
    const int64_t n = static_cast<int64_t>(count);
    // The early return above guarantees n is at least 1, which clamp needs for a valid range. With
    // 5 frames, a center of -3 becomes 0 and one of 99 becomes 4.
    const int64_t c = std::clamp<int64_t>(centerFrameIndex, 0, n - 1);
    order.push_back(static_cast<size_t>(c));
    // Five frames around index 1 give 1, 0, 2, 3, 4: once one side runs out, the other goes on
    // alone. No frame is further than n - 1 from the center, so each index is pushed exactly once.
    for (int64_t k = 1; k < n; ++k) {
        if (c - k >= 0) order.push_back(static_cast<size_t>(c - k));
        if (c + k < n) order.push_back(static_cast<size_t>(c + k));
    }
    return order;
}

std::vector<std::string> ImgLoadMgr::OctFramePrefetchFilesSnapshot() {
    std::lock_guard lock(sOctFramePrefetchLock);
    // Copied while the lock is held, so the caller can walk the names while prefetches go on
    // changing the set.
    return {sOctFramePrefetchFiles.begin(), sOctFramePrefetchFiles.end()};
}

void ImgLoadMgr::PrefetchOctFrameSetAsync(const std::shared_ptr<const std::vector<std::string>>& frameUrls,
                                          int32_t centerFrameIndex, int32_t maxConcurrentDownloads) {
    if (!frameUrls || frameUrls->empty()) return;

    // A fixed number of workers walk the fetch order, instead of one waiting task per frame:
    // a waiting task would hold a pool thread.
    const std::vector<std::string> urls = *frameUrls;
    const std::vector<size_t> order = PrefetchOrder(urls.size(), centerFrameIndex);
    ImgLoadMgr loader = *this;
    // The limit is raised to at least 1 before the cast; a negative number cast to size_t would
    // become an enormous worker count.
    const size_t workers = static_cast<size_t>(std::max(1, maxConcurrentDownloads));
    Platform::Runtime::PoolForEach(order.size(), workers,
                                   [&](size_t at) { loader.PrefetchFrameAsync(urls[order[at]]); });
}

void ImgLoadMgr::PrefetchFrameAsync(const std::string& frameUrl) {
    if (frameUrl.empty()) return;
    const std::string name = CacheFileNameOf(frameUrl);
    if (name.empty()) return;
    // Looked up before the name is claimed, so a frame already cached costs no entry in the set.
    if (TryGetCachedImageFileAsync(name)) return;
    {
        std::lock_guard lock(sOctFramePrefetchLock);
        // Testing and claiming are one step under the lock, so of two workers asking for the same
        // frame one downloads and the other returns at once. The block ends before the download so
        // that the lock is free meanwhile.
        if (!sOctFramePrefetchFiles.insert(name).second) return;
    }
    // Gives the claim back however the function ends; a name left behind would keep that frame
    // from being prefetched again while the process runs. It refers to "name", which is declared
    // earlier and so outlives it.
    struct Release {
        const std::string& name;
        ~Release() {
            std::lock_guard lock(sOctFramePrefetchLock);
            sOctFramePrefetchFiles.erase(name);
        }
    } release{name};
    // The returned file is ignored: the outcome is the file in the cache, and a failed frame can
    // be fetched by a later load.
    DownloadFromCloud(frameUrl, name, false);
}

} // namespace TalWinRT
