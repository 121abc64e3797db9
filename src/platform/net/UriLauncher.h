#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Platform::Net {

// Opens an address in the user's browser or mail program. Only http, https and mailto
// addresses are opened; anything else (file:, javascript:, a local program's scheme) is
// refused before it reaches the opener.
class UriLauncher {
public:
    // Receives an address that passed the checks; true when it was handed on.
    using Opener = std::function<bool(const std::string& uri)>;

    // False when the address is refused or could not be handed to the opener. Returns
    // once the opener has been started; the browser's fate is not followed.
    static bool LaunchUriAsync(const std::string& uri);

    // http, https or mailto, with no control character or blank anywhere.
    static bool IsLaunchable(const std::string& uri);

    // Replaces the opener (tests, the sign-in flow); an empty one restores xdg-open.
    static void SetOpener(Opener opener);

    // Runs program with the arguments as they are, no shell between, and waits for it.
    // Returns its exit status, or -1 when it could not be started or did not exit.
    static int RunProgram(const std::string& program, const std::vector<std::string>& arguments);
};

} // namespace Platform::Net
