/*
 * Holds the one registered reconciler in a process-wide slot and forwards cloud mappings to it;
 * registering again replaces the earlier one.
 */
#include "cloud/api/DicomRepositoryHooks.h"

#include "platform/runtime/GuardedSlot.h"

namespace TalWinRT {

namespace {
Platform::Runtime::GuardedSlot<ICloudOriginalReconciler> gReconciler;
} // namespace

void DicomRepositoryHooks::RegisterCloudOriginalReconciler(std::shared_ptr<ICloudOriginalReconciler> reconciler) {
    gReconciler.Set(std::move(reconciler));
}

bool DicomRepositoryHooks::TryReconcileCloudOriginalAsync(const std::optional<std::string>& source,
                                                          const Platform::Runtime::Guid& appImageId,
                                                          const std::optional<std::string>& cloudHdImgUrl) {
    // The local pointer is used for both the test and the call, so a registration in between
    // cannot change the target. False means either no reconciler or no updated row.
    const auto reconciler = gReconciler.Get();
    // Outside the lock: the repository writes its index and wakes commitment reports.
    return reconciler ? reconciler->TryReconcileCloudOriginalAsync(source, appImageId, cloudHdImgUrl) : false;
}

} // namespace TalWinRT
