/*
 * Derives DICOM identifiers for cloud images that are not DICOM files by hashing facts about the
 * image, so equal inputs give equal UIDs without any stored state. Resolve first turns away images
 * without an id or a usable file type, then gathers tenant, location, patient, device and modality
 * keys, with a fixed placeholder for an absent one, and hashes them into study, series and SOP
 * UIDs. The series hash takes in the study UID, so the study must be built first. Placeholders,
 * the order of parts and the normalising steps belong to the identity: changing one gives existing
 * images new UIDs.
 */
#include "dicomhub/export/VirtualDicomExportIdentityService.h"

#include "appcore/App.h"
#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/security/Sha256.h"

#include <algorithm>
#include <cctype>

namespace Dicomhub::Export {

namespace {

using Platform::Runtime::Text;

// The range test keeps the bytes of multi-byte UTF-8 characters out, whatever the C locale makes
// of them in isalnum.
bool IsCodeCharacter(unsigned char c) { return (c < 0x80 && std::isalnum(c)) || c == '_'; }

std::string OrPlaceholder(const std::optional<std::string>& value, const char* placeholder) {
    return value ? *value : std::string(placeholder);
}

} // namespace

std::shared_ptr<VirtualDicomExportIdentityService> VirtualDicomExportIdentityService::Instance() {
    static const auto instance = std::make_shared<VirtualDicomExportIdentityService>();
    return instance;
}

// Blank and absent text both come back as nullopt, so callers can fall back with a single test.
std::optional<std::string> VirtualDicomExportIdentityService::NormalizeText(const std::optional<std::string>& value) {
    if (Text::IsBlank(value)) {
        return std::nullopt;
    }
    return Text::Trim(*value);
}

std::optional<std::string> VirtualDicomExportIdentityService::NormalizeFileType(const std::optional<std::string>& fileType) {
    auto text = NormalizeText(fileType);
    if (!text) {
        return std::nullopt;
    }
    // Leading dots are dropped, so ".jpg" and "jpg" both end as "JPG"; text made of dots alone
    // counts as no type.
    const auto first = text->find_first_not_of('.');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    return Text::ToUpper(text->substr(first));
}

bool VirtualDicomExportIdentityService::IsSupportedBitmapSource(const std::optional<std::string>& fileType) {
    const auto type = NormalizeFileType(fileType);
    if (!type) {
        return false;
    }
    static const char* const kTypes[] = {"JPG", "JPEG", "PNG", "BMP", "TIF", "TIFF"};
    return std::any_of(std::begin(kTypes), std::end(kTypes),
                       [&](const char* t) { return Text::EqualsIgnoreCase(*type, t); });
}

std::string VirtualDicomExportIdentityService::ConvertUnsignedBigEndianBytesToDecimal(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        return "0";
    }
    // Schoolbook base conversion: for each byte the decimal number so far is multiplied by 256 and
    // the byte added. For {1, 44} the first byte leaves 1; the second gives 256 + 44 = 300, which
    // stores 0, carries 30 and appends 0 and 3, read backwards as "300". Starting from one zero
    // digit makes all-zero input give "0" and not an empty string.
    std::vector<uint8_t> digits{0}; // least significant first
    for (uint8_t byte : bytes) {
        uint32_t carry = byte;
        for (auto& digit : digits) {
            const uint32_t value = digit * 256u + carry;
            digit = static_cast<uint8_t>(value % 10);
            carry = value / 10;
        }
        while (carry > 0) {
            digits.push_back(static_cast<uint8_t>(carry % 10));
            carry /= 10;
        }
    }
    while (digits.size() > 1 && digits.back() == 0) {
        digits.pop_back();
    }
    std::string out;
    out.reserve(digits.size());
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        out.push_back(static_cast<char>('0' + *it));
    }
    return out;
}

std::string VirtualDicomExportIdentityService::BuildDeterministicDicomUid(const std::vector<std::optional<std::string>>& parts) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            joined.push_back('|');
        }
        // An absent part adds no text but keeps its separator, so {a, none, b} is hashed as "a||b"
        // and cannot collide with {a, b}.
        if (parts[i]) {
            joined += *parts[i];
        }
    }
    Platform::Security::Sha256 sha;
    sha.Update(joined);
    const auto digest = sha.Final();
    std::vector<uint8_t> head(digest.begin(), digest.begin() + 16);
    // Clearing the top bit leaves a 127-bit number of at most 39 decimal digits, so the UID is at
    // most 44 characters long, within DICOM's limit of 64.
    head[0] &= 0x7F;
    return "2.25." + ConvertUnsignedBigEndianBytesToDecimal(head);
}

// The image's own patient id comes first, so the key does not depend on whether the caller passed
// a patient as long as the image has one. EMR ids are looked at only when both ids are empty.
std::string VirtualDicomExportIdentityService::BuildStablePatientKey(const TalWinRT::Patient* patient, const TalWinRT::Img* img) {
    if (img && !img->PatientId.IsEmpty()) {
        return img->PatientId.ToStringN();
    }
    if (patient && !patient->Id().IsEmpty()) {
        return patient->Id().ToStringN();
    }
    if (img) {
        if (auto emr = NormalizeText(img->PatientEmrId)) {
            return *emr;
        }
    }
    if (patient) {
        if (auto emr = NormalizeText(patient->EMRId)) {
            return *emr;
        }
    }
    return "(patient)";
}

