/*
 * Renders DIMSE statuses for logs and results by sorting a status into a state, looking up its
 * wording and combining the two. The states follow the same rules as DicomServiceStatus, but the
 * wording is separate and a cancel is written bare here, so a change to one class does not carry
 * over to the other.
 */
#include "dicomhub/services/DicomStatusText.h"

#include "platform/runtime/Text.h"

#include <fmt/format.h>

namespace TalWinRT {

DicomStatusText::State DicomStatusText::StateOf(uint16_t status) {
    if (status == 0x0000) {
        return State::Success;
    }
    if (status == 0xFE00) {
        return State::Cancel;
    }
    if (status == 0xFF00 || status == 0xFF01) {
        return State::Pending;
    }
    // Covers three single codes and the whole 0xBxxx range; 0xB006, for instance, masks to 0xB000.
    // Anything left over, known or not, becomes a Failure.
    if (status == 0x0001 || status == 0x0107 || status == 0x0116 || (status & 0xF000) == 0xB000) {
        return State::Warning;
    }
    return State::Failure;
}

// Returns string literals, so the pointer stays valid and must not be freed. Failure is reached
// through the default branch.
const char* DicomStatusText::StateName(State state) {
    switch (state) {
        case State::Success: return "Success";
        case State::Warning: return "Warning";
        case State::Cancel: return "Cancel";
        case State::Pending: return "Pending";
        default: return "Failure";
    }
}

std::string DicomStatusText::Description(uint16_t status) {
    switch (status) {
        case 0x0000: return "Success";
        case 0x0001: return "Requested optional attributes are not supported";
        case 0x0105: return "No such attribute";
        case 0x0106: return "Invalid attribute value";
        case 0x0107: return "Attribute list error";
        case 0x0110: return "Processing failure";
        case 0x0111: return "Duplicate SOP instance";
        case 0x0112: return "No such object instance";
        case 0x0113: return "No such event type";
        case 0x0114: return "No such argument";
        case 0x0115: return "Invalid argument value";
        case 0x0116: return "Attribute value out of range";
        case 0x0117: return "Invalid object instance";
        case 0x0118: return "No such SOP class";
        case 0x0119: return "Class-instance conflict";
        case 0x0120: return "Missing attribute";
        case 0x0121: return "Missing attribute value";
        case 0x0122: return "SOP class not supported";
        case 0x0123: return "No such action type";
        case 0x0124: return "Refused: not authorized";
        case 0x0210: return "Duplicate invocation";
        case 0x0211: return "Unrecognized operation";
        case 0x0212: return "Mistyped argument";
        case 0x0213: return "Resource limitation";
        case 0xFE00: return "Cancel";
        case 0xFF00: return "Pending";
        case 0xFF01: return "Pending";
        default: break;
    }
    // The ranges are tried only after the exact codes and cannot overlap, as each tests a
    // different top digit. 0xA702 is therefore "Refused" and 0xC001 is "Error: cannot understand".
    if ((status & 0xF000) == 0xA000) {
        return "Refused";
    }
    if ((status & 0xF000) == 0xC000) {
        return "Error: cannot understand";
    }
    if ((status & 0xF000) == 0xB000) {
        return "Warning";
    }
    return "Unknown";
}

// A comment is used only for warnings and failures; with a success, pending or cancel status it is
// dropped. Status 0xA702 with the comment "disk full " gives "Failure [a702: Refused] -> disk
// full".
std::string DicomStatusText::Render(uint16_t status, const std::optional<std::string>& errorComment) {
    const State state = StateOf(status);
    if (state == State::Success || state == State::Pending || state == State::Cancel) {
        return Description(status);
    }
    // The width of 4 with zero fill keeps leading zeros, so 0x0110 appears as 0110.
    std::string text = fmt::format("{} [{:04x}: {}]", StateName(state), status, Description(status));
    // The dereference below relies on IsBlank reporting an absent comment as blank.
    if (!Platform::Runtime::Text::IsBlank(errorComment)) {
        text += " -> " + Platform::Runtime::Text::Trim(*errorComment);
    }
    return text;
}

} // namespace TalWinRT
