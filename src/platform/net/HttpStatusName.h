#pragma once

#include <string>

namespace Platform::Net {

// The name of an HTTP status as the support log and the cloud diagnostics spell it ("OK",
// "NotFound", "RequestEntityTooLarge": the words the support staff search for); the
// decimal code for a status without one.
std::string HttpStatusName(int statusCode);

} // namespace Platform::Net
