#pragma once

#include <string>

namespace TalWinRT {

// Progress of a sign-in or a refresh, as the login page shows it.
struct AuthStatusUpdatedEventArgs {
    std::string Status;
};

} // namespace TalWinRT
