#pragma once

#include <string>

namespace TalWinRT {

// Areas of a failure reported to the error log. The name of a value is the category text
// that the log and the cloud receive, so the names must not change.
enum class ErrorCategory {
    Login = 0,
    Patient = 1,
    Image = 2,
    Save = 3,
    AutoSave = 4,
    DataExtraction = 5,
    Render = 6,
    Network = 7,
    Print = 8,
    Camera = 9,
    Popup = 10,
    FileSystem = 11,
    AzureMobile = 12,
    Config = 13,
};

// "Login", "Patient", ...; the number for a value outside the list.
inline std::string ToString(ErrorCategory category) {
    switch (category) {
        case ErrorCategory::Login: return "Login";
        case ErrorCategory::Patient: return "Patient";
        case ErrorCategory::Image: return "Image";
        case ErrorCategory::Save: return "Save";
        case ErrorCategory::AutoSave: return "AutoSave";
        case ErrorCategory::DataExtraction: return "DataExtraction";
        case ErrorCategory::Render: return "Render";
        case ErrorCategory::Network: return "Network";
        case ErrorCategory::Print: return "Print";
        case ErrorCategory::Camera: return "Camera";
        case ErrorCategory::Popup: return "Popup";
        case ErrorCategory::FileSystem: return "FileSystem";
        case ErrorCategory::AzureMobile: return "AzureMobile";
        case ErrorCategory::Config: return "Config";
    }
    return std::to_string(static_cast<int>(category));
}

} // namespace TalWinRT
