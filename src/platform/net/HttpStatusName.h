#pragma once

#include <string>

namespace Platform::Net {

// The name of an HTTP status as the original platform's status enumeration spells it
// ("OK", "NotFound", "RequestEntityTooLarge"); the decimal code for a status without one.
std::string HttpStatusName(int statusCode);

} // namespace Platform::Net
