#pragma once

#include "storage/ISessionLogout.h"
#include "storage/ITokenValidator.h"
#include "storage/IWindowContent.h"

#include <memory>

namespace TalWinRT {

// Where the layers above the data store (sign-in, shell) register what the data store calls
// upward. The silent session refresh itself goes through SessionHooks of the cloud client.
//
// Until something is registered: every token counts as expired (no session can be checked,
// so none is trusted), the logout does nothing, and no page shows the activity feed.
class DataStoreHooks {
public:
    static void RegisterTokenValidator(std::shared_ptr<ITokenValidator> validator);
    static void RegisterLogout(std::shared_ptr<ISessionLogout> logout);
    static void RegisterWindowContent(std::shared_ptr<IWindowContent> content);

    static std::shared_ptr<ITokenValidator> TokenValidator();
    static std::shared_ptr<ISessionLogout> Logout();
    static std::shared_ptr<IWindowContent> WindowContent();
};

} // namespace TalWinRT
