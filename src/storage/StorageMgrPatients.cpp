/*
 * Loads, finds, inserts, changes and matches patients through ApiService, and keeps the store's
 * patient list, search results and current patient in step with some of those calls. A list load
 * empties its list first and stores the reply after, so a call that fails in between leaves the
 * list emptied and raises to the caller. Lookup by id and matching try the loaded list before the
 * cloud. Of the two inserts, one asks the user about a duplicate and sets the current patient,
 * while the other shows no dialog and reports the duplicate's id.
 */
#include "storage/StorageMgr.h"

#include "cloud/api/ApiException.h"
#include "cloud/api/ApiService.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "appcore/App.h"
#include "storage/PatientMatching.h"

#include <algorithm>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Guid;

namespace {

std::shared_ptr<StorageMgr::PatientCollection> ToCollection(std::vector<Patient> patients) {
    std::vector<std::shared_ptr<Patient>> items;
    items.reserve(patients.size());
    for (auto& p : patients) items.push_back(std::make_shared<Patient>(std::move(p)));
    return std::make_shared<StorageMgr::PatientCollection>(std::move(items));
}

// The signed-in user's own location, as the sign-in profile gives it.
std::string ProfileLocationId() {
    // A string is returned as it stands and any other JSON value as its JSON text, so the number
    // 42 gives "42". A missing or null entry raises.
    const auto user = App::aAuth0User.Get();
    if (user && user->Profile.is_object()) {
        const auto it = user->Profile.find("locationid");
        if (it != user->Profile.end() && !it->is_null()) {
            return it->is_string() ? it->get<std::string>() : it->dump();
        }
    }
    throw std::runtime_error("The signed-in profile holds no location id.");
}

// A conflict's body is the existing patient's id as a JSON string.
std::string ExistingPatientId(const std::string& body) {
    // Only the quotes are removed; the rest is not checked, so both inserts test it with
    // Guid::TryParse before they look it up or log it.
    std::string id = body;
    id.erase(std::remove(id.begin(), id.end(), '"'), id.end());
    return id;
}

} // namespace

void StorageMgr::LoadAllPatientsAsync(const std::optional<std::string>& locationId) {
    EmptyForLoad(&StorageMgr::mPatients);
    try {
        StoreLoaded(&StorageMgr::mPatients, ToCollection(ApiService::Instance()->LoadAllPatientsAsync(locationId)));
    } catch (const std::exception& e) {
        Utils::StartWriteErrorLog(ErrorCategory::AzureMobile, e.what(), "Failed to load all patients");
        // The emptied list would otherwise read as a practice without patients.
        throw;
    }
}

void StorageMgr::LoadPatientsFromQueryAsync(const std::optional<std::string>& lastName,
                                            const std::optional<std::string>& firstName,
                                            const std::optional<std::string>& emrId,
                                            const std::optional<std::string>& locationId) {
    EmptyForLoad(&StorageMgr::mPatients);
    // The service takes the first name before the last, the reverse of this method's order. Both
    // have the same type, so the compiler would not notice a swap.
    StoreLoaded(&StorageMgr::mPatients,
                ToCollection(ApiService::Instance()->LoadPatientsFromQueryAsync(firstName, lastName, emrId, locationId)));
}

void StorageMgr::LoadPatientFromQueryAsync(const Guid& patientId) {
    EmptyForLoad(&StorageMgr::mPatients);
    StoreLoaded(&StorageMgr::mPatients, ToCollection(ApiService::Instance()->GetPatientAsync(patientId)));
}

void StorageMgr::SuperSearchPatientsAsync(const std::optional<std::string>& input) {
    EmptyForLoad(&StorageMgr::mPatientSearchResults);
    EmptyForLoad(&StorageMgr::mPatients);
    // Read after both lists are emptied, so a profile without a location raises with both left
    // empty. The reply fills the search results only; the patient list is not refilled here.
    const std::string locationId = ProfileLocationId();
    StoreLoaded(&StorageMgr::mPatientSearchResults,
                ToCollection(ApiService::Instance()->LoadPatientsFromFuzzyQueryAsync(input, locationId)));
}

// Leaves the lists alone and returns null when the cloud sends no patient for the id.
std::shared_ptr<Patient> StorageMgr::LoadPatientById(const Guid& patientid) {
    auto found = ApiService::Instance()->GetPatientAsync(patientid);
    if (found.empty()) return nullptr;
    return std::make_shared<Patient>(std::move(found.front()));
}

// Needs a loaded patient list even when searchCloud is true, and raises without one. A patient
// fetched from the cloud is returned but not added to the list.
std::shared_ptr<Patient> StorageMgr::GetPatient(const Guid& iD, bool searchCloud) {
    const auto patients = Patients();
    if (!patients) throw std::logic_error("No patients have been loaded to look the patient up in.");
    std::shared_ptr<Patient> result;
    for (const auto& p : patients->Snapshot()) {
        if (!p || p->Id() != iD) continue;
        // The loop runs on after a match so that a second patient with the same id is noticed
        // instead of one being picked silently.
        if (result) throw std::logic_error("More than one loaded patient has the id " + iD.ToString() + ".");
        result = p;
    }
    if (!result && searchCloud) result = LoadPatientById(iD);
    return result;
}

