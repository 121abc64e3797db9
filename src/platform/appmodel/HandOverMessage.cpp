#include "platform/appmodel/HandOverMessage.h"

#include <cstdlib>
#include <string_view>

namespace Platform::AppModel {

namespace {

constexpr std::string_view kHeader = "talvane-hand-over/1\n";
constexpr std::string_view kStartupId = "startup-id=";
constexpr std::string_view kActivationToken = "activation-token=";
// The ids are short printable strings; anything longer or with control characters did not
// come from a launcher and is not passed on to the display server.
constexpr size_t kMaxIdLength = 512;

bool Plausible(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdLength) return false;
    for (const unsigned char c : id) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string FromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && Plausible(value) ? value : std::string();
}

} // namespace

HandOverMessage HandOverMessage::FromEnvironment(std::string arguments) {
    return {std::move(arguments), FromEnv("DESKTOP_STARTUP_ID"), FromEnv("XDG_ACTIVATION_TOKEN")};
}

std::string HandOverMessage::Encode() const {
    std::string message(kHeader);
    if (Plausible(StartupId)) message.append(kStartupId).append(StartupId).append("\n");
    if (Plausible(ActivationToken)) message.append(kActivationToken).append(ActivationToken).append("\n");
    return message.append("\n").append(Arguments);
}

HandOverMessage HandOverMessage::Decode(const std::string& message) {
    HandOverMessage decoded;
    if (message.compare(0, kHeader.size(), kHeader) != 0) {
        decoded.Arguments = message;
        return decoded;
    }
    size_t at = kHeader.size();
    while (at < message.size()) {
        const size_t end = message.find('\n', at);
        if (end == std::string::npos) return decoded; // cut short: no arguments came
        const std::string_view line(message.data() + at, end - at);
        at = end + 1;
        if (line.empty()) {
            decoded.Arguments = message.substr(at);
            break;
        }
        if (line.starts_with(kStartupId)) decoded.StartupId = std::string(line.substr(kStartupId.size()));
        if (line.starts_with(kActivationToken)) {
            decoded.ActivationToken = std::string(line.substr(kActivationToken.size()));
        }
    }
    if (!Plausible(decoded.StartupId)) decoded.StartupId.clear();
    if (!Plausible(decoded.ActivationToken)) decoded.ActivationToken.clear();
    return decoded;
}

} // namespace Platform::AppModel
