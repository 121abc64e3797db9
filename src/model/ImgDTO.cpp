/*
 * Turns an image record into its JSON transfer form and back. The constructor flattens an Img into
 * mostly optional text and number fields, and one static table of keys then drives both ToJson and
 * FromJson. Two keys share the CreatedAt field, the second through a setter that filters its
 * input. Keys outside the table collect in AdditionalData, which is handed to the gender lookup
 * along with the field itself.
 */
#include "model/ImgDTO.h"

#include "model/DateTimeOffsetValue.h"
#include "model/Img.h"
#include "model/PatientDTO.h"

namespace TalWinRT {

// Fields left out of the list, such as PatientName and the URLs, stay absent and are written as
// JSON null.
ImgDTO::ImgDTO(const Img& img)
    : Id(img.Id.ToString()),
      Name(img.Name),
      PatientId(img.PatientId.ToString()),
      PatientLastName(img.PatientLastName),
      PatientFirstName(img.PatientFirstName),
      PatientDob(img.PatientDob),
      PatientEmrId(img.PatientEmrId),
      PatientGender(img.PatientGender),
      ModalityId(img.ModalityId.ToString()),
      ModalityName(img.ModalityName),
      DeviceId(img.DeviceId.ToString()),
      DeviceName(img.DeviceName),
      LocationId(img.LocationId.ToString()),
      CaptureDate(img.CaptureDate),
      CreatedAt(img.CreatedAt),
      IsHidden(img.IsHidden),
      Eye(img.Eye),
      FileType(img.FileType),
      DeviceTypeId(img.DeviceTypeId ? std::optional<std::string>(img.DeviceTypeId->ToString()) : std::nullopt),
      IsFAMarker(img.IsFAMarker) {
    // Both fields already hold their in-class defaults here, so they are assigned just where img
    // differs.
    if (FATime != img.FATime()) FATime = img.FATime();
    if (FAInterval != img.FAInterval()) FAInterval = img.FAInterval();
}

// Reading runs in document order, so with "CreatedAt" first and a null "__createdAt" after it, the
// first value survives.
void ImgDTO::CreatedAtInternal(const std::optional<Platform::Runtime::DateTimeOffset>& value) {
    if (value && !value->EqualsExact(Platform::Runtime::DateTimeOffset::MinValue()) &&
        *value != Platform::Runtime::DateTimeOffset::MinValue()) {
        CreatedAt = value;
    }
}

std::optional<bool> ImgDTO::ResolvePatientGender() const {
    // On parsing, "patientgender" in any casing binds to PatientGender, while "sex", "gender" and
    // "patientsex" match no table key and reach AdditionalData in their received letter case.
    static const std::vector<std::string> aliases = {"patientsex",    "patientSex",    "PatientSex",
                                                     "sex",           "gender",        "patientgender",
                                                     "patientGender", "PatientGender"};
    return PatientDTO::ResolveGenderValue(PatientGender, AdditionalData, aliases);
}

const JsonBinder<ImgDTO>& ImgDTO::JsonBinding() {
    using Time = std::optional<Platform::Runtime::DateTimeOffset>;
    // Built once, on first use, and shared by all records. Table order is output order.
    // "PatientDob" has no exact match and falls back to "patientdob", but it is written back under
    // the table's spelling.
    static const JsonBinder<ImgDTO> binder =
        JsonBinder<ImgDTO>()
            .Field("Id", &ImgDTO::Id)
            .Field("Name", &ImgDTO::Name)
            .Field("PatientId", &ImgDTO::PatientId)
            .Field("PatientName", &ImgDTO::PatientName)
            .Field("patientlastname", &ImgDTO::PatientLastName)
            .Field("patientfirstname", &ImgDTO::PatientFirstName)
            .Field("patientdob", &ImgDTO::PatientDob)
            .Field("patientemrid", &ImgDTO::PatientEmrId)
            .Field("patientgender", &ImgDTO::PatientGender)
            .Field("ModalityId", &ImgDTO::ModalityId)
            .Field("modalityname", &ImgDTO::ModalityName)
            .Field("DeviceId", &ImgDTO::DeviceId)
            .Field("devicename", &ImgDTO::DeviceName)
            .Field("LocationId", &ImgDTO::LocationId)
            .Field("CaptureDate", &ImgDTO::CaptureDate)
            .Field("CreatedAt", &ImgDTO::CreatedAt)
            .Property<Time>("__createdAt", [](const ImgDTO& d) { return d.CreatedAtInternal(); },
                            [](ImgDTO& d, const Time& v) { d.CreatedAtInternal(v); })
            .Field("IsHidden", &ImgDTO::IsHidden)
            .Field("Eye", &ImgDTO::Eye)
            .Field("FileType", &ImgDTO::FileType)
            .Field("ImgUrl", &ImgDTO::ImgUrl)
            .Field("ThumbnailUrl", &ImgDTO::ThumbnailUrl)
            .Field("HdImgUrl", &ImgDTO::HdImgUrl)
            .Field("DataUrl", &ImgDTO::DataUrl)
            .Field("DeviceTypeId", &ImgDTO::DeviceTypeId)
            .Field("ImgUploadUrl", &ImgDTO::ImgUploadUrl)
            .Field("ThumbnailUploadUrl", &ImgDTO::ThumbnailUploadUrl)
            .Field("HdImgUploadUrl", &ImgDTO::HdImgUploadUrl)
            .Field("IsFAMarker", &ImgDTO::IsFAMarker)
            .Field("FATime", &ImgDTO::FATime)
            .Field("FAInterval", &ImgDTO::FAInterval)
            .Extension(&ImgDTO::AdditionalData);
    return binder;
}

} // namespace TalWinRT
