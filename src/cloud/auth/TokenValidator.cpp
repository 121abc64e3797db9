#include "cloud/auth/TokenValidator.h"

#include "cloud/auth/JsonWebToken.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Text.h"
#include "appcore/App.h"

#include <cmath>
#include <stdexcept>

namespace TalWinRT {

namespace {
} // namespace

bool TokenValidator::HasExpired(const std::optional<std::string>& token) {
    if (Platform::Runtime::Text::IsBlank(token)) return true;
    try {
        const auto payload = JsonWebToken::DecodePayload(*token);
        const auto exp = payload.find("exp");
        if (exp == payload.end()) return false;
        if (!exp->is_number()) throw std::invalid_argument("jwt exp is not a number.");
        const double seconds = exp->get<double>();
        if (!std::isfinite(seconds)) throw std::invalid_argument("jwt exp is not a finite number.");
        // Beyond the clock's range: such a time is never reached, or long past.
        constexpr double kRange = 1e11;
        if (seconds > kRange) return false;
        if (seconds < -kRange) return true;
        const auto expiry =
            Epoch + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
        return expiry <= Platform::Runtime::Clock::Current()->UtcNow();
    } catch (const std::exception& ex) {
        App::LogSlack("Failed to parse JWT", {}, &ex, App::SlackSeverityIcon::High);
        App::LogTelemetry("Failed to parse JWT", &ex);
        return true;
    }
}

} // namespace TalWinRT
