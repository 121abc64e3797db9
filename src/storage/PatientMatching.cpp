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

bool PatientMatching::NamesAnotherPatient(const Img& img, const Patient& patient) {
    using Platform::Runtime::Text;
    if (!img.PatientId.IsEmpty()) return img.PatientId != patient.Id();
    if (Text::IsBlank(img.PatientLastName) || Text::IsBlank(img.PatientFirstName)) return false;
    const auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return Text::ToUpper(Text::Trim(a.value_or(""))) == Text::ToUpper(Text::Trim(b.value_or("")));
    };
    // A patient without names of their own can be told apart only by the date.
    const bool named = !Text::IsBlank(patient.Lastname) || !Text::IsBlank(patient.Firstname);
    if (named && !(same(img.PatientLastName, patient.Lastname) && same(img.PatientFirstName, patient.Firstname))) {
        return true;
    }
    return img.PatientDob != 0 && patient.DOB != 0 && !IsInBirthDayWindow(patient.DOB, img.PatientDob);
}

std::string PatientMatching::DescribeImgPatient(const Img& img, const PatientList& patients) {
    using Platform::Runtime::Text;
    std::string name;
    int64_t dob = img.PatientDob;
    if (!Text::IsBlank(img.PatientLastName) || !Text::IsBlank(img.PatientFirstName)) {
        name = Text::Trim(img.PatientFirstName.value_or("") + " " + img.PatientLastName.value_or(""));
    } else if (!img.PatientId.IsEmpty()) {
        for (const auto& p : patients) {
            if (!p || p->Id() != img.PatientId) continue;
            name = Text::Trim(p->FullName());
            if (dob == 0) dob = p->DOB;
            break;
        }
        if (name.empty()) name = "patient " + img.PatientId.ToString();
    }
    if (dob != 0) {
        Patient born;
        born.DOB = dob;
        if (const auto text = born.GetShortDOBString(); !text.empty()) name += " (born " + text + ")";
    }
    return name;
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
