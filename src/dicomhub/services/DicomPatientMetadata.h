#pragma once

#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

class Img;
class Patient;

// Patient-level DICOM values from the practice's records: the patient record when it has
// a value, else the patient fields an image carries. Stateless; patient and image may be
// null.
class DicomPatientMetadata {
public:
    static std::optional<std::string> BuildPersonName(const Patient* patient, const Img* image, bool useUnknownFallback);
    static std::optional<std::string> BuildPatientId(const Patient* patient, const Img* image,
                                                     const std::optional<std::string>& fallbackValue);
    static std::optional<std::string> BuildPatientSex(const Patient* patient, const Img* image);
    static int64_t ResolvePatientDob(const Patient* patient, const Img* image);
    static std::optional<std::string> BuildDate(int64_t dateMillis);
    static std::optional<std::string> BuildPatientBirthDate(const Patient* patient, const Img* image);
    static Platform::Runtime::DateTimeOffset ResolvePatientAgeDate(const Img* image);
    static std::optional<std::string> BuildPatientAge(const Patient* patient, const Img* image);
    static std::optional<std::string> BuildPatientAge(const Patient* patient, const Img* image,
                                                      const Platform::Runtime::DateTimeOffset& studyDateTime);
    // Whole dates (their time of day is ignored).
    static std::optional<std::string> BuildDicomAgeString(const Platform::Runtime::DateTime& birthDate,
                                                          const Platform::Runtime::DateTime& studyDate);
    static bool NeedsHydration(const Patient* patient);
    // Completes patient in place from detail and returns it (detail when patient is null).
    static std::shared_ptr<Patient> Merge(std::shared_ptr<Patient> patient, const Patient* detail);
    // The patient completed from the cloud when it lacks demographics; never fails: a
    // failed lookup is logged under the caller's category and stage.
    static std::shared_ptr<Patient> TryHydratePatientAsync(std::shared_ptr<Patient> patient,
                                                           const std::optional<std::string>& diagnosticSource,
                                                           const std::optional<std::string>& diagnosticStage);
    static std::optional<std::string> NormalizeText(const std::optional<std::string>& value);
};

} // namespace TalWinRT
