#pragma once

#include "model/DataContractSerializer.h"
#include "platform/runtime/Guid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace TalWinRT {

// The parameter handed from page to page with a navigation. It is saved with the
// navigation state, so it has a data-contract form; its data members are the fields.
class ParamsDTO {
public:
    ParamsDTO() : patientId(Platform::Runtime::Guid::Empty()) {}

    const Platform::Runtime::Guid& PatientId() const { return patientId; }
    void PatientId(const Platform::Runtime::Guid& value) { patientId = value; }
    const std::optional<std::string>& Lastname() const { return lastName; }
    void Lastname(std::optional<std::string> value) { lastName = std::move(value); }
    const std::optional<std::string>& Firstname() const { return firstName; }
    void Firstname(std::optional<std::string> value) { firstName = std::move(value); }
    const std::optional<std::string>& MiddleInitial() const { return middleInitial; }
    void MiddleInitial(std::optional<std::string> value) { middleInitial = std::move(value); }
    int64_t DOBMillis() const { return dobMillis; }
    void DOBMillis(int64_t value) { dobMillis = value; }
    const std::optional<std::string>& EMRId() const { return emrId; }
    void EMRId(std::optional<std::string> value) { emrId = std::move(value); }
    // The page the user came from, as the page's full type name ("TalWinRT.SaveImgsPage");
    // none when the navigation did not start from a page.
    const std::optional<std::string>& SendingPage() const { return sendingPage; }
    void SendingPage(std::optional<std::string> value) { sendingPage = std::move(value); }
    const Platform::Runtime::Guid& ImgId() const { return imgId; }
    void ImgId(const Platform::Runtime::Guid& value) { imgId = value; }
    bool ModeSwitch() const { return modeSwitch; }
    void ModeSwitch(bool value) { modeSwitch = value; }

    std::string ToDataContractXml() const { return DataContract().Write(*this); }
    static ParamsDTO FromDataContractXml(std::string_view xml) { return DataContract().Read(xml); }
    static const DataContractSerializer<ParamsDTO>& DataContract();

    friend bool operator==(const ParamsDTO&, const ParamsDTO&) = default;

private:
    Platform::Runtime::Guid patientId;
    std::optional<std::string> lastName;
    std::optional<std::string> firstName;
    std::optional<std::string> middleInitial;
    int64_t dobMillis = 0;
    std::optional<std::string> emrId;
    std::optional<std::string> sendingPage;
    Platform::Runtime::Guid imgId;
    bool modeSwitch = false;
};

} // namespace TalWinRT
