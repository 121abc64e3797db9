#pragma once

#include "dicomhub/export/VirtualDicomExportIdentity.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {
class Img;
class Patient;
} // namespace TalWinRT

namespace Dicomhub::Export {

// Gives a cloud photograph or PDF the same DICOM UIDs on every run, workstation and
// component: the export package and the hub's cloud bridge must announce identical
// identities, so the derivation below is fixed to the byte. Stateless.
class VirtualDicomExportIdentityService {
public:
    static constexpr const char* ProductNamespace = "taluwp-virtual-dicom-export-v1";
    static constexpr const char* EncapsulatedPdfStorageSopClassUid = "1.2.840.10008.5.1.4.1.1.104.1";
    static constexpr const char* SecondaryCaptureImageStorageSopClassUid = "1.2.840.10008.5.1.4.1.1.7";

    static std::shared_ptr<VirtualDicomExportIdentityService> Instance();

    // Never throws for missing data; patient may be null.
    VirtualDicomExportIdentity Resolve(const TalWinRT::Patient* patient, const TalWinRT::Img* img) const;

    // "2.25." and the decimal of the first 127 bits of SHA-256 over the parts joined by "|".
    static std::string BuildDeterministicDicomUid(const std::vector<std::optional<std::string>>& parts);
    static std::string ConvertUnsignedBigEndianBytesToDecimal(const std::vector<uint8_t>& bytes);
    static bool IsSupportedBitmapSource(const std::optional<std::string>& fileType);

    static std::optional<std::string> NormalizeText(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeFileType(const std::optional<std::string>& fileType);
    static std::string BuildStablePatientKey(const TalWinRT::Patient* patient, const TalWinRT::Img* img);
    static std::optional<std::string> BuildStudyDate(const TalWinRT::Img* img);
    static std::string NormalizeGeneratedDicomModality(const std::optional<std::string>& modalityName);
};

} // namespace Dicomhub::Export
