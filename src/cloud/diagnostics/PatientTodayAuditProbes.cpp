#include "cloud/diagnostics/PatientTodayAuditProbes.h"

#include "cloud/api/ApiService.h"
#include "platform/runtime/Formats.h"

#include <cctype>
#include <cmath>
#include <regex>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;

namespace {

const PatientTodayAuditProbes::Names kFullName{"fullName", "fullname", "patientName", "patientname"};
const PatientTodayAuditProbes::Names kFirstName{"firstName", "firstname"};
const PatientTodayAuditProbes::Names kLastName{"lastName", "lastname"};

std::string Trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(ws) - first + 1));
}

bool IsDateValue(const Json& v) { return v.is_string() && ApiService::JsonKindName(v) == "date"; }

// Seconds (or milliseconds) since the epoch, within years 1 to 9999.
std::optional<DateTimeOffset> FromUnix(int64_t n, bool milliseconds) {
    const int64_t perUnit = milliseconds ? DateTime::TicksPerMillisecond : DateTime::TicksPerSecond;
    const int64_t minUnits = -(DateTime::UnixEpochTicks / perUnit);
    const int64_t maxUnits = (DateTime::MaxTicks - DateTime::UnixEpochTicks) / perUnit;
    if (n < minUnits || n > maxUnits) return std::nullopt;
    return DateTimeOffset(DateTime(DateTime::UnixEpochTicks + n * perUnit, DateTimeKind::Utc), std::chrono::minutes(0));
}

std::optional<DateTimeOffset> ParseDateValue(const std::string& text) {
    static const std::regex kMs(R"(^/Date\((-?\d+)([+-]\d{4})?\)/$)");
    std::smatch m;
    if (std::regex_match(text, m, kMs)) {
        const auto ms = Formats::TryParseInt64(m[1].str());
        return ms ? FromUnix(*ms, true) : std::nullopt;
    }
    return Formats::TryParseDateTimeOffset(text, /*assumeUtc=*/true);
}

void AddName(PatientTodayAuditProbes::Names& found, const std::string& name) {
    for (const auto& f : found) {
        if (PatientTodayAuditProbes::EqualsIgnoreCase(f, name)) return;
    }
    found.push_back(name);
}

} // namespace

const PatientTodayAuditProbes::Names& PatientTodayAuditProbes::ItemContainerNames() {
    static const Names names{"items", "value", "results", "data", "patients"};
    return names;
}

const PatientTodayAuditProbes::Names& PatientTodayAuditProbes::RowIdNames() {
    static const Names names{"id", "patientId", "patientid"};
    return names;
}

const PatientTodayAuditProbes::Names& PatientTodayAuditProbes::NumericImageSignalNames() {
    static const Names names{"modalitycount",    "modalityCount",   "imagecount", "imageCount",
                             "imgcount",         "imgCount",        "lastcapturedate", "lastCaptureDate",
                             "lastcreated",      "lastCreated"};
    return names;
}

const PatientTodayAuditProbes::Names& PatientTodayAuditProbes::ArrayImageSignalNames() {
    static const Names names{"images", "patientImages", "captures", "studies"};
    return names;
}

bool PatientTodayAuditProbes::EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string PatientTodayAuditProbes::KindName(const Json& value) {
    std::string kind = ApiService::JsonKindName(value);
    if (!kind.empty()) kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
    return kind;
}

const Json* PatientTodayAuditProbes::ResolvePatientTodayAuditItems(const Json* parsedBody, std::string& containerName) {
    if (!parsedBody) {
        containerName = "Unparsed";
        return nullptr;
    }
    containerName = KindName(*parsedBody);
    if (parsedBody->is_array()) {
        containerName = "root-array";
        return parsedBody;
    }
    if (!parsedBody->is_object()) return nullptr;
    for (const auto& candidate : ItemContainerNames()) {
        const Json* value = TryGetAuditPropertyValue(*parsedBody, candidate);
        if (value && value->is_array()) {
            containerName = candidate;
            return value;
        }
    }
    for (const auto& [name, value] : parsedBody->items()) {
        if (value.is_array()) {
            containerName = name;
            return &value;
        }
    }
    return nullptr;
}

const Json* PatientTodayAuditProbes::TryGetAuditPropertyValue(const Json& obj, std::string_view fieldName) {
    if (!obj.is_object()) return nullptr;
    for (const auto& [name, value] : obj.items()) {
        if (EqualsIgnoreCase(name, fieldName)) return &value;
    }
    return nullptr;
}

