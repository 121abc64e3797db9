#include "cloud/settings/UserSettingsHelper.h"

#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"

namespace TalWinRT {

namespace {
} // namespace

std::string UserSettingsHelper::GetDefaultDeviceKey(const std::string& userId) { return "DefaultDevice_" + userId; }

std::optional<std::string> UserSettingsHelper::GetDefaultDevice(const std::optional<std::string>& userId) {
    if (Platform::Runtime::Text::IsBlank(userId)) return std::nullopt;
    auto value = Platform::Storage::ApplicationData::LocalSettings().Lookup(GetDefaultDeviceKey(*userId));
    if (!value) return std::nullopt;
    // Whatever type an older build stored, the caller gets its text.
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    if (const auto* number = std::get_if<int32_t>(&*value)) return std::to_string(*number);
    return std::get<bool>(*value) ? "True" : "False";
}

void UserSettingsHelper::SetDefaultDevice(const std::optional<std::string>& userId,
                                          const std::optional<std::string>& deviceId) {
    if (Platform::Runtime::Text::IsBlank(userId) || Platform::Runtime::Text::IsBlank(deviceId)) return;
    Platform::Storage::ApplicationData::LocalSettings().Insert(GetDefaultDeviceKey(*userId), *deviceId);
}

} // namespace TalWinRT
