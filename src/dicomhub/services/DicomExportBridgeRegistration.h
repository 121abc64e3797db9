#pragma once

namespace TalWinRT {

// Hands the export package the cloud bridge's materialisation and the patient demographics.
class DicomExportBridgeRegistration {
public:
    DicomExportBridgeRegistration() = delete;
    static void Register();
};

} // namespace TalWinRT
