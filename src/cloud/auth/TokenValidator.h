#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace TalWinRT {

// The one test of whether a JSON web token has expired, on which the whole application's
// judgement of an expired session rests. The signature is not checked.
class TokenValidator {
public:
    static inline const std::chrono::system_clock::time_point Epoch{};

    // True for a blank token, for one whose "exp" is at or before the current UTC time
    // (Platform::Runtime::Clock), and for one that cannot be read (with an alert and
    // telemetry "Failed to parse JWT"): a token nobody can read must not keep a session
    // alive. A payload without "exp" never expires.
    static bool HasExpired(const std::optional<std::string>& token);
};

} // namespace TalWinRT
