#pragma once

#include "platform/runtime/Guid.h"

#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

class Img;
class Patient;

// The arguments of one guarded data-store call; each operation reads the members it needs.
// The records are shared with the caller, who keeps working on the same objects.
class DataStoreMethodArgs {
public:
    std::optional<std::string> LastName;
    std::optional<std::string> FirstName;
    std::optional<std::string> EmrId;
    std::optional<std::string> LocationId;
    Platform::Runtime::Guid PatientId;
    std::optional<std::string> InputPatient;
    std::shared_ptr<TalWinRT::Patient> Patient;
    std::shared_ptr<TalWinRT::Img> Img;
    Platform::Runtime::Guid DeviceId;
    bool SkipDeviceFolderResolution = false;
};

} // namespace TalWinRT
