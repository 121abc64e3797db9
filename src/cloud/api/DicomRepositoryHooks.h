#pragma once

#include "platform/runtime/Guid.h"

#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

// The retained DICOM repository's part of the cloud mapping: it records that the cloud
// holds an application image's original at an HD URL. The repository sits above the cloud
// client, so it reaches the client only through this.
class ICloudOriginalReconciler {
public:
    virtual ~ICloudOriginalReconciler() = default;
    // Handles and logs its own errors; the flag says whether a retained row was updated.
    // Blocks.
    virtual bool TryReconcileCloudOriginalAsync(const std::optional<std::string>& source,
                                                const Platform::Runtime::Guid& appImageId,
                                                const std::optional<std::string>& cloudHdImgUrl) = 0;
};

// Where the hub registers its repository at start-up (tests register fakes). Until then
// the cloud mapping still writes its lines, and the repository is simply not told.
class DicomRepositoryHooks {
public:
    static void RegisterCloudOriginalReconciler(std::shared_ptr<ICloudOriginalReconciler> reconciler);
    static bool TryReconcileCloudOriginalAsync(const std::optional<std::string>& source,
                                               const Platform::Runtime::Guid& appImageId,
                                               const std::optional<std::string>& cloudHdImgUrl);
};

} // namespace TalWinRT
