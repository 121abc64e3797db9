#include "cloud/api/MobileServiceClient.h"

#include "appcore/DeploymentSettings.h"
#include "platform/runtime/GuardedSlot.h"

namespace TalWinRT {

namespace {
Platform::Runtime::GuardedSlot<MobileServiceClient> gClient;
} // namespace

MobileServiceClient::MobileServiceClient(std::string applicationUri, std::string applicationKey)
    : mApplicationUri(std::move(applicationUri)), mApplicationKey(std::move(applicationKey)) {}

std::shared_ptr<MobileServiceClient> MobileServiceClient::Instance() {
    return gClient.GetOrCreate([] {
        const auto settings = DeploymentSettings::Current();
        return std::make_shared<MobileServiceClient>(settings.DataServiceUrl.value_or(""),
                                                     settings.DataServiceKey.value_or(""));
    });
}

void MobileServiceClient::InstallInstance(std::shared_ptr<MobileServiceClient> client) {
    gClient.Set(std::move(client));
}

} // namespace TalWinRT
