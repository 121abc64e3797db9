#pragma once

#include "model/StatusKind.h"
#include "platform/runtime/DateTimeOffset.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// The facts a status is derived from.
struct StatusEvaluationInput {
    bool IsPending = false;
    bool IsRetrying = false;
    bool RetryExhausted = false;
    std::optional<Platform::Runtime::DateTimeOffset> LastSuccessUtc;
    std::optional<Platform::Runtime::DateTimeOffset> LastFailureUtc;
    int32_t RecentFailureCount = 0;
    int32_t RecentAttemptCount = 0;
    // Each replaces the default label of its outcome; IdleLabel those of both idle outcomes.
    std::optional<std::string> PendingLabel;
    std::optional<std::string> SuccessLabel;
    std::optional<std::string> WarnLabel;
    std::optional<std::string> ErrorLabel;
    std::optional<std::string> IdleLabel;
};

struct StatusEvaluation {
    StatusKind Kind = StatusKind::Ok;
    std::optional<std::string> Label;
    std::optional<std::string> Message;
    // The time the evaluation was made for, at offset zero.
    std::optional<Platform::Runtime::DateTimeOffset> EvaluatedAtUtc;
};

// Turns facts into one status. Pure: reads only its input and the time it is given.
class StatusEvaluator {
public:
    // A success counts as fresh while its age is at most this.
    static const std::chrono::hours DefaultFreshnessWindow;

    StatusEvaluation Evaluate(const StatusEvaluationInput* input, const Platform::Runtime::DateTimeOffset& now) const;
    // now is the current UTC time of the installed clock.
    StatusEvaluation Evaluate(const StatusEvaluationInput* input) const;

    static bool IsIntermittent(const StatusEvaluationInput& input);
    static StatusEvaluation Build(StatusKind kind, const std::string& label, const std::string& message,
                                  const Platform::Runtime::DateTimeOffset& now);
    // The fallback for a blank value, else the trimmed value.
    static std::string Coalesce(const std::optional<std::string>& value, const std::string& fallback);
    static std::string FormatLastSeen(Platform::Runtime::DateTime::Duration age);
    static std::string FormatStale(Platform::Runtime::DateTime::Duration age);
};

} // namespace TalWinRT
