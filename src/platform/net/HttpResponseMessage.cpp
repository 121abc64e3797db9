/*
 * Finds a reply header by a linear search that ignores case.
 */
#include "platform/net/HttpResponseMessage.h"

#include <strings.h>

namespace Platform::Net {

// Returns a copy; a header present with an empty value still differs from nullopt.
std::optional<std::string> HttpResponseMessage::Header(const std::string& name) const {
    for (const auto& [key, value] : Headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace Platform::Net
