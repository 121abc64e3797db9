#pragma once

// The words of the worklist source presets: stored settings and the worklist cache's sync
// state hold exactly these texts.

namespace TalWinRT::Entities {

struct DicomMwlPresetIds {
    static constexpr const char* CorlanePatientToday = "corlane-patient-today";
    static constexpr const char* CorlaneRecentActivity = "corlane-patient-recent";
};

struct DicomMwlPresetSourceKinds {
    static constexpr const char* CorlanePatientToday = "corlane-patient-today";
    static constexpr const char* CorlaneRecentActivity = "corlane-patient-recent";
};

struct DicomMwlPresetSourceModeKinds {
    static constexpr const char* CorlaneAuthoritativeHub = "corlane-authoritative-hub";
};

} // namespace TalWinRT::Entities
