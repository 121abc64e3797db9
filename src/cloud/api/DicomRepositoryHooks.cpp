#include "cloud/api/DicomRepositoryHooks.h"

#include <mutex>

namespace TalWinRT {

namespace {
std::mutex gMutex;
std::shared_ptr<ICloudOriginalReconciler> gReconciler;
} // namespace

void DicomRepositoryHooks::RegisterCloudOriginalReconciler(std::shared_ptr<ICloudOriginalReconciler> reconciler) {
    std::lock_guard lock(gMutex);
    gReconciler = std::move(reconciler);
}

bool DicomRepositoryHooks::TryReconcileCloudOriginalAsync(const std::optional<std::string>& source,
                                                          const Platform::Runtime::Guid& appImageId,
                                                          const std::optional<std::string>& cloudHdImgUrl) {
    std::shared_ptr<ICloudOriginalReconciler> reconciler;
    {
        std::lock_guard lock(gMutex);
        reconciler = gReconciler;
    }
    // Outside the lock: the repository writes its index and wakes commitment reports.
    return reconciler ? reconciler->TryReconcileCloudOriginalAsync(source, appImageId, cloudHdImgUrl) : false;
}

} // namespace TalWinRT
