/*
 * Finds the cached file of an image in the inbox folder, and loads the thumbnails of the listed
 * images one after another while showing progress on each.
 */
#include "storage/StorageMgr.h"

#include "appcore/App.h"
#include "model/Img.h"
#include "model/Utils.h"
#include "platform/runtime/Text.h"
#include "platform/storage/StorageFolder.h"
#include "storage/ImgPipelineSeams.h"

namespace TalWinRT {

// Returns an empty path when there is no URL, no inbox folder or no such file. With usePng, a
// "PDF" or "DCM" image is looked up by ImgUrl instead of HdImgUrl; the type is compared with case,
// so "pdf" still uses HdImgUrl.
std::string StorageMgr::GetLocalHDImgPathAsync(const Img& img, bool usePng) const {
    try {
        const bool rendition = usePng && (img.FileType == "PDF" || img.FileType == "DCM");
        const std::string name = Utils::GetQuerylessBlobFilename((rendition ? img.ImgUrl : img.HdImgUrl).value_or(""));
        if (name.empty() || !aImgInboxFolder) return {};
        const auto item = Platform::Storage::StorageFolder(*aImgInboxFolder).TryGetItemAsync(name);
        if (item && item->IsOfType(Platform::Storage::StorageItemTypes::File)) return item->Path().string();
    } catch (...) {
        // An unusable name finds no cached file.
    }
    return {};
}

void StorageMgr::GetThumbnailBitmapsAsync() {
    const auto imgs = Imgs();
    const std::vector<std::shared_ptr<Img>> list = imgs ? imgs->Snapshot() : std::vector<std::shared_ptr<Img>>{};
    std::string error;
    try {
        RunOnUiThreadAsync([&list] {
            for (const auto& img : list) {
                if (img) img->Status("Loading...");
            }
        });
        // The lambdas hold locals by reference, so RunOnUiThreadAsync must not return before they
        // have run.
        for (const auto& img : list) {
            if (!img) continue;
            RunOnUiThreadAsync([&img] { img->IsInProgress(true); });
            bool loaded = true;
            try {
                ImgPipelineSeams::LoadBitmap(img, true);
            } catch (...) {
                // One failed thumbnail only marks its own image "Refresh" and the loop goes on;
                // the outer catch sees failures of the UI calls.
                loaded = false;
            }
            RunOnUiThreadAsync([&img, loaded] {
                img->Status(loaded ? "" : "Refresh");
                img->IsInProgress(false);
            });
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!Platform::Runtime::Text::IsBlank(error) || App::aDebug.load()) {
        Utils::StartWriteErrorLog(ErrorCategory::Image, error,
                                  "GetThumbnailBitmapsAsync: downloading thumbnail bytes for images");
    }
}

} // namespace TalWinRT
