#pragma once

#include <string>

namespace Platform::AppModel {

// What a later start hands to the running process: its arguments and the launcher's
// activation ids, which a desktop with focus-stealing prevention wants before it lets the
// running window come to the front (DESKTOP_STARTUP_ID on X11, XDG_ACTIVATION_TOKEN on
// Wayland).
struct HandOverMessage {
    std::string Arguments;
    std::string StartupId;
    std::string ActivationToken;

    // This start's arguments with the ids of its environment.
    static HandOverMessage FromEnvironment(std::string arguments);
    std::string Encode() const;
    // A message without the header (a start of an older build) is all arguments.
    static HandOverMessage Decode(const std::string& message);
};

} // namespace Platform::AppModel
