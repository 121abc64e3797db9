#pragma once

#include "model/Img.h"
#include "model/Patient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The local half of patient matching: which loaded patient, if any, an incoming image
// (names, EMR id, date of birth in epoch milliseconds, 0 for unknown) belongs to. Works on
// a snapshot of the list, so a load that replaces the list meanwhile cannot disturb it.
class PatientMatching {
public:
    static constexpr int64_t DayMillis = 86'400'000;

    using PatientList = std::vector<std::shared_ptr<Patient>>;

    // The loaded patient the image belongs to, the very object of the list; none when no
    // candidate is certain enough and the cloud has to be asked.
    static std::shared_ptr<Patient> MatchLocal(const PatientList& patients, const std::string& lastname,
                                               const std::string& firstname, const std::optional<std::string>& emrid,
                                               int64_t dob);

    // Both names equal after upper-casing, otherwise character for character.
    static bool IsNameCandidate(const Patient& patient, const std::string& lastname, const std::string& firstname);
    // The birth day of dob: from the start of its UTC day to the start of the next, both
    // ends included. The day is the one dob falls in, also before 1970.
    static bool IsInBirthDayWindow(int64_t birthDay, int64_t dob);
    // The EMR ids are the same text. Two missing ids (both absent, or both empty) say
    // nothing about identity, so they only agree while the dates of birth do not tell the
    // patients apart: a date unknown on either side, or the same birth day.
    static bool EmrIdsAgree(const Patient& patient, const std::optional<std::string>& emrid, int64_t dob);

    // The image carries a patient of its own who is not this one: its patient id when it has
    // one, else the names it is filed under or, without those, the names its device file
    // named, with the date of birth and the EMR id each compared when both sides know it. An
    // image with neither belongs to whoever it is saved to.
    static bool NamesAnotherPatient(const Img& img, const Patient& patient);
    // The image carries a patient of its own: a patient id, or names (its own or its file's).
    static bool CarriesPatient(const Img& img);
    // The image is filed under no patient and neither it nor its file names anyone: no
    // patient id, no name and no EMR id, its own or its file's.
    static bool NamesNoPatient(const Img& img);
    // A patient's record looked up by id (the cloud's); none when it cannot be found.
    using PatientLookUp = std::function<std::shared_ptr<Patient>(const Platform::Runtime::Guid&)>;
    // How the image's own patient is named to the user: the names, date of birth and EMR id
    // it carries (its own, else its file's); or the patient of its id, from the loaded list or else lookUp; or,
    // when neither knows the id, "another patient" with whatever the image's data carries.
    static std::string DescribeImgPatient(const Img& img, const PatientList& patients, const PatientLookUp& lookUp = {});
    // The open patient as the same questions name them: the name, date of birth and EMR id.
    static std::string DescribePatient(const Patient& patient);
};

} // namespace TalWinRT
