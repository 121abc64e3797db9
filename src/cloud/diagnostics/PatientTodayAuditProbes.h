#pragma once

#include "cloud/diagnostics/PatientTodayImageSignalInfo.h"
#include "model/JsonValue.h"
#include "platform/runtime/DateTimeOffset.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// Lenient readers for a Patient/today reply whose shape is not trusted: rows at the top
// level or in a container, field names in any case or style, values as numbers, texts or
// dates. They only read, and report what they cannot read as not found.
//
// A "date value" is a JSON string the cloud's JSON reader would take for a date (ISO 8601
// date and time, or "/Date(ms)/"); the other strings are plain texts.
class PatientTodayAuditProbes {
public:
    using Names = std::vector<std::string>;

    static const Names& ItemContainerNames();   // "items", "value", "results", "data", "patients"
    static const Names& RowIdNames();           // "id", "patientId", "patientid"
    static const Names& NumericImageSignalNames();
    static const Names& ArrayImageSignalNames();

    // The kind of a parsed value as the cloud's JSON library names it: Object, Array,
    // String, Integer, Float, Boolean, Null or Date.
    static std::string KindName(const Json& value);

    // The item array of the reply and where it was found ("root-array", a container
    // name, else the body's kind name or "Unparsed"); null without one.
    static const Json* ResolvePatientTodayAuditItems(const Json* parsedBody, std::string& containerName);

    // The first property, in document order, whose name equals fieldName ignoring case;
    // null when there is none (a JSON null value is found).
    static const Json* TryGetAuditPropertyValue(const Json& obj, std::string_view fieldName);
    static std::optional<std::string> GetAuditItemString(const Json& obj, const Names& candidates);
    static std::optional<std::string> BuildPatientTodayAuditDisplayName(const Json& obj);
    // 0 in out when not readable.
    static bool TryGetAuditNumberValue(const Json* value, int64_t& out);
    static bool TryParseAuditDateTokenValue(const Json* value, Platform::Runtime::DateTimeOffset& out);
    static std::optional<Platform::Runtime::DateTimeOffset> TryGetAuditDateValue(const Json& obj,
                                                                                 std::optional<std::string>& fieldName,
                                                                                 const Names& candidates);

    static PatientTodayImageSignalInfo EvaluatePatientTodayImageSignal(const Json& row);
    // found: names compared ignoring case, the first spelling kept.
    static void EvaluateNumericImageSignal(const Json& row, Names& found, bool& hasPositiveSignal,
                                           bool& hasExplicitZeroSignal, const Names& candidates);
    static void EvaluateArrayImageSignal(const Json& row, Names& found, bool& hasPositiveSignal,
                                         bool& hasExplicitZeroSignal, const Names& candidates);

    static bool EqualsIgnoreCase(std::string_view a, std::string_view b);
};

} // namespace TalWinRT
