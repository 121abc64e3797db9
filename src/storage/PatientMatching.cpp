#include "storage/PatientMatching.h"

#include "platform/runtime/Text.h"

namespace TalWinRT {

bool PatientMatching::IsNameCandidate(const Patient& patient, const std::string& lastname,
                                      const std::string& firstname) {
    if (!patient.Lastname || !patient.Firstname) return false;
    return Platform::Runtime::Text::ToUpper(*patient.Lastname) == Platform::Runtime::Text::ToUpper(lastname) &&
           Platform::Runtime::Text::ToUpper(*patient.Firstname) == Platform::Runtime::Text::ToUpper(firstname);
}

bool PatientMatching::IsInBirthDayWindow(int64_t birthDay, int64_t dob) {
    // Wide arithmetic: dates of birth come from device files and may be anything.
    const __int128 day = DayMillis;
    __int128 start = (static_cast<__int128>(birthDay) / day) * day;
    if (start > birthDay) start -= day; // the day a negative, non-whole date falls in
    return dob >= start && dob <= start + day;
}

bool PatientMatching::EmrIdsAgree(const Patient& patient, const std::optional<std::string>& emrid, int64_t dob) {
    if (patient.EMRId != emrid) return false;
    if (emrid && !emrid->empty()) return true;
    return dob == 0 || patient.DOB == 0 || IsInBirthDayWindow(patient.DOB, dob);
}

std::shared_ptr<Patient> PatientMatching::MatchLocal(const PatientList& patients, const std::string& lastname,
                                                     const std::string& firstname,
                                                     const std::optional<std::string>& emrid, int64_t dob) {
    PatientList kept;
    for (const auto& patient : patients) {
        if (!patient || !IsNameCandidate(*patient, lastname, firstname)) continue;
        if (EmrIdsAgree(*patient, emrid, dob) || IsInBirthDayWindow(patient->DOB, dob)) kept.push_back(patient);
    }
    if (kept.size() <= 1) return kept.empty() ? nullptr : kept.front();

    std::shared_ptr<Patient> result;
    for (const auto& candidate : kept) {
        const bool sameEmr = EmrIdsAgree(*candidate, emrid, dob);
        const bool sameDob = candidate->DOB == dob;
        if (sameEmr && sameDob) return candidate;
        if (sameEmr || sameDob) result = candidate; // the last such candidate wins
    }
    return result;
}

} // namespace TalWinRT
