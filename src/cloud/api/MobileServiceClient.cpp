#include "cloud/api/MobileServiceClient.h"

#include "appcore/DeploymentSettings.h"

#include <mutex>

namespace TalWinRT {

namespace {
std::mutex gMutex;
std::shared_ptr<MobileServiceClient> gClient;
} // namespace

MobileServiceClient::MobileServiceClient(std::string applicationUri, std::string applicationKey)
    : mApplicationUri(std::move(applicationUri)), mApplicationKey(std::move(applicationKey)) {}

std::shared_ptr<MobileServiceClient> MobileServiceClient::Instance() {
    std::lock_guard lock(gMutex);
    if (!gClient) {
        const auto settings = DeploymentSettings::Current();
        gClient = std::make_shared<MobileServiceClient>(settings.DataServiceUrl.value_or(""),
                                                        settings.DataServiceKey.value_or(""));
    }
    return gClient;
}

void MobileServiceClient::InstallInstance(std::shared_ptr<MobileServiceClient> client) {
    std::lock_guard lock(gMutex);
    gClient = std::move(client);
}

} // namespace TalWinRT
