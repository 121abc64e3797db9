#pragma once

#include "model/JsonBinder.h"
#include "platform/runtime/DateTimeOffset.h"

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

class Img;

// The cloud's JSON form of an image record. Patient fields, "modalityname", "devicename"
// and "__createdAt" have their own keys; everything else travels under its member name.
class ImgDTO {
public:
    ImgDTO() = default;
    // The record as the client sends it: ids as text, times as present values, no URLs.
    explicit ImgDTO(const Img& img);

    std::optional<std::string> Id;
    std::optional<std::string> Name;
    std::optional<std::string> PatientId;
    std::optional<std::string> PatientName;
    std::optional<std::string> PatientLastName;
    std::optional<std::string> PatientFirstName;
    std::optional<int64_t> PatientDob;
    std::optional<std::string> PatientEmrId;
    std::optional<bool> PatientGender;
    std::optional<JsonDictionary> AdditionalData;
    std::optional<std::string> ModalityId;
    std::optional<std::string> ModalityName;
    std::optional<std::string> DeviceId;
    std::optional<std::string> DeviceName;
    std::optional<std::string> LocationId;
    std::optional<int64_t> CaptureDate;
    std::optional<Platform::Runtime::DateTimeOffset> CreatedAt;
    // Another name of CreatedAt; a missing or minimum value does not replace it.
    const std::optional<Platform::Runtime::DateTimeOffset>& CreatedAtInternal() const { return CreatedAt; }
    void CreatedAtInternal(const std::optional<Platform::Runtime::DateTimeOffset>& value);
    bool IsHidden = false;
    std::optional<std::string> Eye;
    std::optional<std::string> FileType;
    std::optional<std::string> ImgUrl;
    std::optional<std::string> ThumbnailUrl;
    std::optional<std::string> HdImgUrl;
    std::optional<std::string> DataUrl;
    std::optional<std::string> DeviceTypeId;
    std::optional<std::string> ImgUploadUrl;
    std::optional<std::string> ThumbnailUploadUrl;
    std::optional<std::string> HdImgUploadUrl;
    bool IsFAMarker = false;
    std::optional<std::string> FATime = std::string();
    std::optional<std::string> FAInterval = std::string();

    std::optional<bool> ResolvePatientGender() const;

    static const JsonBinder<ImgDTO>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static ImgDTO FromJson(const Json& json) { return JsonBinding().Parse(json); }
};

} // namespace TalWinRT
