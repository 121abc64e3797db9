/*
 * Reads, inserts, updates, deletes, searches and matches patients in the cloud. A Patient goes out
 * as a PatientDTO holding just the fields that the request needs, and records in replies are
 * mapped back to Patient. The three Load methods differ only in the keys they pass to
 * SearchPatientsAsync, which posts them and reads the list; two of them also depend on the search
 * flags for all locations, and all three on the one for shared patients, as App holds them at the
 * time of the call. InsertPatientAsync alone changes its argument, giving it the id that the cloud
 * assigned.
 */
#include "cloud/api/ApiService.h"

#include "cloud/api/ApiException.h"
#include "cloud/api/ApiReplyText.h"
#include "model/DateTimeUtils.h"
#include "model/JsonBinder.h"
#include "model/PatientDTO.h"
#include "platform/runtime/FormatException.h"
#include "platform/runtime/Formats.h"
#include "appcore/App.h"

#include <QString>

namespace TalWinRT {

using Platform::Runtime::Formats;
using Platform::Runtime::Guid;
using R = ApiReplyText;

namespace {

// The flags go out as text, since the values of a search are strings: true is sent as "True" in
// quotes, not as a JSON boolean.
const char* FlagText(bool flag) { return flag ? "True" : "False"; }

// The patient fields that the insert and the update send; everything else stays null.
PatientDTO IdentityBody(const Patient& patient) {
    PatientDTO dto;
    dto.LastName = patient.Lastname;
    dto.FirstName = patient.Firstname;
    // 0 stands for no date of birth; without this test such a patient would be sent with a date
    // made from 0.
    if (patient.DOB != 0) {
        dto.DateOfBirth = DateTimeUtils::ConvertMillisToDateTime(patient.DOB);
    }
    dto.EmrId = patient.EMRId;
    dto.Gender = patient.Gender;
    return dto;
}

// A reply list of patient records; a reply of nothing is no list at all.
std::vector<Patient> MapPatientList(const std::string& body) {
    // Json::parse throws its own error on a blank text. Reading it as "null" leads to the array
    // check instead, so an empty body ends in a JsonBindError that says "but found null."
    const Json reply = Json::parse(body.find_first_not_of(" \t\r\n") == std::string::npos ? "null" : body);
    if (!reply.is_array()) {
        throw JsonBindError(std::string("Expected a JSON array of patients but found ") + reply.type_name() + ".");
    }
    std::vector<Patient> out;
    out.reserve(reply.size());
    for (const auto& row : reply) {
        out.push_back(PatientDTO::FromJson(row).MapToPatient());
    }
    return out;
}

// An id that is present but malformed must stop the insert; falling back to an empty Guid would
// hide it.
Guid ParseGuidOrThrow(const std::string& text) {
    const auto id = Guid::TryParse(text);
    if (!id) {
        throw Platform::Runtime::FormatException("Unrecognized Guid format: '" + text + "'.");
    }
    return *id;
}

// The reply read as a Patient in its own JSON form. Nulls mean "no value" there, and a
// reply without an id gives a patient without one, not a made-up id.
Patient ReadAsPatient(const std::string& body) {
    const auto parsed = R::ParseOrNothing(body);
    if (!parsed) {
        throw JsonBindError("The insert reply holds no patient record.");
    }
    if (!parsed->is_object()) {
        throw JsonBindError(std::string("Expected a JSON object but found ") + parsed->type_name() + ".");
    }
    // Only the record's own members are filtered; nulls inside nested values stay.
    Json withoutNulls = Json::object();
    for (const auto& [key, value] : parsed->items()) {
        if (!value.is_null()) {
            withoutNulls[key] = value;
        }
    }
    Patient patient;
    // Has to come before FromJson, which fills in the id when the reply has one; clearing it later
    // would lose that id.
    patient.id.clear();
    Patient::JsonBinding().FromJson(patient, withoutNulls);
    patient.Id(patient.Id()); // the id in its one text form; the empty GUID when there is none
    return patient;
}

// The reply's status line and headers; cookies stay out, since the text goes to the logs.
std::string DescribeResponse(const Platform::Net::HttpResponseMessage& response) {
    std::string text = "StatusCode: " + std::to_string(response.StatusCode) + ", ReasonPhrase: '" +
                       response.ReasonPhrase + "', Headers:\n{\n";
    for (const auto& [name, value] : response.Headers) {
        // Header names are case-insensitive, so "set-cookie" is covered too. The name stays in the
        // text and just its value is replaced.
        const bool secret = QString::fromStdString(name).compare("Set-Cookie", Qt::CaseInsensitive) == 0;
        text += "  " + name + ": " + (secret ? std::string("<redacted>") : value) + "\n";
    }
    return text + "}";
}

} // namespace

std::vector<Patient> ApiService::GetPatientAsync(const Guid& patientId) {
    const auto response = GetAsync(BuildCorlaneEntityUrl("Patient", {{"id", patientId.ToString()}}));
    ValidateResponse(response, "get patient");
    return MapPatientList(ReadBodyText(response));
}

Patient ApiService::InsertPatientAsync(Patient& patient) {
    const std::string body = IdentityBody(patient).ToJson().dump();
    const auto response = PostJsonAsync("Patient", body);
    ValidateResponse(response, "insert patient", body);
    // Read before the status is looked at, since both the conflict and the normal path need the
    // text.
    const std::string text = ReadBodyText(response);
    // A conflict carries the existing patient's id, not a record: the data store offers
    // that patient instead, so it must not be read as the new one.
    if (response.StatusCode == 409) {
        throw DuplicatePatientException(text, DescribeResponse(response));
    }

    const auto parsed = R::ParseOrNothing(text);
    std::optional<PatientDTO> record;
    // For a reply that is not an object, record stays empty and the text goes to ReadAsPatient,
    // which throws for it. An object without an id takes the same route but can still give a
    // patient.
    if (parsed && parsed->is_object()) {
        record = PatientDTO::FromJson(*parsed);
    }
    Patient created = [&] {
        if (!record || R::IsBlank(record->Id)) {
            return ReadAsPatient(text);
        }
        Patient p;
        p.Id(ParseGuidOrThrow(*record->Id));
        p.DOB = record->DateOfBirth ? DateTimeUtils::ConvertDOBToMillis(*record->DateOfBirth) : 0;
        p.Firstname = record->FirstName;
        p.Lastname = record->LastName;
        p.EMRId = record->EmrId;
        // No location is a normal case and gives the empty Guid, but a malformed one throws.
        p.LocationId = R::IsBlank(record->LocationId) ? Guid() : ParseGuidOrThrow(*record->LocationId);
        p.Gender = record->Gender;
        if (!R::IsBlank(record->CreatedAt)) {
            // A creation time that cannot be read is passed over and p keeps its default, unlike
            // the ids, which throw.
            if (const auto createdAt = Formats::TryParseDateTimeOffset(*record->CreatedAt, false)) {
                p.CreatedAt = *createdAt;
            }
        }
        return p;
    }();
    // Set last, so the caller's patient keeps its old id when any step above throws.
    patient.Id(created.Id());
    return created;
}

void ApiService::UpdatePatientAsync(const Patient& patient) {
    PatientDTO dto = IdentityBody(patient);
    // IdentityBody leaves the id out, which suits the insert; here it goes into the body as well
    // as the path.
    dto.Id = patient.Id().ToString();
    const auto response = PutJsonAsync("Patient/" + patient.Id().ToString(), dto.ToJson().dump());
    ValidateResponse(response, "update patient");
    (void)ReadBodyText(response);
}

void ApiService::AddNewPatientEmrIdAsync(const Patient& patient) {
    PatientDTO dto;
    dto.Id = patient.Id().ToString();
    dto.EmrId = patient.EMRId;
    const auto response = PostJsonAsync("Patient/emrid", dto.ToJson().dump());
    ValidateResponse(response, "add new patient EMR ID");
    (void)ReadBodyText(response);
}

void ApiService::DeletePatientAsync(const Patient& patient) {
    const std::string id = patient.Id().ToString();
    const auto response = DeleteAsync("Patient/" + id);
    // Handled ahead of ValidateResponse so that the caller can tell a patient shared by someone
    // else from other failures.
    if (response.StatusCode == 401) {
        App::LogSlack("User is not authorized to delete this patient", "Delete Patient failed");
        throw UnauthorizedAccessException("This patient was shared by another provider.");
    }
    ValidateResponse(response, "delete patient");
}

std::vector<Patient> ApiService::SearchPatientsAsync(const QueryDictionary& queryParams) {
    Json body = Json::object();
    for (const auto& [key, value] : queryParams) {
        // A key without a value is sent as an explicit null instead of being dropped: {"input",
        // nullopt} becomes "input": null.
        body[key] = value ? Json(*value) : Json(nullptr);
    }
    const auto response = PostJsonAsync("Patient/search", body.dump());
    ValidateResponse(response, "search patients");
    return MapPatientList(ReadBodyText(response));
}

// searchAllLocations is fixed to "false" here, while the two query methods follow
// App::aSearchAllLocations.
std::vector<Patient> ApiService::LoadAllPatientsAsync(const std::optional<std::string>& locationId) {
    return SearchPatientsAsync({{"input", std::nullopt},
                                {"locationid", locationId},
                                {"searchAllLocations", "false"},
                                {"IncludeShared", FlagText(App::aSearchSharedPatients)}});
}

std::vector<Patient> ApiService::LoadPatientsFromQueryAsync(const std::optional<std::string>& firstName,
                                                            const std::optional<std::string>& lastName,
                                                            const std::optional<std::string>& emrId,
                                                            const std::optional<std::string>& locationId) {
    return SearchPatientsAsync({{"lastname", lastName},
                                {"firstname", firstName},
                                {"emrid", emrId},
                                {"locationid", locationId},
                                {"searchAllLocations", FlagText(App::aSearchAllLocations)},
                                {"IncludeShared", FlagText(App::aSearchSharedPatients)}});
}

// Sends one text under "input", where LoadPatientsFromQueryAsync sends the names and the EMR id
// under separate keys.
std::vector<Patient> ApiService::LoadPatientsFromFuzzyQueryAsync(const std::optional<std::string>& input,
                                                                 const std::optional<std::string>& locationId) {
    return SearchPatientsAsync({{"input", input},
                                {"locationid", locationId},
                                {"searchAllLocations", FlagText(App::aSearchAllLocations)},
                                {"IncludeShared", FlagText(App::aSearchSharedPatients)}});
}

// dob goes out as the plain integer, 0 included, not as the date that IdentityBody builds. A reply
// of nothing means that no patient matched.
std::optional<Patient> ApiService::MatchExistingPatient(const std::optional<std::string>& lastname,
                                                        const std::optional<std::string>& firstname,
                                                        const std::optional<std::string>& emrid, int64_t dob) {
    const auto response = GetAsync(BuildCorlaneEntityUrl("Patient/match", {{"lastname", lastname},
                                                                           {"firstname", firstname},
                                                                           {"emrid", emrid},
                                                                           {"dateofbirth", Formats::Integer(dob)}}));
    ValidateResponse(response, "match patient");
    const auto parsed = R::ParseOrNothing(ReadBodyText(response));
    if (!parsed) {
        return std::nullopt;
    }
    return PatientDTO::FromJson(*parsed).MapToPatient();
}

} // namespace TalWinRT