// Returns the patient that is now current: the new one, or the existing one if the user chose to
// continue. Null means the user declined or the existing patient was not found. The current
// patient is cleared before the insert, so after a refusal or any other failure, which is raised
// on, none is left selected.
std::shared_ptr<Patient> StorageMgr::InsertPatientAsync(const std::shared_ptr<Patient>& patient) {
    RunOnUiThreadAsync([this] { CurrentPatient(nullptr); });
    try {
        ApiService::Instance()->InsertPatientAsync(*patient);
    } catch (const DuplicatePatientException& duplicate) {
        const std::string message = "Patient '" + patient->Firstname.value_or("") + " " +
                                    patient->Lastname.value_or("") + "' with DOB '" + patient->GetShortDOB2String() +
                                    "' already exists.\n\nContinue to this patient?";
        if (!Utils::ShowContinueDialogAsync(message, "Patient Already Exists", "Existing patient asked")) return nullptr;
        std::shared_ptr<Patient> existing;
        try {
            const auto id = Guid::TryParse(ExistingPatientId(duplicate.ResponseBody));
            // Raised into the catch below, so an unreadable id ends in the same dialog as a failed
            // lookup.
            if (!id) throw std::runtime_error("The existing patient's id is no GUID.");
            existing = GetPatient(*id, true);
        } catch (const std::exception&) {
            RunOnUiThreadAsync([this] { CurrentPatient(nullptr); });
            Utils::ShowErrorDialogAsync("Sorry! Unable to find existing patient. Try refreshing.",
                                        "Error: Existing Patient Lookup", "Existing patient could not be found");
            return nullptr;
        }
        RunOnUiThreadAsync([this, &existing] {
            CurrentPatient(nullptr);
            CurrentPatient(existing);
        });
        return existing;
    }
    // The cloud has stored the patient: a missing list only means there is none to show it
    // in, not that the insert failed.
    const auto patients = Patients();
    // The append and the selection share one UI call, so no other UI work comes between them.
    RunOnUiThreadAsync([this, &patients, &patient] {
        if (patients) patients->Append(patient);
        CurrentPatient(patient);
    });
    return patient;
}

// Returns nullopt when the patient was inserted, and the existing patient's id as text when the
// cloud reports a duplicate. Other failures raise. The current patient and the lists do not
// change.
std::optional<std::string> StorageMgr::InsertPatientAutoAsync(const std::shared_ptr<Patient>& patient) {
    // A missing EMR id is sent as an empty string; this changes the caller's patient too.
    if (!patient->EMRId || patient->EMRId->empty()) patient->EMRId = std::string();
    try {
        ApiService::Instance()->InsertPatientAsync(*patient);
    } catch (const DuplicatePatientException& duplicate) {
        // The error log reaches the cloud: the patient is named there by the existing record's
        // id, not by name, and the reply (which may name them) stays out.
        const std::string existing = ExistingPatientId(duplicate.ResponseBody);
        Utils::WriteErrorLogAsync(ErrorCategory::AutoSave,
                                  "The patient already exists; existing patient id=" +
                                      (Guid::TryParse(existing) ? existing : std::string("unknown")),
                                  "Patient failed to Autosave");
        return existing;
    }
    return std::nullopt;
}

void StorageMgr::UpsertPatientAsync(const std::shared_ptr<Patient>& patient) {
    ApiService::Instance()->UpdatePatientAsync(*patient);
}

// Neither the lists nor the current patient are touched here, so a deleted patient stays in a
// loaded list until something else removes it.
void StorageMgr::DeletePatientAsync(const std::shared_ptr<Patient>& patient) {
    ApiService::Instance()->DeletePatientAsync(*patient);
}

// A match among the loaded patients wins without a network call; the cloud is asked when there is
// no list or no match in it.
std::shared_ptr<Patient> StorageMgr::MatchExistingPatient(const std::string& lastname, const std::string& firstname,
                                                          const std::optional<std::string>& emrid, int64_t dob) {
    if (const auto patients = Patients()) {
        if (auto local = PatientMatching::MatchLocal(patients->Snapshot(), lastname, firstname, emrid, dob)) {
            return local;
        }
    }
    return MatchExistingDbPatient(lastname, firstname, emrid, dob);
}

// Null stands for no match as well as for a failed lookup, so callers cannot tell the two apart
// from the result. An expired session is also handed to the timeout handling before null is
// returned.
std::shared_ptr<Patient> StorageMgr::MatchExistingDbPatient(const std::string& lastName, const std::string& firstName,
                                                            const std::optional<std::string>& emrid, int64_t dob) {
    std::string expired;
    try {
        auto found = ApiService::Instance()->MatchExistingPatient(lastName, firstName, emrid, dob);
        return found ? std::make_shared<Patient>(std::move(*found)) : nullptr;
    } catch (const std::exception& e) {
        if (!IsExpiredSessionException(&e)) return nullptr;
        // The text is copied because the exception is gone once the catch ends, and the timeout
        // handling runs after that, where an exception of its own would not be caught here.
        expired = e.what();
    } catch (...) {
        return nullptr;
    }
    HandleSessionTimeoutAsync("StorageMgr.MatchExistingPatient",
                              "Expired session detected while looking up a patient: " + expired, true);
    return nullptr;
}

} // namespace TalWinRT
