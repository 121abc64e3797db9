/*
 * Compares a value's text with the default device stored under the name in the signed-in user's
 * profile.
 */
#include "shell/converters/DefaultDevice.h"

#include "appcore/App.h"
#include "cloud/settings/UserSettingsHelper.h"
#include "shell/converters/ConverterValues.h"

namespace TalWinRT {

bool IsDefaultDevice(const std::any& value) {
    const std::optional<std::string> v = ConverterValues::Text(value);
    std::optional<std::string> user;
    if (const auto signedIn = App::aAuth0User.Get()) {
        const auto it = signedIn->Profile.find("name");
        // A name that is not a JSON string is passed on as its JSON text, so 42 becomes "42".
        if (it != signedIn->Profile.end()) user = it->is_string() ? it->get<std::string>() : it->dump();
    }
    return UserSettingsHelper::GetDefaultDevice(user) == v;
}

} // namespace TalWinRT
