/*
 * Fetches patients over HTTP for the location held in App::aLocationId or one the caller names,
 * and turns the JSON replies into Patient objects or raw activity rows. Requests take the same
 * path: build the URL, GetAsync, ValidateResponse, then read and bind the body. The
 * recent-activity loaders share ActivityRows for binding, while the loader for today's patients
 * binds its own rows so that it can skip and report the ones that fail to map.
 */
#include "cloud/api/ApiService.h"

#include "cloud/api/ApiReplyText.h"
#include "model/DateTimeUtils.h"
#include "model/JsonBinder.h"
#include "model/PatientDTO.h"
#include "platform/runtime/Formats.h"
#include "appcore/App.h"

#include <fmt/format.h>

namespace TalWinRT {

using Platform::Runtime::Formats;
using R = ApiReplyText;

namespace {

// The LL suffix makes the whole product 64-bit; the result, 31,536,000,000, would overflow a
// 32-bit int.
constexpr int64_t kYearMillis = 365LL * 24 * 60 * 60 * 1000;

// A body from which ParseOrNothing yields nothing counts as no rows, while parsed JSON of another
// shape throws. Callers can therefore tell an absent list from a wrong reply.
std::vector<PatientActivityDTO> ActivityRows(const std::string& body) {
    const auto parsed = R::ParseOrNothing(body);
    if (!parsed) {
        return {};
    }
    if (!parsed->is_array()) {
        throw JsonBindError(std::string("Expected a JSON array of activity rows but found ") + parsed->type_name() +
                            ".");
    }
    std::vector<PatientActivityDTO> rows;
    rows.reserve(parsed->size());
    for (const auto& row : *parsed) {
        rows.push_back(PatientActivityDTO::FromJson(row));
    }
    return rows;
}

} // namespace

// The returnEmptyOnFailure flag forgives only a non-success status. A body of the wrong shape
// still throws from ActivityRows, whatever the flag says.
std::vector<Patient> ApiService::LoadRecentActivityFromEndpointAsync(const std::string& endpoint,
                                                                     const QueryDictionary& queryParams,
                                                                     bool returnEmptyOnFailure) {
    const auto response = GetAsync(BuildCorlaneEntityUrl(endpoint, queryParams));
    if (returnEmptyOnFailure && !response.IsSuccessStatusCode()) {
        return {};
    }
    ValidateResponse(response, "load recent activity");
    std::vector<Patient> patients;
    for (const auto& row : ActivityRows(ReadBodyText(response))) {
        Patient patient = row.MapToPatient();
        // Rows that map to an empty id are dropped; the rest keep the order of the reply, and
        // duplicates are not merged.
        if (!patient.Id().IsEmpty()) {
            patients.push_back(std::move(patient));
        }
    }
    return patients;
}

// Asks for the last 365 days first. A failing status comes back as an empty list because of the
// final true, so failure and "no rows with an id" both lead to the second endpoint, which takes no
// time window.
std::vector<Patient> ApiService::LoadRecentActivity() {
    const int64_t utcEnd = DateTimeUtils::CurrentDateTimeMillis();
    const int64_t utcStart = utcEnd - kYearMillis;
    const auto location = App::aLocationId.Get();
    auto recent = LoadRecentActivityFromEndpointAsync(
        "Patient/v2/recent",
        {{"locationid", location}, {"utcStart", Formats::Integer(utcStart)}, {"utcEnd", Formats::Integer(utcEnd)}},
        true);
    if (!recent.empty()) {
        return recent;
    }
    return LoadRecentActivityFromEndpointAsync("Patient/fullrecent", {{"locationid", location}});
}

// Returns the rows unmapped, so entries that would map to an empty id stay in. The bounds are sent
// as given, without checking that utcStart precedes utcEnd.
std::vector<PatientActivityDTO> ApiService::LoadRecentActivityWindowAsync(int64_t utcStart, int64_t utcEnd,
                                                                          const std::optional<std::string>& locationId,
                                                                          bool allLocations) {
    QueryDictionary query{{"locationid", R::IsBlank(locationId) ? App::aLocationId.Get() : locationId},
                          {"utcStart", Formats::Integer(utcStart)},
                          {"utcEnd", Formats::Integer(utcEnd)}};
    // The flag is sent beside locationid and does not replace it.
    if (allLocations) {
        query.emplace_back("allLocations", "true");
    }
    const auto response = GetAsync(BuildCorlaneEntityUrl("Patient/v2/recent", query));
    ValidateResponse(response, "load recent activity window");
    return ActivityRows(ReadBodyText(response));
}

std::vector<Patient> ApiService::LoadTodaysPatientsAsync() {
    std::vector<Patient> patients;
    const auto response = GetAsync(BuildCorlaneEntityUrl("Patient/today", {{"locationid", App::aLocationId.Get()}}));
    ValidateResponse(response, "load today's patients");
    const Json reply = Json::parse(ReadBodyText(response));
    if (!reply.is_array()) {
        throw JsonBindError(std::string("Expected a JSON array of patients but found ") + reply.type_name() + ".");
    }
    std::vector<std::optional<PatientDTO>> rows;
    rows.reserve(reply.size());
    for (const auto& row : reply) {
        // A null element keeps its slot as nullopt, so positions and the row count still match the
        // reply.
        rows.push_back(row.is_null() ? std::nullopt : std::optional<PatientDTO>(PatientDTO::FromJson(row)));
    }
    // One broken record must not hide the rest of the day's patients. The alert says which
    // row of the reply failed and why, never the record: it holds the patient's name.
    size_t position = 0;
    for (const auto& row : rows) {
        // Counting before the try makes positions one-based and includes failed rows. For a reply
        // of [A, null, B], the alert says row 2 of 3 and A and B are returned.
        ++position;
        try {
            // Throwing here sends a null entry through the same catch as a mapping failure, so
            // both are reported alike.
            if (!row) {
                throw std::invalid_argument("The list of today's patients holds a null entry.");
            }
            patients.push_back(row->MapToPatient());
        } catch (const std::exception& e) {
            App::LogTelemetry("Error loading patient from DTO", &e);
            App::LogSlack({"A row of today's patients could not be mapped:",
                           Outbound::Count{"row", static_cast<int64_t>(position)},
                           Outbound::Count{"rows", static_cast<int64_t>(rows.size())},
                           Outbound::Fact{"entry", row ? Outbound::FixedText("record") : Outbound::FixedText("null")}},
                          "Error loading patient from DTO", &e);
        }
    }
    return patients;
}

} // namespace TalWinRT
