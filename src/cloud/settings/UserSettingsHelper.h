#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// The per-user default device, kept in the local settings under "DefaultDevice_" + the
// user id (the signed-in user's profile name).
class UserSettingsHelper {
public:
    UserSettingsHelper() = delete;

    static std::string GetDefaultDeviceKey(const std::string& userId);
    // Nothing for a blank user id, without reading the settings.
    static std::optional<std::string> GetDefaultDevice(const std::optional<std::string>& userId);
    // Stores nothing when either id is blank; replaces an earlier value.
    static void SetDefaultDevice(const std::optional<std::string>& userId, const std::optional<std::string>& deviceId);
};

} // namespace TalWinRT
