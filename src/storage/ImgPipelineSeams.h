#pragma once

#include "platform/runtime/Guid.h"
#include "platform/storage/StorageFile.h"

#include <functional>
#include <memory>

namespace TalWinRT {

class Img;
class StorageMgr;

// Where the image records and the image passes meet the image loader, the upload of new
// images and the device export. The bitmaps come from a fresh ImgLoadMgr and the export
// from StorageMgr::ExportDirtyImgsAsync unless something was set in their place (tests do);
// the upload is called through here until it is wired in, and fails with
// std::logic_error while unset.
class ImgPipelineSeams {
public:
    // Loads img's thumbnail (getThumbnail) or HD bitmap onto it; raises when it cannot.
    using BitmapLoader = std::function<void(const std::shared_ptr<Img>& img, bool getThumbnail)>;
    // Uploads a new image's files and inserts its record; serFile is its record file.
    using NewImgUploader = std::function<void(StorageMgr& store, const std::shared_ptr<Img>& img, bool isRetrying,
                                              const Platform::Storage::StorageFile& serFile)>;
    // True while this process is uploading the image with that id.
    using UploadingNow = std::function<bool(const Platform::Runtime::Guid& imgId)>;
    using DirtyImgsExporter = std::function<void(StorageMgr& store)>;

    static void SetBitmapLoader(BitmapLoader loader);
    static void SetNewImgUploader(NewImgUploader uploader);
    static void SetUploadingNow(UploadingNow uploadingNow);
    static void SetDirtyImgsExporter(DirtyImgsExporter exporter);

    static void LoadBitmap(const std::shared_ptr<Img>& img, bool getThumbnail);
    static void UploadThenInsertNewImg(StorageMgr& store, const std::shared_ptr<Img>& img, bool isRetrying,
                                       const Platform::Storage::StorageFile& serFile);
    // False while nothing provides the answer: no upload of this process can be running.
    static bool IsUploadingNow(const Platform::Runtime::Guid& imgId);
    static void ExportDirtyImgs(StorageMgr& store);
};

} // namespace TalWinRT
