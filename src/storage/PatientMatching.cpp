/*
 * Decides whether an image and a patient belong together, and words the answer for the user.
 * MatchLocal first filters the list by names and by EMR id or birth day, then ranks what is left
 * by stricter equality. The questions about an image itself take its patient id first and
 * otherwise the one set of names, date and EMR id that NamedBy picks. Nothing here changes the
 * image or the patients.
 */
#include "storage/PatientMatching.h"

#include "platform/runtime/Text.h"

namespace TalWinRT {

bool PatientMatching::IsNameCandidate(const Patient& patient, const std::string& lastname,
                                      const std::string& firstname) {
    // An absent name never matches, not even an empty search text.
    if (!patient.Lastname || !patient.Firstname) return false;
    return Platform::Runtime::Text::ToUpper(*patient.Lastname) == Platform::Runtime::Text::ToUpper(lastname) &&
           Platform::Runtime::Text::ToUpper(*patient.Firstname) == Platform::Runtime::Text::ToUpper(firstname);
}

bool PatientMatching::IsInBirthDayWindow(int64_t birthDay, int64_t dob) {
    // Wide arithmetic: dates of birth come from device files and may be anything.
    const __int128 day = DayMillis;
    // Division truncates toward zero, so a date before 1970 first lands on the midnight after it:
    // -1 gives start 0, which the next step moves back to -86,400,000, making the window
    // -86,400,000 to 0.
    __int128 start = (static_cast<__int128>(birthDay) / day) * day;
    if (start > birthDay) start -= day; // the day a negative, non-whole date falls in
    return dob >= start && dob <= start + day;
}

bool PatientMatching::EmrIdsAgree(const Patient& patient, const std::optional<std::string>& emrid, int64_t dob) {
    // Compares the optionals themselves: an absent id and an empty one differ, and neither case
    // nor surrounding blanks are evened out.
    if (patient.EMRId != emrid) return false;
    if (emrid && !emrid->empty()) return true;
    return dob == 0 || patient.DOB == 0 || IsInBirthDayWindow(patient.DOB, dob);
}

namespace {

using Platform::Runtime::Text;

// Makes an absent name equal to a blank one. IsNameCandidate does not trim, so it is the stricter
// comparison.
std::string Folded(const std::optional<std::string>& text) { return Text::ToUpper(Text::Trim(text.value_or(""))); }

// "Jane Doe (born 01/01/1980, EMR id E1001)": the parts known, in that order.
std::string Named(std::string name, int64_t dob, const std::optional<std::string>& emrId) {
    std::vector<std::string> details;
    if (dob != 0) {
        // A throwaway patient lends its date formatting; a date that formats to nothing is left
        // out.
        Patient born;
        born.DOB = dob;
        if (const auto text = born.GetShortDOBString(); !text.empty()) details.push_back("born " + text);
    }
    if (!Text::IsBlank(emrId)) details.push_back("EMR id " + Text::Trim(*emrId));
    if (details.empty()) return name;
    std::string joined;
    for (const auto& d : details) joined += (joined.empty() ? "" : ", ") + d;
    return name + " (" + joined + ")";
}

} // namespace

namespace {

// The patient the image's names speak of: those it is filed under, else those its device file
// named (an unsaved image whose file was not autosaved keeps them apart).
struct NamedPatient {
    // References into the image, so a NamedPatient must not outlive the Img it was made from.
    const std::optional<std::string>& last;
    const std::optional<std::string>& first;
    int64_t dob;
    const std::optional<std::string>& emrId;
};

NamedPatient NamedBy(const Img& img) {
    // One filed name is enough to choose the filed set as a whole; its date and EMR id are never
    // filled in from the device file's.
    if (!Text::IsBlank(img.PatientLastName) || !Text::IsBlank(img.PatientFirstName)) {
        return {img.PatientLastName, img.PatientFirstName, img.PatientDob, img.PatientEmrId};
    }
    return {img.FilePatientLastName, img.FilePatientFirstName, img.FilePatientDob, img.FilePatientEmrId};
}

} // namespace

bool PatientMatching::CarriesPatient(const Img& img) {
    const NamedPatient named = NamedBy(img);
    return !img.PatientId.IsEmpty() || (!Text::IsBlank(named.last) && !Text::IsBlank(named.first));
}

// Not the opposite of CarriesPatient: an image with only a last name and no patient id gets false
// from both.
bool PatientMatching::NamesNoPatient(const Img& img) {
    if (!img.PatientId.IsEmpty()) return false;
    for (const auto* text : {&img.PatientLastName, &img.PatientFirstName, &img.PatientEmrId, &img.FilePatientLastName,
                             &img.FilePatientFirstName, &img.FilePatientEmrId}) {
        if (!Text::IsBlank(*text)) return false;
    }
    return true;
}

bool PatientMatching::NamesAnotherPatient(const Img& img, const Patient& patient) {
    // With an id on the image, the id alone decides; differing names or dates are not looked at.
    if (!img.PatientId.IsEmpty()) return img.PatientId != patient.Id();
    const NamedPatient own = NamedBy(img);
    if (Text::IsBlank(own.last) || Text::IsBlank(own.first)) return false;
    // A patient without names of their own can be told apart only by the date and the EMR id.
    const bool named = !Text::IsBlank(patient.Lastname) || !Text::IsBlank(patient.Firstname);
    // A patient with just one name still counts as named, and the missing one folds to empty,
    // which differs from the image's non-blank name.
    if (named && !(Folded(own.last) == Folded(patient.Lastname) && Folded(own.first) == Folded(patient.Firstname))) {
        return true;
    }
    if (own.dob != 0 && patient.DOB != 0 && !IsInBirthDayWindow(patient.DOB, own.dob)) return true;
    // Two patients of one name and an unknown date of birth differ by their records' ids.
    return !Text::IsBlank(own.emrId) && !Text::IsBlank(patient.EMRId) && Folded(own.emrId) != Folded(patient.EMRId);
}

std::string PatientMatching::DescribeImgPatient(const Img& img, const PatientList& patients, const PatientLookUp& lookUp) {
    if (const NamedPatient own = NamedBy(img); !Text::IsBlank(own.last) || !Text::IsBlank(own.first)) {
        return Named(Text::Trim(own.first.value_or("") + " " + own.last.value_or("")), own.dob, own.emrId);
    }
    std::shared_ptr<Patient> known;
    if (!img.PatientId.IsEmpty()) {
        for (const auto& p : patients) {
            if (p && p->Id() == img.PatientId) {
                known = p;
                break;
            }
        }
        // The lookup is the fallback, called only when the list lacks the id; a standard exception
        // from it ends in the "another patient" wording.
        if (!known && lookUp) {
            try {
                known = lookUp(img.PatientId);
            } catch (const std::exception&) {
                // Not found is said as such below.
            }
        }
    }
    if (known && !Text::IsBlank(Text::Trim(known->FullName()))) {
        // The image's own date and EMR id go before the record's, each chosen separately.
        return Named(Text::Trim(known->FullName()), img.PatientDob != 0 ? img.PatientDob : known->DOB,
                     !Text::IsBlank(img.PatientEmrId) ? img.PatientEmrId : known->EMRId);
    }
    return Named("another patient", img.PatientDob, img.PatientEmrId);
}

std::string PatientMatching::DescribePatient(const Patient& patient) {
    return Named(Text::Trim(patient.FullName()), patient.DOB, patient.EMRId);
}

std::shared_ptr<Patient> PatientMatching::MatchLocal(const PatientList& patients, const std::string& lastname,
                                                     const std::string& firstname,
                                                     const std::optional<std::string>& emrid, int64_t dob) {
    PatientList kept;
    for (const auto& patient : patients) {
        if (!patient || !IsNameCandidate(*patient, lastname, firstname)) continue;
        if (EmrIdsAgree(*patient, emrid, dob) || IsInBirthDayWindow(patient->DOB, dob)) kept.push_back(patient);
    }
    // A sole survivor is returned even if its EMR id differs, since the same birth day was enough
    // to keep it.
    if (kept.size() <= 1) return kept.empty() ? nullptr : kept.front();

    std::shared_ptr<Patient> result;
    for (const auto& candidate : kept) {
        const bool sameEmr = EmrIdsAgree(*candidate, emrid, dob);
        // Exact equality, narrower than the day window above: if several were kept only for
        // sharing the day, with other times and EMR ids, none is chosen and the result is null.
        const bool sameDob = candidate->DOB == dob;
        if (sameEmr && sameDob) return candidate;
        if (sameEmr || sameDob) result = candidate; // the last such candidate wins
    }
    return result;
}

} // namespace TalWinRT
