/*
 * Derives one status with a label and a message from flags, counters and time stamps. The first
 * matching rule wins, in the order pending, failed, retrying or intermittent, seen, never seen.
 * Each outcome goes through the same builder, which stamps it with the evaluation time in UTC. The
 * overload without a time only supplies the clock's current time.
 */
#include "dashboard/service/StatusEvaluation.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <cmath>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Text;

const std::chrono::hours StatusEvaluator::DefaultFreshnessWindow{24};

namespace {

// Whole units of an age, halves to the even neighbour, raised to at least floor.
int64_t RoundedUnits(DateTime::Duration age, int64_t ticksPerUnit, int64_t floor) {
    // Under the default rounding mode 90 seconds are 1.5 minutes and become 2, while 150 seconds
    // are 2.5 minutes and also become 2.
    const double units = static_cast<double>(age.count()) / static_cast<double>(ticksPerUnit);
    return std::max<int64_t>(static_cast<int64_t>(std::nearbyint(units)), floor);
}

} // namespace

StatusEvaluation StatusEvaluator::Evaluate(const StatusEvaluationInput* input, const DateTimeOffset& now) const {
    const StatusEvaluationInput empty;
    const StatusEvaluationInput& in = input ? *input : empty;
    if (in.IsPending) return Build(StatusKind::Pending, Coalesce(in.PendingLabel, "Verifying"), "Operation in progress", now);
    // With IsRetrying set, a recorded failure falls through to the warning below, unless the
    // retries are exhausted.
    if (in.RetryExhausted || (in.LastFailureUtc && !in.IsRetrying)) {
        return Build(StatusKind::Err, Coalesce(in.ErrorLabel, "Failed"), "User action required", now);
    }
    if (in.IsRetrying || IsIntermittent(in)) {
        return Build(StatusKind::Warn, Coalesce(in.WarnLabel, "Degraded"), "Retry in progress", now);
    }
    if (in.LastSuccessUtc) {
        // A success stamped later than now would give a negative age; raised to zero, it reads as
        // "Last seen just now".
        const auto age = std::max(now - *in.LastSuccessUtc, DateTime::Duration::zero());
        if (age <= DefaultFreshnessWindow) {
            return Build(StatusKind::Ok, Coalesce(in.SuccessLabel, "Online"), FormatLastSeen(age), now);
        }
        return Build(StatusKind::Idle, Coalesce(in.IdleLabel, "Not seen recently"), FormatStale(age), now);
    }
    return Build(StatusKind::Idle, Coalesce(in.IdleLabel, "Unverified"), "No activity yet", now);
}

StatusEvaluation StatusEvaluator::Evaluate(const StatusEvaluationInput* input) const {
    return Evaluate(input, DateTimeOffset(DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow())));
}

// Both thresholds must be met: 3 failures in 10 attempts count as intermittent, 3 in 9 do not.
bool StatusEvaluator::IsIntermittent(const StatusEvaluationInput& input) {
    return input.RecentAttemptCount >= 10 && input.RecentFailureCount >= 3;
}

StatusEvaluation StatusEvaluator::Build(StatusKind kind, const std::string& label, const std::string& message,
                                        const DateTimeOffset& now) {
    StatusEvaluation result;
    result.Kind = kind;
    result.Label = label;
    result.Message = message;
    result.EvaluatedAtUtc = now.ToUniversalTime();
    return result;
}

std::string StatusEvaluator::Coalesce(const std::optional<std::string>& value, const std::string& fallback) {
    return Text::IsBlank(value) ? fallback : Text::Trim(*value);
}

std::string StatusEvaluator::FormatLastSeen(DateTime::Duration age) {
    if (age < std::chrono::minutes(1)) return "Last seen just now";
    // The unit is picked before rounding, so an age of 59 minutes 40 seconds reads "60m ago", not
    // "1h ago".
    if (age < std::chrono::hours(1)) {
        return "Last seen " + std::to_string(RoundedUnits(age, DateTime::TicksPerMinute, 1)) + "m ago";
    }
    return "Last seen " + std::to_string(RoundedUnits(age, DateTime::TicksPerHour, 1)) + "h ago";
}

std::string StatusEvaluator::FormatStale(DateTime::Duration age) {
    return "Last seen " + std::to_string(RoundedUnits(age, DateTime::TicksPerHour, 24)) + "h ago, verify now";
}

} // namespace TalWinRT
