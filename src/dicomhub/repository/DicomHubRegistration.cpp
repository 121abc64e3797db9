#include "dicomhub/repository/DicomHubRegistration.h"

#include "cloud/api/DicomRepositoryHooks.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"

#include <memory>

namespace TalWinRT {

namespace {

// The cloud mapping of image listings tells the retained repository where the cloud holds
// each original, so that commitments waiting for cloud durability can complete.
class RepositoryReconciler : public ICloudOriginalReconciler {
public:
    bool TryReconcileCloudOriginalAsync(const std::optional<std::string>& source,
                                        const Platform::Runtime::Guid& appImageId,
                                        const std::optional<std::string>& cloudHdImgUrl) override {
        return LocalDicomRepositoryService::Instance()->TryReconcileCloudOriginalAsync(source, appImageId,
                                                                                      cloudHdImgUrl);
    }
};

} // namespace

void DicomHubRegistration::RegisterWithLowerLayers() {
    DicomRepositoryHooks::RegisterCloudOriginalReconciler(std::make_shared<RepositoryReconciler>());
}

} // namespace TalWinRT
