#pragma once

#include "model/StatusKind.h"
#include "platform/runtime/DateTimeOffset.h"

#include <optional>
#include <string>

namespace TalWinRT {

// One DICOM event read back from the support log.
struct DicomTrafficEventRow {
    // The minimum value when the line's stamp does not parse.
    Platform::Runtime::DateTimeOffset Timestamp;
    std::optional<std::string> TimeText;
    std::optional<std::string> PeerAETitle;
    // Display name of the log category ("Receive", "Storage Commitment", ...).
    std::optional<std::string> Category;
    std::optional<std::string> Direction;
    std::optional<std::string> Summary;
    std::optional<std::string> Detail;
    ::TalWinRT::StatusKind StatusKind = ::TalWinRT::StatusKind::Ok;
    std::optional<std::string> StatusLabel;
};

} // namespace TalWinRT
