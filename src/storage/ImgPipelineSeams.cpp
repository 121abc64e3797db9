/*
 * Routes four image operations through replaceable callbacks held in process-wide slots that share
 * one mutex. Each call copies its slot under the lock, then runs the copy with the lock released.
 * An empty slot means something different per operation: bitmap loading and the export fall back
 * to built-in code, the upload throws, and the uploading query answers false.
 */
#include "storage/ImgPipelineSeams.h"

#include "model/Img.h"
#include "storage/ImgLoadMgr.h"
#include "storage/StorageMgr.h"

#include <mutex>
#include <stdexcept>

namespace TalWinRT {

namespace {

std::mutex gSeamsMutex;
ImgPipelineSeams::BitmapLoader gBitmapLoader;
ImgPipelineSeams::NewImgUploader gNewImgUploader;
ImgPipelineSeams::UploadingNow gUploadingNow;
ImgPipelineSeams::DirtyImgsExporter gDirtyImgsExporter;

// Returns a copy, not a reference, so the mutex is free before the callback runs: a callback may
// itself call a setter or another seam without deadlocking, and replacing the slot meanwhile does
// not destroy the function being run.
template <class F>
F Take(const F& slot) {
    std::lock_guard lock(gSeamsMutex);
    return slot;
}

template <class F>
void Put(F& slot, F value) {
    std::lock_guard lock(gSeamsMutex);
    slot = std::move(value);
}

} // namespace

// Setting an empty function brings back the behavior of an unset slot.
void ImgPipelineSeams::SetBitmapLoader(BitmapLoader loader) { Put(gBitmapLoader, std::move(loader)); }
void ImgPipelineSeams::SetNewImgUploader(NewImgUploader uploader) { Put(gNewImgUploader, std::move(uploader)); }
void ImgPipelineSeams::SetUploadingNow(UploadingNow uploadingNow) { Put(gUploadingNow, std::move(uploadingNow)); }
void ImgPipelineSeams::SetDirtyImgsExporter(DirtyImgsExporter exporter) {
    Put(gDirtyImgsExporter, std::move(exporter));
}

void ImgPipelineSeams::LoadBitmap(const std::shared_ptr<Img>& img, bool getThumbnail) {
    if (const auto loader = Take(gBitmapLoader)) {
        loader(img, getThumbnail);
        return;
    }
    ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(*img, getThumbnail);
}

void ImgPipelineSeams::UploadThenInsertNewImg(StorageMgr& store, const std::shared_ptr<Img>& img, bool isRetrying,
                                              const Platform::Storage::StorageFile& serFile) {
    const auto uploader = Take(gNewImgUploader);
    if (!uploader) throw std::logic_error("The upload of new images is not available.");
    uploader(store, img, isRetrying, serFile);
}

bool ImgPipelineSeams::IsUploadingNow(const Platform::Runtime::Guid& imgId) {
    const auto uploadingNow = Take(gUploadingNow);
    return uploadingNow && uploadingNow(imgId);
}

void ImgPipelineSeams::ExportDirtyImgs(StorageMgr& store) {
    if (const auto exporter = Take(gDirtyImgsExporter)) {
        exporter(store);
        return;
    }
    store.ExportDirtyImgsAsync();
}

} // namespace TalWinRT
