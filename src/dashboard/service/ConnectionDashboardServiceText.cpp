/*
 * Holds the small text helpers on which the dashboard's rows and summaries are built. They share
 * one rule: unset, empty and blank text all count as absent, and what is kept is trimmed.
 * Normalize applies that rule to a single value, while the coalesce and join helpers apply it
 * across lists through two templates. The timestamp helpers share one parser and differ only in
 * what they return when it fails.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

namespace TalWinRT {

using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;

namespace {

// The short date-time pattern the dashboards show, in the workstation's culture (en-US).
constexpr const char* kShortDateTime = "MMM d, h:mm tt";

// A template so that the initializer-list and vector overloads share one body. The dereference
// relies on IsBlank counting an unset value as blank.
template <class Range>
std::optional<std::string> CoalesceRange(const Range& values) {
    for (const auto& value : values) {
        if (!Text::IsBlank(value)) return Text::Trim(*value);
    }
    return std::nullopt;
}

// The separator goes in only between parts that are kept: " a ", unset and "b" joined by " | "
// give "a | b". With nothing kept the result is unset, not empty, so callers can choose their own
// fallback.
template <class Range>
std::optional<std::string> JoinRange(std::string_view separator, const Range& parts) {
    std::optional<std::string> joined;
    for (const auto& part : parts) {
        if (Text::IsBlank(part)) continue;
        if (joined) {
            joined->append(separator);
            joined->append(Text::Trim(*part));
        } else {
            joined = Text::Trim(*part);
        }
    }
    return joined;
}

} // namespace

std::optional<std::string> ConnectionDashboardService::Normalize(const std::optional<std::string>& text) {
    if (Text::IsBlank(text)) return std::nullopt;
    return Text::Trim(*text);
}

std::optional<std::string> ConnectionDashboardService::Coalesce(Parts values) { return CoalesceRange(values); }

std::optional<std::string> ConnectionDashboardService::Coalesce(const std::vector<std::optional<std::string>>& values) {
    return CoalesceRange(values);
}

std::optional<std::string> ConnectionDashboardService::JoinDisplayParts(std::string_view separator, Parts parts) {
    return JoinRange(separator, parts);
}

std::optional<std::string> ConnectionDashboardService::JoinDisplayParts(
    std::string_view separator, const std::vector<std::optional<std::string>>& parts) {
    return JoinRange(separator, parts);
}

std::optional<DateTimeOffset> ConnectionDashboardService::TryParseTimestamp(const std::optional<std::string>& text) {
    if (Text::IsBlank(text)) return std::nullopt;
    return Formats::TryParseDateTimeOffset(*text, false);
}

// Text that does not parse is shown trimmed as it stands, so an odd timestamp stays visible; blank
// text gives an unset result.
std::optional<std::string> ConnectionDashboardService::FormatTimestamp(const std::optional<std::string>& text) {
    if (const auto parsed = TryParseTimestamp(text)) return Formats::Format(parsed->ToLocalTime(), kShortDateTime);
    return Normalize(text);
}

// The minimum value marks a time that is missing or unreadable. FormatLogTimestamp tests for it,
// so the two must agree.
DateTimeOffset ConnectionDashboardService::ParseTimestampOrMin(const std::optional<std::string>& text) {
    return TryParseTimestamp(text).value_or(DateTimeOffset::MinValue());
}

// Blank matches blank: an unset expected value is found in a list holding an empty entry, but not
// in an empty list. Otherwise " scu1 " matches "SCU1".
bool ConnectionDashboardService::Contains(const std::vector<std::string>& values,
                                          const std::optional<std::string>& expected) {
    const auto wanted = Normalize(expected);
    for (const auto& value : values) {
        const auto entry = Normalize(value);
        if (!entry && !wanted) return true;
        if (entry && wanted && Text::EqualsIgnoreCase(*entry, *wanted)) return true;
    }
    return false;
}

// Finds tokens anywhere, even inside words, so "timeout" is found in "ReadTimeout".
bool ConnectionDashboardService::ContainsAny(const std::optional<std::string>& text,
                                             std::initializer_list<std::string_view> tokens) {
    if (!text) return false;
    for (const auto token : tokens) {
        if (Text::ContainsIgnoreCase(*text, token)) return true;
    }
    return false;
}

// A port of zero or less is left off: "pacs" with 104 gives "pacs:104", with 0 just "pacs".
std::string ConnectionDashboardService::BuildEndpoint(const std::optional<std::string>& host, int32_t port) {
    const auto normalized = Normalize(host);
    if (!normalized) return "Endpoint not configured";
    if (port > 0) return *normalized + ":" + Formats::Integer(port);
    return *normalized;
}

// Compares upper-cased copies, so names differing only in case are equal and sorting with "< 0"
// stays consistent.
int ConnectionDashboardService::CompareIgnoreCase(std::string_view a, std::string_view b) {
    const auto left = Text::ToUpper(a);
    const auto right = Text::ToUpper(b);
    return left.compare(right) < 0 ? -1 : (left == right ? 0 : 1);
}

} // namespace TalWinRT