std::optional<std::string> PatientTodayAuditProbes::GetAuditItemString(const Json& obj, const Names& candidates) {
    for (const auto& candidate : candidates) {
        const Json* value = TryGetAuditPropertyValue(obj, candidate);
        if (!value || value->is_null()) continue;
        std::string text;
        if (value->is_string()) {
            text = Trim(value->get_ref<const std::string&>());
        } else if (value->is_boolean()) {
            text = value->get<bool>() ? "True" : "False";
        } else {
            text = value->dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        if (!Trim(text).empty()) return text;
    }
    return std::nullopt;
}

std::optional<std::string> PatientTodayAuditProbes::BuildPatientTodayAuditDisplayName(const Json& obj) {
    if (auto full = GetAuditItemString(obj, kFullName)) return full;
    std::string name;
    for (const auto* names : {&kFirstName, &kLastName}) {
        if (const auto part = GetAuditItemString(obj, *names)) {
            if (!name.empty()) name += ' ';
            name += Trim(*part);
        }
    }
    if (name.empty()) return std::nullopt;
    return name;
}

bool PatientTodayAuditProbes::TryGetAuditNumberValue(const Json* value, int64_t& out) {
    out = 0;
    if (!value) return false;
    switch (value->type()) {
    case Json::value_t::number_integer:
        out = value->get<int64_t>();
        return true;
    case Json::value_t::number_unsigned: {
        const auto u = value->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return false;  // beyond a whole number's range: not readable
        out = static_cast<int64_t>(u);
        return true;
    }
    case Json::value_t::number_float: {
        const double rounded = std::nearbyint(value->get<double>());  // halves to the even neighbour
        if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
            return false;
        }
        out = static_cast<int64_t>(rounded);
        return true;
    }
    case Json::value_t::string:
        if (IsDateValue(*value)) return false;
        if (const auto n = Formats::TryParseInt64(value->get_ref<const std::string&>())) {
            out = *n;
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool PatientTodayAuditProbes::TryParseAuditDateTokenValue(const Json* value, DateTimeOffset& out) {
    if (!value || value->is_null()) return false;
    std::optional<DateTimeOffset> parsed;
    if (value->is_string()) {
        parsed = ParseDateValue(value->get_ref<const std::string&>());
    }
    if (!parsed) {
        int64_t n = 0;
        if (TryGetAuditNumberValue(value, n)) {
            parsed = FromUnix(n, n >= 1'000'000'000'000);
        }
    }
    if (!parsed) return false;
    out = *parsed;
    return true;
}

std::optional<DateTimeOffset> PatientTodayAuditProbes::TryGetAuditDateValue(const Json& obj,
                                                                            std::optional<std::string>& fieldName,
                                                                            const Names& candidates) {
    fieldName.reset();
    for (const auto& candidate : candidates) {
        DateTimeOffset at;
        if (TryParseAuditDateTokenValue(TryGetAuditPropertyValue(obj, candidate), at)) {
            fieldName = candidate;
            return at;
        }
    }
    return std::nullopt;
}

PatientTodayImageSignalInfo PatientTodayAuditProbes::EvaluatePatientTodayImageSignal(const Json& row) {
    Names found;
    bool positive = false;
    bool zero = false;
    EvaluateNumericImageSignal(row, found, positive, zero, NumericImageSignalNames());
    EvaluateArrayImageSignal(row, found, positive, zero, ArrayImageSignalNames());
    return PatientTodayImageSignalInfo(std::move(found), positive, zero);
}

void PatientTodayAuditProbes::EvaluateNumericImageSignal(const Json& row, Names& found, bool& hasPositiveSignal,
                                                         bool& hasExplicitZeroSignal, const Names& candidates) {
    for (const auto& candidate : candidates) {
        const Json* value = TryGetAuditPropertyValue(row, candidate);
        if (!value) continue;
        AddName(found, candidate);
        int64_t n = 0;
        DateTimeOffset at;
        if (TryGetAuditNumberValue(value, n)) {
            if (n > 0) hasPositiveSignal = true;
            if (n == 0) hasExplicitZeroSignal = true;
        } else if (TryParseAuditDateTokenValue(value, at) && at > DateTimeOffset::MinValue()) {
            hasPositiveSignal = true;
        }
    }
}

void PatientTodayAuditProbes::EvaluateArrayImageSignal(const Json& row, Names& found, bool& hasPositiveSignal,
                                                       bool& hasExplicitZeroSignal, const Names& candidates) {
    for (const auto& candidate : candidates) {
        const Json* value = TryGetAuditPropertyValue(row, candidate);
        if (!value || !value->is_array()) continue;
        AddName(found, candidate);
        if (value->empty()) {
            hasExplicitZeroSignal = true;
        } else {
            hasPositiveSignal = true;
        }
    }
}

} // namespace TalWinRT
