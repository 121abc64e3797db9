#pragma once

#include <any>

namespace TalWinRT {

// Whether the value's text is the default device stored for the signed-in user (both none
// counts as equal, as when nobody is signed in and no device is given).
bool IsDefaultDevice(const std::any& value);

} // namespace TalWinRT
