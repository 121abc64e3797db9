#pragma once

#include "appcore/App.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace TalWinRT {

// The client of the provider's older sign-in kit (App.aAuth0Client): the resource-owner
// sign-in and the delegation request, spoken as JSON to the provider's legacy endpoints.
// Failures to reach the provider raise with the transport failure nested inside; a
// refusal raises with the HTTP status in its message.
class Auth0LegacyClient {
public:
    // baseUri: "https://" and the provider's domain.
    Auth0LegacyClient(std::string baseUri, std::string clientId);

    Auth0User LoginAsync(const std::string& connection, const std::string& userName, const std::string& password,
                         const std::string& scope);
    // Uses the identity token of the last LoginAsync.
    nlohmann::json GetDelegationTokenAsync(const std::string& targetClientId, const nlohmann::json& options);

    const std::optional<Auth0User>& CurrentUser() const { return mUser; }

private:
    nlohmann::ordered_json Send(const std::string& method, const std::string& path,
                                const std::optional<nlohmann::json>& body, const std::optional<std::string>& bearer);

    std::string mBaseUri;
    std::string mClientId;
    std::optional<Auth0User> mUser;
};

} // namespace TalWinRT
