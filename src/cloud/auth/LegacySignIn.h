#pragma once

#include "cloud/auth/Auth0LegacyClient.h"
#include "appcore/AppValue.h"

#include <memory>
#include <string>

namespace TalWinRT {

// The older sign-in with a user name and password typed into the login page: the
// provider's resource-owner grant through its older kit, or, when that fails, through
// direct requests; then the legacy data service's delegated user. Stores no refresh
// token and sets neither the API token nor the tenant id.
class LegacySignIn {
public:
    // Does nothing while a data-service user is set.
    static void AuthenticateSetupAsync(const std::string& userName, const std::string& password);
    // The delegated data-service token, through the kit.
    static std::string AuthenticateAsync(const std::string& userName, const std::string& password);
    // The delegated data-service token, through direct requests.
    static std::string ManualAuthenticateAsync(const std::string& userName, const std::string& password);

    // The kit's client of the last legacy sign-in; logout drops it.
    static inline AppValue<std::shared_ptr<Auth0LegacyClient>> aAuth0Client;
};

} // namespace TalWinRT