// The capture date wins, and the creation date is used only when no positive capture date is set.
// The result also goes into the study UID, so images of one patient from different days fall into
// different studies. If a conversion throws, the date is simply absent.
std::optional<std::string> VirtualDicomExportIdentityService::BuildStudyDate(const TalWinRT::Img* img) {
    if (!img) {
        return std::nullopt;
    }
    try {
        if (img->CaptureDate > 0) {
            return Platform::Runtime::Formats::Format(TalWinRT::DateTimeUtils::ConvertMillisToDateTime(img->CaptureDate),
                                                      "yyyyMMdd");
        }
        if (img->CreatedAt != Platform::Runtime::DateTimeOffset::MinValue()) {
            return Platform::Runtime::Formats::Format(img->CreatedAt.UtcDateTime(), "yyyyMMdd");
        }
    } catch (const std::exception&) {
        // A date beyond the calendar is no usable date.
    }
    return std::nullopt;
}

std::string VirtualDicomExportIdentityService::NormalizeGeneratedDicomModality(const std::optional<std::string>& modalityName) {
    const auto text = NormalizeText(modalityName);
    if (!text) {
        return "OT";
    }
    const std::string upper = Text::ToUpper(*text);
    // Text that already has the form of a DICOM code, at most 16 letters, digits or underscores,
    // passes through in upper case: "xc" gives "XC", and the single word "Fundus" gives "FUNDUS".
    // Only other text, such as "Fundus photo" with its space, reaches the word tests below.
    if (upper.size() <= 16 && std::all_of(upper.begin(), upper.end(), [](char c) { return IsCodeCharacter(static_cast<unsigned char>(c)); })) {
        return upper;
    }
    if (Text::ContainsIgnoreCase(upper, "VISUAL FIELD")) {
        return "OPV";
    }
    // This test stands before the photo words, so "OCT fundus scan" becomes OPT and not OP.
    if (Text::ContainsIgnoreCase(upper, "OCT") || Text::ContainsIgnoreCase(upper, "TOMOGRAPHY")) {
        return "OPT";
    }
    if (Text::ContainsIgnoreCase(upper, "OPHTHALMIC") || Text::ContainsIgnoreCase(upper, "FUNDUS") ||
        Text::ContainsIgnoreCase(upper, "PHOTO")) {
        return "OP";
    }
    return "OT";
}

VirtualDicomExportIdentity VirtualDicomExportIdentityService::Resolve(const TalWinRT::Patient* patient,
                                                                      const TalWinRT::Img* img) const {
    if (!img || img->Id.IsEmpty()) {
        return VirtualDicomExportIdentity::Unsupported(std::nullopt, std::string("missing-image-id"));
    }
    const auto fileType = NormalizeFileType(img->FileType);
    if (!fileType) {
        return VirtualDicomExportIdentity::Unsupported(std::nullopt, std::string("missing-file-type"));
    }
    // DICOM originals are refused here so that no second, derived identity is made for them.
    if (Text::EqualsIgnoreCase(*fileType, "DCM")) {
        return VirtualDicomExportIdentity::Unsupported(fileType, std::string("dicom-original-uses-api-identity"));
    }
    const bool bitmap = IsSupportedBitmapSource(fileType);
    const bool pdf = Text::EqualsIgnoreCase(*fileType, "PDF");
    if (!bitmap && !pdf) {
        return VirtualDicomExportIdentity::Unsupported(fileType, std::string("unsupported-native-file-type"));
    }

    const auto studyDate = BuildStudyDate(img);
    const std::string patientKey = BuildStablePatientKey(patient, img);

    // The image's own tenant and location win; the app's current values fill in only when the
    // image has none, and the placeholder only when both are missing.
    std::string tenant = "(tenant)";
    if (img->TenantId != 0) {
        tenant = std::to_string(img->TenantId);
    } else if (const auto signedIn = TalWinRT::App::aTenantId.Get()) {
        tenant = std::to_string(*signedIn);
    }
    std::string location = "(location)";
    if (!img->LocationId.IsEmpty()) {
        location = img->LocationId.ToStringN();
    } else if (auto current = NormalizeText(TalWinRT::App::aLocationId.Get())) {
        location = *current;
    }
    const std::string device = img->DeviceId.IsEmpty() ? std::string("(device)") : img->DeviceId.ToStringN();
    std::string modality = "(modality)";
    if (!img->ModalityId.IsEmpty()) {
        modality = img->ModalityId.ToStringN();
    } else if (auto name = NormalizeText(img->ModalityName)) {
        modality = *name;
    }
    // The type is hashed as written, so a JPG and a JPEG from the same study, device and eye land
    // in different series.
    const std::string typePart = pdf ? std::string("PDF") : *fileType;

    VirtualDicomExportIdentity identity;
    identity.Status = pdf ? VirtualDicomExportIdentityStatus::EncapsulatedPdfCandidate
                          : VirtualDicomExportIdentityStatus::GeneratedBitmapCandidate;
    identity.FileType = fileType;
    identity.StudyInstanceUid = BuildDeterministicDicomUid(
        {ProductNamespace, "study", tenant, location, patientKey, OrPlaceholder(studyDate, "(study-date)")});
    identity.SeriesInstanceUid = BuildDeterministicDicomUid({ProductNamespace, "series", identity.StudyInstanceUid, device,
                                                             modality, typePart,
                                                             OrPlaceholder(NormalizeText(img->Eye), "(eye)")});
    // The SOP UID rests on the image id alone, so correcting the patient, date or device moves the
    // image to another study or series but leaves its SOP UID unchanged.
    identity.SopInstanceUid = BuildDeterministicDicomUid({ProductNamespace, "sop", img->Id.ToStringN()});
    identity.SopClassUid = pdf ? EncapsulatedPdfStorageSopClassUid : SecondaryCaptureImageStorageSopClassUid;
    identity.StudyDate = studyDate;
    identity.Modality = pdf ? std::string("DOC") : NormalizeGeneratedDicomModality(img->ModalityName);
    return identity;
}

} // namespace Dicomhub::Export
