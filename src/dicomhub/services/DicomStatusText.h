#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// DIMSE statuses as the hub writes them in its logs and results: a success, pending or
// cancel status as its description ("Success"), a warning or failure as
// "{state} [{code:x4}: {description}]", followed by " -> {comment}" when the answer carried
// an Error Comment.
class DicomStatusText {
public:
    enum class State { Success, Warning, Failure, Cancel, Pending };

    static State StateOf(uint16_t status);
    static const char* StateName(State state);
    static std::string Description(uint16_t status);
    static std::string Render(uint16_t status, const std::optional<std::string>& errorComment = std::nullopt);
};

} // namespace TalWinRT
