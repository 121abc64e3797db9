#pragma once

#include <string>

namespace Platform::Security {

// One secret of the credential locker, identified by resource and user name.
struct PasswordCredential {
    std::string Resource;
    std::string UserName;
    std::string Password;
};

} // namespace Platform::Security
