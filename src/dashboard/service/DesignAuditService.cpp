/*
 * Keeps audit events in memory and answers filtered queries and text exports from them. Emitting
 * completes the caller's event, stores it under the lock, publishes it to live subscribers and
 * then writes one support-log line, in that order. Queries walk the same list under the same lock
 * and hand out pointers to the stored events, not copies, so the holder of a result sees the
 * object the trail holds. Exports run a query first and then render its rows as text with CRLF
 * line ends.
 */
#include "dashboard/service/DesignAuditService.h"

#include "appcore/App.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr int32_t kDefaultMaxResults = 250;

DateTimeOffset UtcNow() {
    const auto utc = DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow());
    return DateTimeOffset(DateTime::SpecifyKind(utc, DateTimeKind::Utc));
}

nlohmann::ordered_json Nullable(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The export's time stamps as the JSON readers of the trail expect them: trailing zeros of
// the fraction left out, the offset always written.
std::string JsonTimestamp(const DateTimeOffset& value) {
    return Formats::Format(value, "yyyy'-'MM'-'dd'T'HH':'mm':'ss.FFFFFFFzzz");
}

// Only the line breaks that dump() puts between elements are changed here, since a line break
// inside a JSON string is already written as an escape. The input must use bare LF: an existing CR
// LF would come out as CR CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            out += kCrLf;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string DesignAuditService::Normalize(const std::optional<std::string>& value) {
    return Text::IsBlank(value) ? std::string("n/a") : Text::Trim(*value);
}

std::string DesignAuditService::OutcomeName(StatusKind kind) {
    switch (kind) {
    case StatusKind::Ok: return "Ok";
    case StatusKind::Warn: return "Warn";
    case StatusKind::Err: return "Err";
    case StatusKind::Pending: return "Pending";
    case StatusKind::Idle: return "Idle";
    }
    // Reached just for a number outside the named kinds, which is then written as its digits.
    return std::to_string(static_cast<int32_t>(kind));
}

void DesignAuditService::EmitAsync(const AuditEventPtr& evt) {
    if (!evt) {
        throw std::invalid_argument("evt");
    }
    if (Text::IsBlank(evt->Id)) {
        evt->Id = Platform::Runtime::Guid::NewGuid().ToStringN();
    }
    if (evt->TimestampUtc.EqualsExact(DateTimeOffset())) {
        evt->TimestampUtc = UtcNow();
    } else {
        // An event that brings its own time keeps that instant and is only moved to offset zero.
        evt->TimestampUtc = evt->TimestampUtc.ToUniversalTime();
    }
    if (!evt->Tags) {
        evt->Tags.emplace();
    }
    {
        std::lock_guard lock(mLock);
        mEvents.push_back(evt);
    }
    // Published with the lock already released, because a subscriber that queries the trail on
    // this thread would otherwise wait for a mutex the thread itself holds.
    mLive.Publish(evt);
    const std::string message = "action=" + Normalize(evt->Action) + " subject=" + Normalize(evt->Subject) +
                                " outcome=" + OutcomeName(evt->Outcome) + " detail=" + Normalize(evt->Detail);
    if (!App::AppendSupportDiagnosticAsync(std::string("DesignAudit"), message)) {
        throw std::runtime_error("The audit event could not be written to the support log.");
    }
}

std::vector<AuditEventPtr> DesignAuditService::QueryAsync(const std::optional<AuditQuery>& query) {
    const AuditQuery q = query.value_or(AuditQuery());
    // Zero or a negative maximum means the default of 250, not an empty or unlimited result.
    const size_t limit = static_cast<size_t>(q.MaxResults > 0 ? q.MaxResults : kDefaultMaxResults);
    std::vector<AuditEventPtr> matches;
    std::lock_guard lock(mLock);
    for (const auto& e : mEvents) {
        // Both time bounds are inclusive: an event stamped exactly at FromUtc or ToUtc is kept.
        if (q.FromUtc && e->TimestampUtc < *q.FromUtc) continue;
        if (q.ToUtc && e->TimestampUtc > *q.ToUtc) continue;
        // Compared as given: a query for "connect" does not find " connect".
        if (!Text::IsBlank(q.Action) && !(e->Action && Text::EqualsIgnoreCase(*e->Action, *q.Action))) continue;
        if (!Text::IsBlank(q.Subject) && !(e->Subject && Text::EqualsIgnoreCase(*e->Subject, *q.Subject))) continue;
        if (q.Outcome && e->Outcome != *q.Outcome) continue;
        matches.push_back(e);
    }
    // Sorting newest first before the cut makes the limit drop the oldest matches: of 300 hits
    // with a limit of 250, the 50 oldest go. Events with equal stamps keep the order in which they
    // were stored.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const AuditEventPtr& a, const AuditEventPtr& b) { return a->TimestampUtc > b->TimestampUtc; });
    if (matches.size() > limit) {
        matches.resize(limit);
    }
    return matches;
}

std::unique_ptr<std::istream> DesignAuditService::ExportAsync(const std::optional<AuditQuery>& query,
                                                              AuditExportFormat format) {
    // The rows come through QueryAsync, so its limit and its newest-first order hold for the
    // export too.
    const auto rows = QueryAsync(query);
    std::string text = format == AuditExportFormat::Csv ? BuildCsv(rows) : BuildJson(rows);
    return std::make_unique<std::istringstream>(std::move(text), std::ios::in | std::ios::binary);
}

// Quotes every field and doubles the quotes inside it, so a comma or line break in a value stays
// within its field: a "b" becomes "a ""b""". A missing value becomes an empty quoted field.
std::string DesignAuditService::Escape(const std::optional<std::string>& value) {
    std::string out = "\"";
    for (const char c : value.value_or("")) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string DesignAuditService::BuildCsv(const std::vector<AuditEventPtr>& events) {
    std::string out = std::string("timestampUtc,actor,action,subject,outcome,detail") + kCrLf;
    for (const auto& e : events) {
        if (!e) continue;
        out += Escape(Formats::RoundTrip(e->TimestampUtc)) + "," + Escape(e->Actor) + "," + Escape(e->Action) + "," +
               Escape(e->Subject) + "," + Escape(OutcomeName(e->Outcome)) + "," + Escape(e->Detail) + kCrLf;
    }
    return out;
}

std::string DesignAuditService::BuildJson(const std::vector<AuditEventPtr>& events) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& e : events) {
        if (!e) continue;
        nlohmann::ordered_json o;
        o["Id"] = Nullable(e->Id);
        o["TimestampUtc"] = JsonTimestamp(e->TimestampUtc);
        o["Actor"] = Nullable(e->Actor);
        o["Action"] = Nullable(e->Action);
        o["Subject"] = Nullable(e->Subject);
        o["Outcome"] = static_cast<int32_t>(e->Outcome);
        o["Detail"] = Nullable(e->Detail);
        auto tags = nlohmann::ordered_json::object();
        if (e->Tags) {
            for (const auto& [k, v] : *e->Tags) {
                tags[k] = v;
            }
        }
        o["Tags"] = std::move(tags);
        array.push_back(std::move(o));
    }
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw and lose the whole export over one bad text.
    return WithCrLf(array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

} // namespace TalWinRT
