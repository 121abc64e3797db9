#pragma once

namespace TalWinRT {

// Categories of the cloud error log.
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

} // namespace TalWinRT
