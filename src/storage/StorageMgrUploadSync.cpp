#include "storage/StorageMgr.h"

#include "appcore/App.h"
#include "appcore/ExceptionInfo.h"
#include "appcore/OutboundText.h"
#include "cloud/api/ApiService.h"
#include "model/Img.h"
#include "model/Utils.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageFolder.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/transfer/BackgroundTransfer.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace TalWinRT {

using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;
using Platform::Transfer::BackgroundTransferStatus;
using Platform::Transfer::BackgroundUploader;
using Platform::Transfer::UploadOperation;
using UploadList = std::vector<std::shared_ptr<UploadOperation>>;

namespace {

std::atomic<bool> gSyncRunning{false};
// Asked for while a pass ran: a followed transfer ended, and the running pass goes once more.
std::atomic<bool> gSyncAgain{false};

// Passes asked for by followed transfers that ended and not yet done.
std::atomic<int> gFollowPasses{0};

// Resumed transfers followed until they end, by transfer id.
std::mutex gFollowLock;
std::map<std::string, std::shared_ptr<Platform::Transfer::UploadTask>> gFollowed;

// The short type name and the result code of a failure, as the diagnostics print them.
struct FailureFacts {
    std::string Type;
    uint32_t HResult = 0x80004005u;
    std::string Message;
};

FailureFacts FactsOf(std::exception_ptr failure) {
    FailureFacts facts;
    const auto info = ExceptionInfo::From(failure);
    if (info) {
        facts.Type = info->TypeName;
        const auto colon = facts.Type.rfind("::");
        if (colon != std::string::npos) {
            facts.Type = facts.Type.substr(colon + 2);
        }
        facts.Message = info->Message;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::Storage::StorageException& e) {
        facts.HResult = e.HResult();
    } catch (...) {
    }
    return facts;
}

// The id an upload's source file names, or none when the name names no image.
std::optional<Platform::Runtime::Guid> OwnerOf(const UploadOperation& upload) {
    const auto source = upload.SourceFile();
    if (!source) {
        return std::nullopt;
    }
    try {
        return Img::GetIdFromFilename(source->Name(), source->FileType());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

UploadList StorageMgr::GetImgUploadOperations(const UploadList& uploads, const Img& img) {
    UploadList owned;
    for (const auto& upload : uploads) {
        if (upload && OwnerOf(*upload) == img.Id) {
            owned.push_back(upload);
        }
    }
    return owned;
}

UploadList StorageMgr::GetBackgroundUploads() {
    auto uploads = BackgroundUploader::GetCurrentUploadsAsync();
    if (App::aDebug.load()) {
        Utils::WriteErrorLogAsync(ErrorCategory::Network, "", fmt::format("{} background uploads in progress", uploads.size()));
    }
    for (const auto& upload : uploads) {
        // Following them keeps nothing here: the service runs them whether or not anyone does.
        (void)upload->AttachAsync();
    }
    return uploads;
}

bool StorageMgr::IsBackgroundTransferUploading() {
    for (const auto& upload : BackgroundUploader::GetCurrentUploadsAsync()) {
        const auto progress = upload->Progress();
        if (progress.Status == BackgroundTransferStatus::Running && progress.BytesSent != progress.TotalBytesToSend) {
            return true;
        }
    }
    return false;
}

void StorageMgr::ClearBackgroundUploads() {
    const auto uploads = BackgroundUploader::GetCurrentUploadsAsync();
    Utils::WriteErrorLogAsync(ErrorCategory::Network, "", fmt::format("Cancelling {} background uploads", uploads.size()));
    for (const auto& upload : uploads) {
        auto attached = upload->AttachAsync();
        attached->Cancel();
        attached->Close();
    }
}

std::string StorageMgr::BuildBackgroundUploadDiagnostic(const UploadOperation* upload, int index) {
    try {
        if (!upload) {
            throw std::invalid_argument("The upload entry is missing.");
        }
        const auto progress = upload->Progress();
        const auto source = upload->SourceFile();
        return fmt::format("backgroundUpload[{0}].status={1} backgroundUpload[{0}].bytesSent={2} "
                           "backgroundUpload[{0}].totalBytes={3} backgroundUpload[{0}].source={4}",
                           index, Platform::Transfer::BackgroundTransferStatusName(progress.Status), progress.BytesSent,
                           progress.TotalBytesToSend, source ? source->Name() : std::string("(none)"));
    } catch (...) {
        const auto facts = FactsOf(std::current_exception());
        return fmt::format("backgroundUpload[{0}].diagnosticErrorType={1} backgroundUpload[{0}].diagnosticHResult=0x{2:08X} "
                           "backgroundUpload[{0}].diagnosticMessage={3}",
                           index, facts.Type, facts.HResult, facts.Message);
    }
}

std::string StorageMgr::GetBackgroundUploadDiagnosticSummaryAsync() {
    try {
        const auto uploads = BackgroundUploader::GetCurrentUploadsAsync();
        std::string text = fmt::format("backgroundUploadCount={}", uploads.size());
        for (size_t i = 0; i < uploads.size() && i < 5; ++i) {
            text += " " + BuildBackgroundUploadDiagnostic(uploads[i].get(), static_cast<int>(i));
        }
        if (uploads.size() > 5) {
            text += fmt::format(" backgroundUploadAdditionalCount={}", uploads.size() - 5);
        }
        return text;
    } catch (...) {
        const auto facts = FactsOf(std::current_exception());
        return fmt::format("backgroundUploadSummaryErrorType={} backgroundUploadSummaryHResult=0x{:08X} "
                           "backgroundUploadSummaryMessage={}",
                           facts.Type, facts.HResult, facts.Message);
    }
}

void StorageMgr::SyncImgUploads() { RunSyncPasses(true); }

void StorageMgr::SettleImgUploads() {
    if (!aUploadingFolder) {
        return;
    }
    std::error_code ec;
    if (std::filesystem::is_empty(*aUploadingFolder, ec)) {
        return; // nothing left by an earlier run
    }
    RunSyncPasses(false);
}

void StorageMgr::RunSyncPasses(bool resend) {
    for (;;) {
        bool expected = false;
        if (!gSyncRunning.compare_exchange_strong(expected, true)) {
            return; // the sync that runs looks at every file
        }
        gSyncAgain.store(false);
        try {
            RetryUploadingImgsAsync(resend);
        } catch (...) {
            gSyncRunning.store(false);
            throw;
        }
        gSyncRunning.store(false);
        if (!gSyncAgain.load()) {
            return;
        }
    }
}

bool StorageMgr::SyncIdle() {
    std::lock_guard lock(gFollowLock);
    return !gSyncRunning.load() && gFollowPasses.load() == 0 && gFollowed.empty();
}

void StorageMgr::FollowResumedUploads(const UploadList& uploads) {
    const auto ended = [](const std::string& key) {
        gFollowPasses.fetch_add(1);
        struct Done {
            ~Done() { gFollowPasses.fetch_sub(1); }
        };
        const bool posted = Platform::Runtime::ThreadPool::Default()->Post([key] {
            const Done done;
            {
                std::lock_guard lock(gFollowLock);
                gFollowed.erase(key);
            }
            // Recorded now, with "retry uploads" on or off; what did not complete waits.
            gSyncAgain.store(true);
            try {
                const auto store = Instance();
                if (store && store->aUploadingFolder) {
                    store->RunSyncPasses(false);
                }
            } catch (...) {
                // The next start's pass records it.
            }
        });
        if (!posted) {
            gFollowPasses.fetch_sub(1);
        }
    };
    for (const auto& upload : uploads) {
        if (!upload || Platform::Transfer::IsEnded(upload->Progress().Status)) {
            continue;
        }
        const std::string key = upload->Guid().ToString();
        {
            std::lock_guard lock(gFollowLock);
            if (gFollowed.count(key)) {
                continue;
            }
            gFollowed[key] = upload->AttachAsync([key, ended](const UploadOperation& operation) {
                if (Platform::Transfer::IsEnded(operation.Progress().Status)) {
                    ended(key);
                }
            });
        }
        // It may have ended before the follower was there.
        if (Platform::Transfer::IsEnded(upload->Progress().Status)) {
            ended(key);
        }
    }
}

void StorageMgr::RetryUploadingImgsAsync(bool resend) {
    if (!aUploadingFolder) {
        throw std::runtime_error("The uploading folder is not set up.");
    }
    const auto files = StorageFolder(*aUploadingFolder).GetFilesAsync();
    App::UpdateLiveTower(true, "Syncing uploads", false);
    const auto current = GetBackgroundUploads();

    for (const auto& file : files) {
        const std::string name = file.Name();
        std::optional<std::string> imageId;
        try {
            auto img = DeserializeImgAsync(&file);
            if (!img) {
                Utils::StartWriteErrorLog(ErrorCategory::Save, name, "Failed to find SER file for uploading image");
                continue;
            }
            imageId = img->Id.ToString();
            // Held to the end: a save of the image meanwhile leaves it to this pass rather
            // than recording it a second time.
            std::optional<UploadClaim> claim;
            claim.emplace(img->Id);
            if (!claim->Held()) {
                continue; // this process is sending it right now
            }
            const auto uploads = GetImgUploadOperations(current, *img);
            bool allCompleted = !uploads.empty();
            bool anyRunning = false;
            for (const auto& upload : uploads) {
                const auto status = upload->Progress().Status;
                allCompleted = allCompleted && status == BackgroundTransferStatus::Completed;
                // A transfer resumed after a restart is listed Idle or paused until it runs
                // again: anything that has not ended is still on its way.
                anyRunning = anyRunning || !Platform::Transfer::IsEnded(status);
            }
            // The user saved the image meanwhile: the record in "unsaved" is the newer one,
            // with the same files.
            const auto newer = aUnsavedFolder ? StorageFolder(*aUnsavedFolder).TryGetItemAsync(name) : std::nullopt;
            std::shared_ptr<Img> saved;
            if (newer && newer->IsOfType(Platform::Storage::StorageItemTypes::File)) {
                try {
                    const auto newerFile = newer->AsFile();
                    saved = DeserializeImgAsync(&newerFile);
                } catch (...) {
                    // Unreadable: the record here stands.
                }
            }
            const auto clear = [&] {
                ClearSerializedImage(*img, file);
                if (saved) {
                    DeleteSerializedImgFileAsync(*saved);
                    saved->IsDirty = false;
                }
                for (const auto& upload : uploads) {
                    upload->AttachAsync()->Close();
                }
            };

            if (allCompleted) {
                Utils::StartWriteErrorLog(ErrorCategory::Save, name, "Inserting previous uploaded image");
                const Img& record = saved ? *saved : *img;
                try {
                    if (!HasCloudRecord(record)) {
                        if (record.IsUnassigned()) {
                            ApiService::Instance()->SaveUnassignedImgAsync(record);
                        } else {
                            ApiService::Instance()->InsertImgAsync(record);
                        }
                    } else if (saved && !saved->IsUnassigned()) {
                        ApiService::Instance()->UpdateImgAsync(*saved);
                    }
                } catch (...) {
                    App::LogSlack("Failed to insert previously uploaded file", "Image Upload Sync Failed");
                    continue;
                }
                clear();
            } else if (anyRunning) {
                Utils::StartWriteErrorLog(ErrorCategory::Save, name,
                                          "Upload in progress for SER file while syncing, please ignore");
                FollowResumedUploads(uploads);
            } else if (resend) {
                Utils::StartWriteErrorLog(ErrorCategory::Save, name, "Re-uploading " + name);
                claim.reset(); // the upload takes it
                if (saved) {
                    // The user's newer record goes, from "unsaved", as a save of it would: once
                    // stored, the upload removes it and this one.
                    UploadThenInsertNewImgAsync(saved, false, newer->AsFile());
                } else {
                    UploadThenInsertNewImgAsync(img, true, file);
                }
            } else if (HasCloudRecord(*img)) {
                // Stopped after its cloud record: only the record files are left to go, with
                // the user's changes of a save meanwhile brought up first.
                if (saved && !saved->IsUnassigned()) {
                    ApiService::Instance()->UpdateImgAsync(*saved);
                }
                clear();
            }
        } catch (const std::exception& e) {
            // The record's name carries the patient's; the alert names the image by its id.
            OutboundEvent alert("Error syncing uploads for");
            const auto id = imageId ? Platform::Runtime::Guid::TryParse(*imageId) : std::nullopt;
            if (id) {
                alert.Add(Outbound::Id{"imageId", *id});
            } else {
                alert.Add(Outbound::FileRef::Of(name));
            }
            App::LogSlack(alert, "Error syncing uploads", &e);
        }
    }
    App::UpdateLiveTower(false, "", false);
}

} // namespace TalWinRT
