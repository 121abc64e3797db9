#pragma once

#include "appcore/App.h"
#include "appcore/AppValue.h"

#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

// The client of the legacy cloud data service, reduced to what the sign-in needs of it:
// the service's address and application key (deployment settings) and the current user
// whose token its requests would carry. It sends nothing itself.
class MobileServiceClient {
public:
    MobileServiceClient(std::string applicationUri, std::string applicationKey);

    // The process's client (App.aMobileService), made from the deployment on first use.
    static std::shared_ptr<MobileServiceClient> Instance();
    static void InstallInstance(std::shared_ptr<MobileServiceClient> client);

    const std::string& ApplicationUri() const { return mApplicationUri; }
    const std::string& ApplicationKey() const { return mApplicationKey; }

    AppValue<std::optional<MobileServiceUser>> CurrentUser;

private:
    std::string mApplicationUri;
    std::string mApplicationKey;
};

} // namespace TalWinRT
