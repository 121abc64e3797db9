#pragma once

#include "model/StatusKind.h"
#include "platform/runtime/DateTimeOffset.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace TalWinRT {

// One entry of the audit trail: who did what to which subject, with which outcome.
struct AuditEventModel {
    std::optional<std::string> Id;
    // The default value means "unset": the emit stamps it with the current time.
    Platform::Runtime::DateTimeOffset TimestampUtc;
    std::optional<std::string> Actor;
    std::optional<std::string> Action;
    std::optional<std::string> Subject;
    StatusKind Outcome = StatusKind::Ok;
    std::optional<std::string> Detail;
    std::optional<std::map<std::string, std::string>> Tags;
};

struct AuditQuery {
    std::optional<Platform::Runtime::DateTimeOffset> FromUtc;
    std::optional<Platform::Runtime::DateTimeOffset> ToUtc;
    std::optional<std::string> Action;
    std::optional<std::string> Subject;
    std::optional<StatusKind> Outcome;
    int32_t MaxResults = 250;
};

enum class AuditExportFormat : int32_t {
    Csv = 0,
    Json = 1,
    Hl7Iheaudit = 2,
};

// One telemetry measurement.
struct MetricSample {
    std::optional<std::string> Metric;
    double Value = 0;
    Platform::Runtime::DateTimeOffset TimestampUtc;
    std::map<std::string, std::string> Tags;
};

} // namespace TalWinRT
