#include "cloud/api/MobileServiceClient.h"

#include "appcore/DeploymentSettings.h"
#include "platform/runtime/GuardedSlot.h"
#include "model/Img.h"
#include "platform/net/HttpClient.h"

#include <stdexcept>

#include <mutex>

namespace TalWinRT {

namespace {
Platform::Runtime::GuardedSlot<MobileServiceClient> gClient;
} // namespace

MobileServiceClient::MobileServiceClient(std::string applicationUri, std::string applicationKey)
    : mHttp(std::make_unique<Platform::Net::HttpClient>()),
      mApplicationUri(std::move(applicationUri)),
      mApplicationKey(std::move(applicationKey)) {}

MobileServiceClient::~MobileServiceClient() = default;

void MobileServiceClient::UpdateImgAsync(const Img& img, const FormParameters& parameters) {
    auto user = CurrentUser.Get();
    if (!user) {
        user = App::aMobileServiceUser.Get();
    }
    if (!user || user->MobileServiceAuthenticationToken.empty()) {
        throw std::runtime_error("No user is signed in to the data service.");
    }
    if (mApplicationUri.empty()) {
        throw std::runtime_error("The data service has no address.");
    }
    std::string uri = mApplicationUri;
    if (uri.back() != '/') {
        uri += '/';
    }
    uri += "tables/Img/" + img.Id.ToString();
    std::string query;
    for (const auto& [key, value] : parameters) {
        query += (query.empty() ? "?" : "&") + FormUrlEncoding::EncodeQueryValue(key) + "=" +
                 FormUrlEncoding::EncodeQueryValue(value);
    }
    Platform::Net::HttpRequestMessage request =
        Platform::Net::HttpRequestMessage::Json(Platform::Net::HttpMethod::Patch, uri + query, img.ToJson().dump());
    request.Headers = {{"X-ZUMO-APPLICATION", mApplicationKey},
                       {"X-ZUMO-AUTH", user->MobileServiceAuthenticationToken}};
    const auto response = mHttp->SendAsync(request);
    if (!response.IsSuccessStatusCode()) {
        throw std::runtime_error("The data service refused the image update: " + std::to_string(response.StatusCode) +
                                 " " + response.ReasonPhrase);
    }
}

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
