// The generated wrappers: a Secondary Capture image around a cloud picture's pixels, and
// an Encapsulated PDF object around a cloud PDF, each in the image inbox under one name
// per image.
#include "dicomhub/services/CloudDicomRetrieveMaterializationService.h"
#include "platform/storage/FileModes.h"

#include "appcore/App.h"
#include "dicomhub/export/VirtualDicomExportIdentityService.h"
#include "dicomhub/services/DicomPatientMetadata.h"
#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/RandomBytes.h"
#include "platform/security/Sha256.h"
#include "platform/storage/ApplicationData.h"
#include "platform/runtime/Text.h"
#include "storage/ImgLoadMgr.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

namespace TalWinRT {

using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Guid;
using Platform::Runtime::Text;
namespace fs = std::filesystem;

namespace {

// Builds, stores and rechecks the generated DICOM objects that stand around a cloud picture or
// PDF. A request passes an eligibility test, then a test that its series was asked for, then a
// look for a reusable file; only after that is the source fetched. The loader calls back with the
// size it found, the dataset is built at that moment, and the bytes land directly in the dataset's
// own element. The dataset is then saved, and the file is read back before success is reported.
// The reuse check recomputes the same patient and date values that PutCommon writes, so the two
// must change together.
std::optional<std::string> Normalized(const std::optional<std::string>& v) { return DicomPatientMetadata::NormalizeText(v); }

// A null image gives an empty string, which matches no type in the eligibility checks.
std::string UpperFileType(const Img* image) {
    return image ? Text::ToUpper(Text::Trim(image->FileType.value_or(""))) : std::string();
}

// Used for log details only. The extension keeps its dot, so "a.jpg" gives ".jpg", and a name
// without an extension gives "(none)".
std::string FileTypeOf(const fs::path& file) {
    const auto type = Normalized(file.extension().string());
    return type ? *type : std::string("(none)");
}

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and pass
// as less than 0x80.
bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Two missing UIDs do not count as the same. Both sides must have a value, so an identity or file
// that lacks a UID fails verification instead of matching by absence.
bool SameUid(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const auto x = Normalized(a);
    const auto y = Normalized(b);
    return x && y && Text::EqualsIgnoreCase(*x, *y);
}

// Puts a text and remembers whether the dataset now needs UTF-8 declared.
class TextWriter {
public:
    // Holds a reference, so the dataset has to outlive the writer. Both builders create the writer
    // after the dataset, in the same function.
    explicit TextWriter(DcmDataset& dataset) : mDataset(dataset) {}
    void Put(const DcmTagKey& tag, const std::string& value) {
        // The flag is only ever raised. One non-ASCII value is enough to require the declaration
        // for the whole dataset.
        if (!IsAscii(value)) mNeedsUtf8 = true;
        mDataset.putAndInsertString(tag, value.c_str());
    }
    void PutIfPresent(const DcmTagKey& tag, const std::optional<std::string>& value) {
        // Leaves the attribute out altogether when the value is blank, unlike PutOrEmpty, which
        // writes it empty.
        if (!Text::IsBlank(value)) Put(tag, Text::Trim(*value));
    }
    // Type 2 attributes: present, empty when unknown.
    void PutOrEmpty(const DcmTagKey& tag, const std::optional<std::string>& value) {
        Put(tag, Text::IsBlank(value) ? std::string() : Text::Trim(*value));
    }
    void Finish() {
        // Call this after the last text has been put: the flag is not final until then. Without
        // the declaration a reader would take the UTF-8 bytes of a name such as "Müller" for the
        // default character set. A dataset of plain ASCII text gets no character set attribute.
        if (mNeedsUtf8) mDataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    }

private:
    DcmDataset& mDataset;
    bool mNeedsUtf8 = false;
};

// The attributes that the SC and PDF objects share: identity, patient, dates, equipment.
void PutCommon(TextWriter& text, DcmDataset& ds, const Patient* patient, const Img* image,
               const CloudImageDicomIdentity& identity, const DateTimeOffset& when, const std::string& sopClass,
               const std::string& modality) {
    using S = CloudDicomRetrieveMaterializationService;
    // One moment supplies all the dates and times below, so study, series, acquisition and content
    // agree with each other. A time of 14:05:09 on 3 March 2024 becomes "20240303" and "140509".
    const std::string date = Platform::Runtime::Formats::Format(when, "yyyyMMdd");
    const std::string time = Platform::Runtime::Formats::Format(when, "HHmmss");
    text.Put(DCM_SOPClassUID, sopClass);
    // A missing UID would be written as empty text here. The eligibility checks refuse blank
    // study, series and instance UIDs before either builder is reached.
    text.Put(DCM_SOPInstanceUID, identity.SopInstanceUid.value_or(""));
    text.Put(DCM_StudyInstanceUID, identity.StudyInstanceUid.value_or(""));
    text.Put(DCM_SeriesInstanceUID, identity.SeriesInstanceUid.value_or(""));
    // The limit of 64 characters is applied again in GeneratedMetadataMatches. If only one side
    // changed, a long ID or name would never compare equal, and the file would be rebuilt on each
    // request.
    text.Put(DCM_PatientID, S::TrimDicomText(DicomPatientMetadata::BuildPatientId(patient, image, std::string("UNKNOWN")), 64));
    text.Put(DCM_PatientName, S::TrimDicomText(DicomPatientMetadata::BuildPersonName(patient, image, true), 64));
    for (const auto& tag : {DCM_StudyDate, DCM_SeriesDate, DCM_AcquisitionDate, DCM_ContentDate}) text.Put(tag, date);
    for (const auto& tag : {DCM_StudyTime, DCM_SeriesTime, DCM_AcquisitionTime, DCM_ContentTime}) text.Put(tag, time);
    text.Put(DCM_Modality, modality);
    text.Put(DCM_ConversionType, "WSD");
    // ExistingGeneratedSuccess reports instance number 1 without reading it from the file, so this
    // constant and that one belong together.
    ds.putAndInsertString(DCM_SeriesNumber, "1");
    ds.putAndInsertString(DCM_InstanceNumber, "1");
    text.Put(DCM_Manufacturer, "Talvane");
    text.Put(DCM_ManufacturerModelName, "Local DICOM Hub Generated Wrapper");
    text.Put(DCM_SoftwareVersions, "TalUWP local-dicom-hub");
    // A birth date of 0 means unknown. The patient's own value wins when it is set, then the
    // image's; the reuse check picks its date by the same rule.
    const int64_t dob = patient && patient->DOB != 0 ? patient->DOB : (image ? image->PatientDob : 0);
    // Birth date and sex are required even when unknown; an empty value passes the reuse check.
    text.PutOrEmpty(DCM_PatientBirthDate, DicomPatientMetadata::BuildDate(dob));
    text.PutOrEmpty(DCM_PatientSex, DicomPatientMetadata::BuildPatientSex(patient, image));
    text.PutIfPresent(DCM_PatientAge, DicomPatientMetadata::BuildPatientAge(patient, image, when));
    text.Put(DCM_ReferringPhysicianName, "");
    text.Put(DCM_StudyID, "");
    text.Put(DCM_AccessionNumber, "");
    if (image) {
        // Left out when the modality name is blank, so the series does not get an empty
        // description.
        const std::string description = S::TrimDicomText(image->ModalityName, 64);
        if (!description.empty()) text.Put(DCM_SeriesDescription, description);
    }
}

} // namespace

// ---- Records

GeneratedDicomMaterializationResult GeneratedDicomMaterializationResult::CreateGeneratedMaterializationSuccess(
    GeneratedDicomMaterialization materialization, int64_t sourceFileLength, int64_t sourceBytesRead,
    const std::optional<std::string>& sourceUrlKind) {
    // The lengths describe the cloud source, not the wrapper written from it; a reused wrapper
    // passes 0 for both. Callers test Materialization for null to tell success from failure.
    GeneratedDicomMaterializationResult result;
    result.Materialization = std::make_shared<GeneratedDicomMaterialization>(std::move(materialization));
    result.SourceFileLength = sourceFileLength;
    result.SourceBytesRead = sourceBytesRead;
    result.SourceUrlKind = Normalized(sourceUrlKind);
    return result;
}

// Materialization stays null, and a code that normalizes to nothing is replaced, so a failed
// result can be reported without a further check.
GeneratedDicomMaterializationResult GeneratedDicomMaterializationResult::CreateGeneratedMaterializationFailure(
    const std::optional<std::string>& failureCode, const std::optional<std::string>& failureDetail) {
    GeneratedDicomMaterializationResult result;
    result.FailureCode = Normalized(failureCode).value_or("materialization-failed");
    result.FailureDetail = Normalized(failureDetail);
    return result;
}

// The source is shared rather than copied, which matters when RgbPixels holds tens of megabytes.
GeneratedDicomSourceImageResult GeneratedDicomSourceImageResult::CreateGeneratedSourceImageSuccess(
    std::shared_ptr<GeneratedDicomSourceImage> source) {
    GeneratedDicomSourceImageResult result;
    result.Source = std::move(source);
    return result;
}

// The fallback code is the same one the loader uses when no address is downloadable, so a failure
// without a code reads as a missing source.
GeneratedDicomSourceImageResult GeneratedDicomSourceImageResult::CreateGeneratedSourceImageFailure(
    const std::optional<std::string>& failureCode, const std::optional<std::string>& failureDetail) {
    GeneratedDicomSourceImageResult result;
    result.FailureCode = Normalized(failureCode).value_or("generated-wrapper-source-unavailable");
    result.FailureDetail = Normalized(failureDetail);
    return result;
}

// DocumentBytes in this source is empty when the caller supplied its own destination; the lengths
// and source description are still filled.
GeneratedDicomSourceDocumentResult GeneratedDicomSourceDocumentResult::CreateGeneratedSourceDocumentSuccess(
    std::shared_ptr<GeneratedDicomSourceDocument> source) {
    GeneratedDicomSourceDocumentResult result;
    result.Source = std::move(source);
    return result;
}

// Source stays null, which is what the PDF generator tests before it saves anything.
GeneratedDicomSourceDocumentResult GeneratedDicomSourceDocumentResult::CreateGeneratedSourceDocumentFailure(
    const std::optional<std::string>& failureCode, const std::optional<std::string>& failureDetail) {
    GeneratedDicomSourceDocumentResult result;
    result.FailureCode = Normalized(failureCode).value_or("virtual-pdf-source-unavailable");
    result.FailureDetail = Normalized(failureDetail);
    return result;
}

// ---- Texts and small rules

std::string CloudDicomRetrieveMaterializationService::TrimDicomText(const std::optional<std::string>& value, int32_t maxLength) {
    // Blank or absent text comes back as an empty string, so callers can store the result
    // directly.
    const auto text = Normalized(value);
    if (!text) {
        return std::string();
    }
    // Zero or a negative limit means no limit, not an empty result.
    if (maxLength <= 0) {
        return *text;
    }
    // Counts characters, not bytes, and never cuts inside a UTF-8 sequence.
    size_t at = 0;
    int32_t count = 0;
    while (at < text->size() && count < maxLength) {
        const auto lead = static_cast<unsigned char>((*text)[at]);
        // The lead byte tells the length of the sequence. For "aéb" with a limit of 2, "a" moves
        // the position to 1 and "é" (lead 0xC3, two bytes) moves it to 3, so three bytes are kept
        // for two characters. A byte that is no valid lead counts as one character, so the loop
        // still advances.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // The cap keeps a sequence broken off at the end of the text from moving the position past
        // it.
        at = std::min(text->size(), at + length);
        ++count;
    }
    return text->substr(0, at);
}

// Text outside these four spellings, empty text included, gives null. The builders then write the
// attribute empty or leave it out rather than claim a side.
std::optional<std::string> CloudDicomRetrieveMaterializationService::NormalizeLaterality(const std::optional<std::string>& eye) {
    const std::string value = Text::ToUpper(Text::Trim(eye.value_or("")));
    if (value == "OD" || value == "R") return std::string("R");
    if (value == "OS" || value == "L") return std::string("L");
    return std::nullopt;
}

// Hands the decision to the export identity service, so that the wrapper's Modality follows the
// same rule as the identities made there.
std::string CloudDicomRetrieveMaterializationService::NormalizeGeneratedDicomModality(const std::optional<std::string>& modalityName) {
    return Dicomhub::Export::VirtualDicomExportIdentityService::NormalizeGeneratedDicomModality(modalityName);
}

// The list decides which types may be tried, from the type text alone. Whether the bytes really
// decode is found out later by BitmapDecoder. PDF and DCM are not in it, so callers that accept
// those test for them separately.
bool CloudDicomRetrieveMaterializationService::IsSupportedGeneratedDicomPixelSource(const std::optional<std::string>& fileType) {
    const std::string type = Text::Trim(fileType.value_or(""));
    for (const char* t : {"JPG", "JPEG", "PNG", "BMP", "TIF", "TIFF"}) {
        if (Text::EqualsIgnoreCase(type, t)) return true;
    }
    return false;
}

// An identity without a SOP class is treated as Secondary Capture. The builders, the eligibility
// checks and the verification all go through this function, so the default is the same when a file
// is written and when it is checked.
std::string CloudDicomRetrieveMaterializationService::ResolveGeneratedSopClassUid(const CloudImageDicomIdentity* identity) {
    const auto uid = identity ? Normalized(identity->SopClassUid) : std::nullopt;
    return uid ? *uid : std::string(SecondaryCaptureSopClassUid);
}

// The PDF flag is tested first, so it wins if both flags are set. "api-dicom" is what remains when
// neither flag is set, and also for a null identity.
std::string CloudDicomRetrieveMaterializationService::BuildGeneratedIdentityKind(const CloudImageDicomIdentity* identity) {
    if (identity && identity->IsVirtualEncapsulatedPdf) return "virtual-encapsulated-pdf";
    if (identity && identity->IsVirtualGenerated) return "virtual-generated";
    return "api-dicom";
}

// The name depends on the image ID alone, not on UIDs or patient data. A rebuilt wrapper therefore
// replaces the older one instead of leaving a stale file beside it, and the content has to be
// checked before reuse.
std::string CloudDicomRetrieveMaterializationService::BuildGeneratedDicomFileName(const Guid& imageId) {
    return "GENERATEDDICOM_" + Text::ToUpper(imageId.ToStringN()) + ".dcm";
}

DateTimeOffset CloudDicomRetrieveMaterializationService::GetImageDateTime(const Img* image) {
    // Capture time is preferred, then creation time, then the current moment. The last choice
    // gives a different value on each call, which is why the reuse check leaves dates out for such
    // images.
    if (image && image->CaptureDate > 0) {
        return DateTimeOffset(DateTimeUtils::ConvertMillisToDateTime(image->CaptureDate), std::chrono::minutes(0));
    }
    if (image && image->CreatedAt != DateTimeOffset::MinValue()) {
        return image->CreatedAt;
    }
    return DateTimeOffset::UtcNow();
}

// Throws when the size cannot be read. Both source loaders call it inside their try blocks and
// turn that into a failure result.
int64_t CloudDicomRetrieveMaterializationService::GetStorageFileLengthAsync(const fs::path& sourceFile) {
    return static_cast<int64_t>(fs::file_size(sourceFile));
}

bool CloudDicomRetrieveMaterializationService::DicomStringTagMatches(DcmItem* dataset, const DcmTagKey& tag,
                                                                     const std::optional<std::string>& expectedValue) {
    // An absent attribute and an empty one are treated alike, so an expected blank matches either.
    // The comparison is exact, letter case included: "DOE^JOHN" and "Doe^John" differ, and the
    // wrapper is then rebuilt.
    const std::string actual = GetDicomString(dataset, tag).value_or("");
    const std::string expected = Text::IsBlank(expectedValue) ? std::string() : Text::Trim(*expectedValue);
    return actual == expected;
}

bool CloudDicomRetrieveMaterializationService::DicomOptionalStringTagMatches(DcmItem* dataset, const DcmTagKey& tag,
                                                                             const std::optional<std::string>& expectedValue) {
    // With nothing expected, a stored value made only of blanks passes too. With something
    // expected, the ordinary exact comparison applies, so a birth date learned since the file was
    // written makes it stale.
    if (Text::IsBlank(expectedValue)) {
        return Text::IsBlank(GetDicomString(dataset, tag));
    }
    return DicomStringTagMatches(dataset, tag, expectedValue);
}

fs::path CloudDicomRetrieveMaterializationService::GeneratedDicomFolder() {
    // A folder already known to the application is used as it stands, without touching its
    // permissions.
    if (auto folder = App::aImgInboxFolder.Get()) {
        return *folder;
    }
    const fs::path folder = Platform::Storage::ApplicationData::LocalFolderPath() / App::aAppDataRootPath / App::aImgInboxPath;
    fs::create_directories(folder);
    // Creating the path may have made the parent as well, so both levels get the mode for new
    // folders, the parent first. The result is then stored in App, and later calls take the short
    // way above.
    Platform::Storage::FileModes::ApplyNewFolderMode(folder.parent_path());
    Platform::Storage::FileModes::ApplyNewFolderMode(folder);
    App::aImgInboxFolder = folder;
    return folder;
}

void CloudDicomRetrieveMaterializationService::SaveDicomFileReplacing(DcmDataset& dataset, const fs::path& target) {
    // Another request may be sending the current file: the new one appears whole, by rename.
    const fs::path temp = target.parent_path() /
                          (target.filename().string() + "." + [] { const auto b = Platform::Security::RandomBytes::Generate(8); return Platform::Security::Sha256::ToHex(b.data(), b.size()); }() + ".tmp");
    // Made first with the owner's mode: DCMTK writes into it at whatever the umask gives.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Platform::Storage::FileModes::kPrivateFile);
    // O_EXCL makes the open fail if the name exists already, so this never takes over a file that
    // another request is writing.
    if (fd < 0) {
        throw std::runtime_error(std::string("The generated DICOM file could not be written: ") + std::strerror(errno));
    }
    Platform::Storage::FileModes::ApplyNewFileMode(fd, temp);
    ::close(fd);
    // OFFalse means the dataset is not copied, which spares a second set of pixels or document
    // bytes. In exchange the file object now holds the caller's dataset and would delete it when
    // destroyed.
    DcmFileFormat file(&dataset, OFFalse);
    // The transfer syntax must stay the one ExistingGeneratedSuccess reports without reading it
    // from the file. The meta header is made anew from the dataset, so its SOP class and instance
    // UIDs follow the dataset's.
    const OFCondition saved = file.saveFile(OFFilename(temp.c_str()), EXS_LittleEndianExplicit, EET_ExplicitLength,
                                            EGL_recalcGL, EPD_noChange, 0, 0, EWM_createNewMeta);
    // Has to come before the error test: if the throw below left the dataset attached, both the
    // file object and the caller's unique_ptr would delete it.
    file.getAndRemoveDataset(); // the caller keeps the dataset
    if (saved.bad()) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw std::runtime_error(std::string("The generated DICOM file could not be written: ") + saved.text());
    }
    std::error_code ec;
    // On POSIX the rename replaces an older target in one step. A transfer that already has the
    // old file open goes on reading the old content.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw std::runtime_error("The generated DICOM file could not be put in place: " + ec.message());
    }
}

bool CloudDicomRetrieveMaterializationService::VerifiedGeneratedIdentity(const std::optional<MaterializedDicomIdentity>& file,
                                                                         const CloudImageDicomIdentity& identity) {
    // All four must agree: study, series, instance and class. An unreadable file arrives as null
    // and fails here, so callers need no separate test for it.
    return file && SameUid(file->StudyInstanceUid, identity.StudyInstanceUid) &&
           SameUid(file->SeriesInstanceUid, identity.SeriesInstanceUid) &&
           SameUid(file->SopInstanceUid, identity.SopInstanceUid) &&
           SameUid(file->SopClassUid, ResolveGeneratedSopClassUid(&identity));
}

GeneratedDicomMaterializationResult CloudDicomRetrieveMaterializationService::ExistingGeneratedSuccess(
    const Img* image, const CloudImageDicomIdentity& identity, const fs::path& path) {
    // Fills the result from the identity instead of the file. That is sound only after
    // TryGetExistingGeneratedDicomAsync has accepted the file, because that step compared the same
    // UIDs and class. The image must not be null, which the same step has checked.
    GeneratedDicomMaterialization m;
    m.SopInstanceUid = identity.SopInstanceUid;
    m.StudyInstanceUid = identity.StudyInstanceUid;
    m.SeriesInstanceUid = identity.SeriesInstanceUid;
    m.SopClassUid = ResolveGeneratedSopClassUid(&identity);
    m.TransferSyntaxUid = ExplicitVrLittleEndianUid;
    m.FilePath = path.string();
    m.InstanceNumber = 1;
    m.Detail = "imageId=" + image->Id.ToString() + " generatedCache=existing identity=" + BuildGeneratedIdentityKind(&identity);
    m.IsVirtualGenerated = identity.IsVirtualGenerated;
    m.IsVirtualEncapsulatedPdf = identity.IsVirtualEncapsulatedPdf;
    // Zero lengths and the kind "generated-cache-existing" tell the caller that no cloud source
    // was downloaded or read for this answer.
    return GeneratedDicomMaterializationResult::CreateGeneratedMaterializationSuccess(std::move(m), 0, 0,
                                                                                     std::string("generated-cache-existing"));
}

// ---- Reuse

bool CloudDicomRetrieveMaterializationService::GeneratedMetadataMatches(DcmItem* ds, const Patient* patient, const Img* image) {
    try {
        const int64_t dob = patient && patient->DOB != 0 ? patient->DOB : (image ? image->PatientDob : 0);
        const DateTimeOffset when = GetImageDateTime(image);
        // Rebuilds each expected value the way PutCommon does, "UNKNOWN" and the limit of 64
        // included. A patient renamed in the cloud thus makes the stored wrapper stale. An
        // attribute added to PutCommon that can change over time needs a line here, or old files
        // will go on being served.
        bool ok = DicomStringTagMatches(ds, DCM_PatientID,
                                        TrimDicomText(DicomPatientMetadata::BuildPatientId(patient, image, std::string("UNKNOWN")), 64)) &&
                  DicomStringTagMatches(ds, DCM_PatientName,
                                        TrimDicomText(DicomPatientMetadata::BuildPersonName(patient, image, true), 64)) &&
                  DicomOptionalStringTagMatches(ds, DCM_PatientBirthDate, DicomPatientMetadata::BuildDate(dob)) &&
                  DicomOptionalStringTagMatches(ds, DCM_PatientSex, DicomPatientMetadata::BuildPatientSex(patient, image)) &&
                  DicomOptionalStringTagMatches(ds, DCM_PatientAge, DicomPatientMetadata::BuildPatientAge(patient, image, when));
        // An image with neither capture nor creation time is dated "now" on every request;
        // comparing that would rewrite the object under the same SOP Instance UID each time.
        const bool hasOwnDate = image && (image->CaptureDate > 0 || image->CreatedAt != DateTimeOffset::MinValue());
        if (ok && hasOwnDate) {
            const std::string date = Platform::Runtime::Formats::Format(when, "yyyyMMdd");
            const std::string time = Platform::Runtime::Formats::Format(when, "HHmmss");
            for (const auto& tag : {DCM_StudyDate, DCM_SeriesDate, DCM_ContentDate}) ok = ok && DicomStringTagMatches(ds, tag, date);
            for (const auto& tag : {DCM_StudyTime, DCM_SeriesTime, DCM_ContentTime}) ok = ok && DicomStringTagMatches(ds, tag, time);
        }
        return ok;
    } catch (...) {
        // A failure while comparing counts as a mismatch: the cost is one rebuild, while a wrong
        // match would send outdated patient data.
        return false;
    }
}

bool CloudDicomRetrieveMaterializationService::ExistingGeneratedMetadataMatches(const std::optional<std::string>& filePath,
                                                                                const Patient* patient, const Img* image) {
    if (Text::IsBlank(filePath)) {
        return false;
    }
    try {
        // The error_code form keeps a missing or inaccessible path from throwing; it simply counts
        // as no match.
        std::error_code ec;
        if (!fs::is_regular_file(*filePath, ec)) {
            return false;
        }
        DcmFileFormat file;
        if (Platform::Imaging::LoadCheckedDicomFile(file, *filePath).bad()) {
            return false;
        }
        return GeneratedMetadataMatches(file.getDataset(), patient, image);
    } catch (...) {
        return false;
    }
}

std::optional<fs::path> CloudDicomRetrieveMaterializationService::TryGetExistingGeneratedDicomAsync(
    const std::shared_ptr<Patient>& patient, const Img* image, const CloudImageDicomIdentity* identity,
    const LocalDicomRetrieveCriteria* criteria) {
    if (!image || !identity) {
        return std::nullopt;
    }
    // One opening serves the identity, payload and metadata checks; large values stay on
    // disk until asked for, so a reuse reads little more than the header.
    fs::path path;
    // Declared outside the try block because the payload and metadata checks after it still read
    // from the open file.
    DcmFileFormat file;
    try {
        path = GeneratedDicomFolder() / BuildGeneratedDicomFileName(image->Id);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec) || Platform::Imaging::LoadCheckedDicomFile(file, path).bad()) {
            return std::nullopt;
        }
        // A file with other UIDs or another class is passed over without a log entry; only a file
        // of the right identity with stale content is reported as a refresh below. Identities can
        // change for one image while the file name stays the same.
        if (!VerifiedGeneratedIdentity(ReadMaterializedDicomIdentity(file), *identity)) {
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
    // The length of the cloud PDF is not known here without fetching it, so 1 is passed, which
    // accepts a payload of 1 byte or more. The header test inside still applies. Secondary Capture
    // files skip this check.
    const bool payloadOk = !identity->IsVirtualEncapsulatedPdf || PdfPayloadLooksValid(file.getDataset(), 1);
    if (payloadOk && GeneratedMetadataMatches(file.getDataset(), patient.get(), image)) {
        return path;
    }
    // The payload result picks the reason, so a file that fails on both counts is logged as an
    // invalid PDF cache. The old file is not deleted; the caller builds a new one that replaces
    // it.
    AppendRetrieveDiagnosticAsync("generated-cache-refresh", criteria, image,
                                  std::string(payloadOk ? "generated-cache-metadata-stale" : "virtual-pdf-cache-invalid") +
                                      " path=" + path.string());
    return std::nullopt;
}

// ---- Secondary Capture

bool CloudDicomRetrieveMaterializationService::CanGenerateWrappedDicom(const Img* image, const CloudImageDicomIdentity* identity) {
    // All three UIDs are required up front, because the file is verified against them after saving
    // and a blank one could never match.
    if (!image || !identity || Text::IsBlank(identity->StudyInstanceUid) || Text::IsBlank(identity->SeriesInstanceUid) ||
        Text::IsBlank(identity->SopInstanceUid)) {
        return false;
    }
    // An identity with no class passes, since it resolves to Secondary Capture. One that names a
    // specific acquisition class is refused, because these wrappers carry just the Secondary
    // Capture attributes.
    if (!Text::EqualsIgnoreCase(ResolveGeneratedSopClassUid(identity), SecondaryCaptureSopClassUid)) {
        return false;
    }
    const std::string type = UpperFileType(image);
    // DCM is let through although it is not in the list of pixel types. Whether its cloud file
    // decodes as a picture is then decided by the decoder in the loader. PDF is refused because it
    // has its own wrapper.
    if (type == "PDF" || (type != "DCM" && !IsSupportedGeneratedDicomPixelSource(type))) {
        return false;
    }
    std::string state;
    // Either address will do, tried in the order the loader uses. The state text is needed by the
    // call but not used here.
    return IsDownloadableCloudImageUrl(image->HdImgUrl, state) || IsDownloadableCloudImageUrl(image->ImgUrl, state);
}

std::optional<std::vector<uint8_t>> CloudDicomRetrieveMaterializationService::ConvertBgraToRgb(const std::vector<uint8_t>* bgraPixels,
                                                                                               int32_t rows, int32_t columns) {
    if (!bgraPixels || rows <= 0 || columns <= 0) {
        return std::nullopt;
    }
    // Widened to size_t before multiplying, so large pictures do not overflow a 32-bit product.
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    // A buffer that is too short is refused rather than read past its end; a longer one is
    // accepted and the excess ignored. Two rows by one column need 8 bytes in and give 6 out.
    if (bgraPixels->size() < count * 4) {
        return std::nullopt;
    }
    std::vector<uint8_t> rgb(count * 3);
    const uint8_t* in = bgraPixels->data();
    uint8_t* out = rgb.data();
    for (size_t i = 0; i < count; ++i, in += 4, out += 3) {
        // Swaps the first and third bytes and drops the fourth: 10, 20, 30, 255 becomes 30, 20,
        // 10.
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
    return rgb;
}

GeneratedDicomSourceImageResult CloudDicomRetrieveMaterializationService::TryLoadGeneratedDicomPixelSourceAsync(
    const Img* image, const LocalDicomRetrieveCriteria* criteria, const std::string& hdUrlState) {
    // Without a destination the loader keeps the pixels in the source's own RgbPixels.
    return TryLoadGeneratedDicomPixelSourceAsync(image, criteria, hdUrlState, nullptr);
}

GeneratedDicomSourceImageResult CloudDicomRetrieveMaterializationService::TryLoadGeneratedDicomPixelSourceAsync(
    const Img* image, const LocalDicomRetrieveCriteria* criteria, const std::string& hdUrlState,
    const std::function<uint8_t*(uint16_t rows, uint16_t columns)>& destination) {
    using R = GeneratedDicomSourceImageResult;
    std::string sourceUrlState;
    std::optional<std::string> address;
    std::string kind;
    // The full-size address is preferred and the display address is the fallback. Each test
    // overwrites sourceUrlState, so afterwards it describes the address chosen, while the caller's
    // hdUrlState still describes the full-size one. The image must not be null.
    if (IsDownloadableCloudImageUrl(image->HdImgUrl, sourceUrlState)) {
        address = image->HdImgUrl;
        kind = "hd";
    } else if (IsDownloadableCloudImageUrl(image->ImgUrl, sourceUrlState)) {
        address = image->ImgUrl;
        kind = "display";
    }
    if (!address) {
        const std::string detail =
            "generated-wrapper-source-unavailable hdUrlState=" + (Text::IsBlank(hdUrlState) ? std::string("unknown") : hdUrlState);
        AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
        return R::CreateGeneratedSourceImageFailure(std::string("generated-wrapper-source-unavailable"), detail);
    }
    std::optional<Platform::Storage::StorageFile> file;
    try {
        // The download can fail in two ways, by an exception or by an empty result, and each has
        // its own code so that the log tells them apart.
        file = ImgLoadMgr().EnsureLocalCacheFileAsync(address, false);
    } catch (const std::exception& e) {
        AppendRetrieveDiagnosticAsync("error", criteria, image, "generated-wrapper-source-download-exception sourceUrlKind=" + kind, &e);
        return R::CreateGeneratedSourceImageFailure(std::string("generated-wrapper-source-download-exception"), std::string(e.what()));
    }
    if (!file) {
        const std::string detail =
            "generated-wrapper-source-download-failed sourceUrlKind=" + kind + " sourceUrlState=" + sourceUrlState;
        AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
        return R::CreateGeneratedSourceImageFailure(std::string("generated-wrapper-source-download-failed"), detail);
    }
    const std::string fileType = FileTypeOf(file->Path());
    try {
        const int64_t length = GetStorageFileLengthAsync(file->Path());
        auto decoder = Platform::Imaging::BitmapDecoder::CreateFromFile(file->Path());
        // The size after orientation is what gets checked and stored. A picture stored 4000 wide
        // and 3000 high with a quarter turn recorded in it gives 3000 columns and 4000 rows.
        const int64_t columns = decoder.OrientedPixelWidth();
        const int64_t rows = decoder.OrientedPixelHeight();
        // Rows and Columns are 16-bit attributes in DICOM. A side of 65536 would wrap to 0 in the
        // casts below, so it is refused first.
        if (rows == 0 || columns == 0 || rows > 65535 || columns > 65535) {
            const std::string detail = fmt::format("generated-wrapper-invalid-dimensions rows={} columns={}", rows, columns);
            AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
            return R::CreateGeneratedSourceImageFailure(std::string("generated-wrapper-invalid-dimensions"), detail);
        }
        // Computed in 64 bits, since two sides of 65535 give 12884508675 bytes, which 32 bits
        // cannot hold.
        const int64_t rgbByteCount = rows * columns * 3;
        // The PDF bound also limits decoded pixels. 4000 by 3000 needs 36000000 bytes and passes;
        // 6000 by 5000 needs 90000000 and is refused, however small the compressed file is. The
        // bound also keeps the later casts to Uint32 exact.
        if (rgbByteCount == 0 || rgbByteCount > MaxEncapsulatedPdfBytes) {
            const std::string detail = fmt::format("generated-wrapper-pixel-buffer-too-large bytes={}", rgbByteCount);
            AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
            return R::CreateGeneratedSourceImageFailure(std::string("generated-wrapper-pixel-buffer-too-large"), detail);
        }
        auto source = std::make_shared<GeneratedDicomSourceImage>();
        source->Rows = static_cast<uint16_t>(rows);
        source->Columns = static_cast<uint16_t>(columns);
        // The orientation is applied to the pixels so that they agree with the oriented
        // Rows and Columns: a rotated photograph comes out upright rather than sheared. The
        // pixels go straight to where they are kept: a 12-megapixel picture copied from
        // buffer to buffer costs more than writing it out.
        const bool copied = decoder.CopyRgbPixels(
            Platform::Imaging::ExifOrientationMode::RespectExifOrientation, [&](uint32_t width, uint32_t height) -> uint8_t* {
                // The buffer is sized from the dimensions checked above, so a decoder that reports
                // others is given no buffer, and nothing is written past the end.
                if (width != columns || height != rows) return nullptr;
                // Rows and Columns must be set before the copy starts, because this callback
                // passes them on.
                if (destination) return destination(source->Rows, source->Columns);
                source->RgbPixels.resize(static_cast<size_t>(rgbByteCount));
                return source->RgbPixels.data();
            });
        if (!copied) {
            AppendRetrieveDiagnosticAsync("unavailable", criteria, image, std::string("generated-wrapper-pixel-buffer-invalid"));
            return R::CreateGeneratedSourceImageFailure(std::string("generated-wrapper-pixel-buffer-invalid"),
                                                        std::string("generated-wrapper-pixel-buffer-invalid"));
        }
        source->SourceUrlKind = kind;
        source->SourceUrlState = sourceUrlState;
        source->SourceFileType = fileType;
        source->SourceFileLength = length;
        return R::CreateGeneratedSourceImageSuccess(std::move(source));
    } catch (const std::exception& e) {
        // Covers the file size, the decoding and whatever the destination throws while building
        // the dataset, so an unreadable picture ends in a failure result for this one image.
        AppendRetrieveDiagnosticAsync("error", criteria, image,
                                      "generated-wrapper-decode-exception sourceUrlKind=" + kind + " sourceFileType=" + fileType, &e);
        return R::CreateGeneratedSourceImageFailure(std::string("generated-wrapper-decode-exception"), std::string(e.what()));
    }
}

std::unique_ptr<DcmDataset> CloudDicomRetrieveMaterializationService::BuildGeneratedDicomDataset(
    const Patient* patient, const Img* image, const CloudImageDicomIdentity& identity, const GeneratedDicomSourceImage& source) {
    auto ds = std::make_unique<DcmDataset>();
    TextWriter text(*ds);
    // The common attributes go through the same writer as those below, so one Finish call covers
    // the text of both.
    PutCommon(text, *ds, patient, image, identity, GetImageDateTime(image), ResolveGeneratedSopClassUid(&identity),
              NormalizeGeneratedDicomModality(image ? image->ModalityName : std::nullopt));
    text.Put(DCM_ImageType, "DERIVED\\SECONDARY");
    text.Put(DCM_DerivationDescription,
             "Generated by Talvane local DICOM hub from cloud image pixels; not an original acquisition DICOM object.");
    text.Put(DCM_ImageComments, "Source=Talvane cloud image; generated wrapper for DICOM Query/Retrieve interoperability.");
    const auto laterality = NormalizeLaterality(image ? image->Eye : std::nullopt);
    // Laterality is written even when unknown, then empty, while Image Laterality on the next line
    // is written only with a value.
    text.PutOrEmpty(DCM_Laterality, laterality);
    text.PutIfPresent(DCM_ImageLaterality, laterality);
    text.Put(DCM_PatientOrientation, "");
    ds->putAndInsertUint16(DCM_Rows, source.Rows);
    ds->putAndInsertUint16(DCM_Columns, source.Columns);
    // These must agree with the byte layout the loader produces: three unsigned 8-bit samples per
    // pixel, interleaved as RGBRGB (planar configuration 0), with the high bit one below the bits
    // stored.
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
    ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // TryGenerateWrappedDicomAsync passes a source with no pixels. An empty Pixel Data element is
    // then inserted, and that element must exist for the caller to find it and allocate its space.
    ds->putAndInsertUint8Array(DCM_PixelData, source.RgbPixels.data(), static_cast<unsigned long>(source.RgbPixels.size()));
    text.Finish();
    return ds;
}

GeneratedDicomMaterializationResult CloudDicomRetrieveMaterializationService::TryGenerateWrappedDicomAsync(
    const std::shared_ptr<Patient>& patient, const Img* image, const CloudImageDicomIdentity* identity,
    const LocalDicomRetrieveCriteria* criteria, const std::string& hdUrlState) {
    using R = GeneratedDicomMaterializationResult;
    // Has to come first: a PDF identity would fail the Secondary Capture test below and be
    // reported as unsupported.
    if (identity && identity->IsVirtualEncapsulatedPdf) {
        return TryGenerateEncapsulatedPdfDicomAsync(patient, image, identity, criteria, hdUrlState);
    }
    if (!CanGenerateWrappedDicom(image, identity)) {
        // A JPG that fails the test lacks something else, such as a UID or a usable address, and
        // is called not eligible. A type outside the pixel list, or a null image, is reported as
        // unsupported.
        const std::string code = image && IsSupportedGeneratedDicomPixelSource(image->FileType) ? "generated-wrapper-not-eligible"
                                                                                                : "unsupported-native-file-type";
        const std::string detail = code + " fileType=" + (image ? Normalized(image->FileType).value_or("") : std::string());
        AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
        return R::CreateGeneratedMaterializationFailure(code, detail);
    }
    // Tested before the cache and the download, so an image from a series nobody asked for costs
    // no transfer. Without criteria there is nothing to compare.
    if (criteria && !MatchesRequestedUid(identity->SeriesInstanceUid, criteria->SeriesInstanceUid)) {
        const std::string detail =
            "generated-series-does-not-match-requested-series seriesInstanceUid=" + identity->SeriesInstanceUid.value_or("");
        AppendRetrieveDiagnosticAsync("skip", criteria, image, detail);
        return R::CreateGeneratedMaterializationFailure(std::string("generated-series-does-not-match-requested-series"), detail);
    }
    // Reuse keeps the object's content steady between requests under one SOP Instance UID and
    // saves the download and decoding.
    if (const auto existing = TryGetExistingGeneratedDicomAsync(patient, image, identity, criteria)) {
        return ExistingGeneratedSuccess(image, *identity, *existing);
    }
    // The dataset is made once the picture's size is known, and the pixels are decoded
    // into its Pixel Data.
    std::unique_ptr<DcmDataset> dataset;
    const auto loaded = TryLoadGeneratedDicomPixelSourceAsync(
        image, criteria, hdUrlState, [&](uint16_t rows, uint16_t columns) -> uint8_t* {
            GeneratedDicomSourceImage shape;
            shape.Rows = rows;
            shape.Columns = columns;
            // Built with the size but no pixels; the space is then created inside the element. The
            // dataset variable lives outside the callback because the returned pointer belongs to
            // it and the decoder goes on writing there after the callback returns.
            dataset = BuildGeneratedDicomDataset(patient.get(), image, *identity, shape);
            DcmElement* element = nullptr;
            Uint8* pixels = nullptr;
            // The first factor is widened because two 16-bit values would otherwise be multiplied
            // as int.
            const auto bytes = static_cast<Uint32>(size_t{rows} * columns * 3);
            if (dataset->findAndGetElement(DCM_PixelData, element).bad() || !element ||
                element->createUint8Array(bytes, pixels).bad()) {
                // A null pointer tells the loader that there is no buffer, and it reports the load
                // as failed instead of writing.
                return nullptr;
            }
            return pixels;
        });
    // A dataset can exist although the decoding failed afterwards, half filled. Source is set only
    // when the copy succeeded, so both are required before saving.
    if (!loaded.Source || !dataset) {
        return R::CreateGeneratedMaterializationFailure(
            Normalized(loaded.FailureCode).value_or("generated-wrapper-source-unavailable"),
            Normalized(loaded.FailureDetail).value_or("Generated wrapper source was unavailable."));
    }
    const auto& source = *loaded.Source;
    try {
        const fs::path path = GeneratedDicomFolder() / BuildGeneratedDicomFileName(image->Id);
        SaveDicomFileReplacing(*dataset, path);
        // Frees the pixels, up to 80 MiB, before the file is opened again for checking.
        dataset.reset();
        // Reads the UIDs from the file on disk, so success rests on what was stored rather than on
        // what was meant to be written. The result below takes its UIDs from this reading too.
        const auto file = TryReadMaterializedDicomIdentity(path.string());
        if (!VerifiedGeneratedIdentity(file, *identity)) {
            const std::string detail = "generated-wrapper-identity-verification-failed path=" + path.string();
            AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
            return R::CreateGeneratedMaterializationFailure(std::string("generated-wrapper-identity-verification-failed"), detail);
        }
        GeneratedDicomMaterialization m;
        m.SopInstanceUid = file->SopInstanceUid;
        m.StudyInstanceUid = file->StudyInstanceUid;
        m.SeriesInstanceUid = file->SeriesInstanceUid;
        m.SopClassUid = file->SopClassUid;
        m.TransferSyntaxUid = file->TransferSyntaxUid;
        m.InstanceNumber = file->InstanceNumber;
        m.FilePath = path.string();
        m.IsVirtualGenerated = identity->IsVirtualGenerated;
        m.IsVirtualEncapsulatedPdf = identity->IsVirtualEncapsulatedPdf;
        m.Detail = fmt::format("imageId={} generatedCache=new sourceUrl={} identity={} sourceFileType={} rows={} columns={}",
                               image->Id.ToString(), source.SourceUrlKind, BuildGeneratedIdentityKind(identity),
                               source.SourceFileType, source.Rows, source.Columns);
        // The whole source file counts as read, so length and bytes read are the same figure here.
        return R::CreateGeneratedMaterializationSuccess(std::move(m), source.SourceFileLength, source.SourceFileLength,
                                                        source.SourceUrlKind);
    } catch (const std::exception& e) {
        AppendRetrieveDiagnosticAsync("error", criteria, image, std::string("generated-wrapper-exception"), &e);
        return R::CreateGeneratedMaterializationFailure(std::string("generated-wrapper-exception"), std::string(e.what()));
    }
}

// ---- Encapsulated PDF

bool CloudDicomRetrieveMaterializationService::HasPdfHeader(const uint8_t* bytes, size_t length) {
    // The length test also protects the subtraction below, which would wrap to a huge value for
    // fewer than 5 bytes.
    if (!bytes || length < 5) {
        return false;
    }
    static const uint8_t kHeader[] = {0x25, 0x50, 0x44, 0x46, 0x2D};
    // The last start tried is 1024, or earlier when the data ends sooner: 5 bytes allow only
    // position 0, 500 bytes allow up to 495, and 2000 bytes stop at 1024. Five bytes from the last
    // start always lie inside the data.
    const size_t last = std::min<size_t>(length - 5, 1024);
    for (size_t at = 0; at <= last; ++at) {
        if (std::equal(std::begin(kHeader), std::end(kHeader), bytes + at)) return true;
    }
    return false;
}

bool CloudDicomRetrieveMaterializationService::HasPdfHeader(const std::vector<uint8_t>* documentBytes) {
    // A null vector gives false, and an empty one fails the length test of the other overload.
    return documentBytes && HasPdfHeader(documentBytes->data(), documentBytes->size());
}

std::string CloudDicomRetrieveMaterializationService::BuildPdfDocumentTitle(const Img* image) {
    std::optional<std::string> title = image ? Normalized(image->Name) : std::nullopt;
    // The image's name comes first, then its modality name, then a fixed text, so the document
    // does not end up without a title.
    if (!title && image) title = Normalized(image->ModalityName);
    return TrimDicomText(title.value_or("Talvane PDF"), 1024);
}

bool CloudDicomRetrieveMaterializationService::PdfPayloadLooksValid(DcmItem* ds, int64_t expectedDocumentLength) {
    try {
        const auto mime = GetDicomString(ds, DCM_MIMETypeOfEncapsulatedDocument);
        // A PDF object carries a document and no pixels; finding Pixel Data means the file is some
        // other kind of object under the same name.
        if (!mime || !Text::EqualsIgnoreCase(*mime, "application/pdf") || ds->tagExists(DCM_PixelData)) {
            return false;
        }
        DcmElement* document = nullptr;
        if (ds->findAndGetElement(DCM_EncapsulatedDocument, document).bad() || !document) {
            return false;
        }
        const Uint32 count = document->getLength();
        // Longer than expected is accepted because DICOM pads values to an even length: a PDF of
        // 1001 bytes is stored as 1002. Shorter means a cut-off document. An expected length of 0
        // or less switches this part off, but an empty value still fails.
        if (count == 0 || (expectedDocumentLength > 0 && static_cast<int64_t>(count) < expectedDocumentLength)) {
            return false;
        }
        // The header may start up to 1024 bytes in: only that much of the value is read.
        std::vector<uint8_t> head(std::min<Uint32>(count, 1029));
        // Reads just the start of the value instead of loading a document that may be tens of
        // megabytes. 1029 bytes are enough for a 5-byte header starting at the last allowed
        // position, 1024.
        if (document->getPartialValue(head.data(), 0, static_cast<Uint32>(head.size())).bad()) {
            return false;
        }
        return HasPdfHeader(head.data(), head.size());
    } catch (...) {
        return false;
    }
}

bool CloudDicomRetrieveMaterializationService::EncapsulatedPdfPayloadLooksValid(const std::optional<std::string>& filePath,
                                                                                int64_t expectedDocumentLength) {
    // This form opens the file itself and is used right after saving, when the exact source length
    // is known. The reuse check already has the file open and calls PdfPayloadLooksValid directly.
    if (Text::IsBlank(filePath)) {
        return false;
    }
    try {
        std::error_code ec;
        if (!fs::is_regular_file(*filePath, ec)) {
            return false;
        }
        DcmFileFormat file;
        if (Platform::Imaging::LoadCheckedDicomFile(file, *filePath).bad()) {
            return false;
        }
        return PdfPayloadLooksValid(file.getDataset(), expectedDocumentLength);
    } catch (...) {
        return false;
    }
}

bool CloudDicomRetrieveMaterializationService::CanGenerateEncapsulatedPdfDicom(const Img* image,
                                                                               const CloudImageDicomIdentity* identity) {
    if (!image || !identity || Text::IsBlank(identity->StudyInstanceUid) || Text::IsBlank(identity->SeriesInstanceUid) ||
        Text::IsBlank(identity->SopInstanceUid)) {
        return false;
    }
    std::string state;
    // The class must be given as Encapsulated PDF; an identity without one resolves to Secondary
    // Capture and is refused. Only the full-size address counts, because the PDF loader has no
    // display fallback.
    return Text::EqualsIgnoreCase(ResolveGeneratedSopClassUid(identity), EncapsulatedPdfSopClassUid) &&
           UpperFileType(image) == "PDF" && IsDownloadableCloudImageUrl(image->HdImgUrl, state);
}

std::vector<uint8_t> CloudDicomRetrieveMaterializationService::ReadStorageFileBytesAsync(const fs::path& sourceFile) {
    std::ifstream in(sourceFile, std::ios::binary);
    if (!in) {
        throw std::runtime_error("The file could not be opened: " + sourceFile.string());
    }
    in.seekg(0, std::ios::end);
    // The size is taken by seeking to the end, and the position is then set back before reading.
    // No bound is applied here, so a caller has to limit the size itself.
    const auto size = static_cast<size_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(size);
    // An empty file gives an empty vector and no read. A short read throws, so a partly filled
    // buffer is not returned.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        throw std::runtime_error("The file could not be read: " + sourceFile.string());
    }
    return bytes;
}

GeneratedDicomSourceDocumentResult CloudDicomRetrieveMaterializationService::TryLoadEncapsulatedPdfSourceAsync(
    const Img* image, const LocalDicomRetrieveCriteria* criteria, const std::string& hdUrlState) {
    // With no destination the document ends up in the source's DocumentBytes.
    return TryLoadEncapsulatedPdfSourceAsync(image, criteria, hdUrlState, nullptr);
}

namespace {
// Exactly length bytes of the file into bytes.
void ReadFileInto(const fs::path& file, uint8_t* bytes, size_t length) {
    // The length was measured beforehand. If the file has become shorter since, the read fails and
    // throws; if it has grown, the extra bytes are not read, so the buffer is not overrun.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("The file could not be opened: " + file.string());
    }
    if (length > 0 && !in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(length))) {
        throw std::runtime_error("The file could not be read: " + file.string());
    }
}
} // namespace

GeneratedDicomSourceDocumentResult CloudDicomRetrieveMaterializationService::TryLoadEncapsulatedPdfSourceAsync(
    const Img* image, const LocalDicomRetrieveCriteria* criteria, const std::string& hdUrlState,
    const std::function<uint8_t*(size_t length)>& destination) {
    using R = GeneratedDicomSourceDocumentResult;
    std::string sourceUrlState;
    if (!IsDownloadableCloudImageUrl(image->HdImgUrl, sourceUrlState)) {
        const std::string detail =
            "virtual-pdf-source-unavailable hdUrlState=" + (Text::IsBlank(hdUrlState) ? std::string("unknown") : hdUrlState);
        AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
        return R::CreateGeneratedSourceDocumentFailure(std::string("virtual-pdf-source-unavailable"), detail);
    }
    std::optional<Platform::Storage::StorageFile> file;
    try {
        file = ImgLoadMgr().EnsureLocalCacheFileAsync(image->HdImgUrl, false);
    } catch (const std::exception& e) {
        AppendRetrieveDiagnosticAsync("error", criteria, image, std::string("virtual-pdf-source-download-exception"), &e);
        return R::CreateGeneratedSourceDocumentFailure(std::string("virtual-pdf-source-download-exception"), std::string(e.what()));
    }
    if (!file) {
        const std::string detail = "virtual-pdf-source-download-failed sourceUrlState=" + sourceUrlState;
        AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
        return R::CreateGeneratedSourceDocumentFailure(std::string("virtual-pdf-source-download-failed"), detail);
    }
    const std::string fileType = FileTypeOf(file->Path());
    int64_t length = 0;
    auto source = std::make_shared<GeneratedDicomSourceDocument>();
    // Stays null unless the document has been read in full. The checks after the try block use it
    // to recognize an empty file.
    const uint8_t* bytes = nullptr;
    try {
        length = GetStorageFileLengthAsync(file->Path());
        // A file beyond the bound is refused before it is read into memory; the document is
        // read once, into where it is kept.
        if (length > 0 && length <= MaxEncapsulatedPdfBytes) {
            uint8_t* into = nullptr;
            if (destination) {
                // The destination is asked only once the length is known to be within the bound,
                // so the buffer and the dataset around it are made for an acceptable size only.
                into = destination(static_cast<size_t>(length));
            } else {
                source->DocumentBytes.resize(static_cast<size_t>(length));
                into = source->DocumentBytes.data();
            }
            // Thrown so that a refused buffer takes the same way out as a read error: the handler
            // below logs it and returns a failure.
            if (!into) throw std::bad_alloc();
            ReadFileInto(file->Path(), into, static_cast<size_t>(length));
            bytes = into;
        }
    } catch (const std::exception& e) {
        AppendRetrieveDiagnosticAsync("error", criteria, image, "virtual-pdf-source-read-exception sourceFileType=" + fileType, &e);
        return R::CreateGeneratedSourceDocumentFailure(std::string("virtual-pdf-source-read-exception"), std::string(e.what()));
    }
    // Must come before the test for missing bytes, since an oversized file also leaves bytes null
    // and would be reported as empty. A file of exactly 83886080 bytes still passes.
    if (length > MaxEncapsulatedPdfBytes) {
        const std::string detail = fmt::format("virtual-pdf-payload-too-large bytes={}", length);
        AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
        return R::CreateGeneratedSourceDocumentFailure(std::string("virtual-pdf-payload-too-large"), detail);
    }
    if (!bytes) {
        const std::string detail = "virtual-pdf-empty-payload sourceFileType=" + fileType;
        AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
        return R::CreateGeneratedSourceDocumentFailure(std::string("virtual-pdf-empty-payload"), detail);
    }
    // Looks at the content because the file type is only a label: an error page saved under a PDF
    // name is stopped here. The caller's dataset is already filled by then, but with no Source it
    // is dropped unsaved.
    if (!HasPdfHeader(bytes, static_cast<size_t>(length))) {
        const std::string detail = fmt::format("virtual-pdf-invalid-payload-header bytes={}", length);
        AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
        return R::CreateGeneratedSourceDocumentFailure(std::string("virtual-pdf-invalid-payload-header"), detail);
    }
    source->SourceUrlKind = "hd";
    source->SourceUrlState = sourceUrlState;
    source->SourceFileType = fileType;
    source->SourceFileLength = length;
    return R::CreateGeneratedSourceDocumentSuccess(std::move(source));
}

std::unique_ptr<DcmDataset> CloudDicomRetrieveMaterializationService::BuildEncapsulatedPdfDicomDataset(
    const Patient* patient, const Img* image, const CloudImageDicomIdentity& identity, const GeneratedDicomSourceDocument& source) {
    auto ds = std::make_unique<DcmDataset>();
    TextWriter text(*ds);
    // The modality is fixed to "DOC" here, whatever the image's modality name says; that name can
    // still appear as the series description.
    PutCommon(text, *ds, patient, image, identity, GetImageDateTime(image), ResolveGeneratedSopClassUid(&identity), "DOC");
    text.Put(DCM_DocumentTitle, BuildPdfDocumentTitle(image));
    text.Put(DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    text.Put(DCM_BurnedInAnnotation, "YES");
    text.Put(DCM_VerificationFlag, "UNVERIFIED");
    text.Put(DCM_DerivationDescription,
             "Generated by Talvane local DICOM hub from cloud PDF payload; not an original acquisition DICOM object.");
    // Left out when the side is unknown, unlike the Secondary Capture wrapper, which writes it
    // empty.
    text.PutIfPresent(DCM_Laterality, NormalizeLaterality(image ? image->Eye : std::nullopt));
    ds->insertEmptyElement(DCM_ConceptNameCodeSequence);
    text.Put(DCM_AcquisitionDateTime, "");
    // Records the document's true length, which the padded element cannot show for an odd size.
    // The generator below passes an empty document, so this is 0 at first and is replaced once the
    // real length is known.
    ds->putAndInsertUint32(DCM_EncapsulatedDocumentLength, static_cast<Uint32>(source.DocumentBytes.size()));
    // With an empty document this still inserts the element, and the generator depends on finding
    // it to allocate the space.
    ds->putAndInsertUint8Array(DCM_EncapsulatedDocument, source.DocumentBytes.data(),
                               static_cast<unsigned long>(source.DocumentBytes.size()));
    text.Finish();
    return ds;
}

GeneratedDicomMaterializationResult CloudDicomRetrieveMaterializationService::TryGenerateEncapsulatedPdfDicomAsync(
    const std::shared_ptr<Patient>& patient, const Img* image, const CloudImageDicomIdentity* identity,
    const LocalDicomRetrieveCriteria* criteria, const std::string& hdUrlState) {
    using R = GeneratedDicomMaterializationResult;
    // Can be reached with an image that is not a PDF, since the caller routes by the identity's
    // flag alone; the file type, class and address are tested here.
    if (!CanGenerateEncapsulatedPdfDicom(image, identity)) {
        const std::string detail = "virtual-pdf-not-eligible fileType=" + (image ? Normalized(image->FileType).value_or("") : std::string());
        AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
        return R::CreateGeneratedMaterializationFailure(std::string("virtual-pdf-not-eligible"), detail);
    }
    // As with pictures, the series is compared before the cache and the download are touched.
    if (criteria && !MatchesRequestedUid(identity->SeriesInstanceUid, criteria->SeriesInstanceUid)) {
        const std::string detail =
            "virtual-pdf-series-does-not-match-requested-series seriesInstanceUid=" + identity->SeriesInstanceUid.value_or("");
        AppendRetrieveDiagnosticAsync("skip", criteria, image, detail);
        return R::CreateGeneratedMaterializationFailure(std::string("virtual-pdf-series-does-not-match-requested-series"), detail);
    }
    if (const auto existing = TryGetExistingGeneratedDicomAsync(patient, image, identity, criteria)) {
        auto result = ExistingGeneratedSuccess(image, *identity, *existing);
        // Sets the kind by the path taken: whatever the identity's flags say, a result from this
        // function is a PDF wrapper and not a generated image.
        result.Materialization->IsVirtualEncapsulatedPdf = true;
        result.Materialization->IsVirtualGenerated = false;
        return result;
    }
    // The dataset is made once the document's length is known, and the document is read
    // into its Encapsulated Document.
    std::unique_ptr<DcmDataset> dataset;
    size_t documentLength = 0;
    const auto loaded = TryLoadEncapsulatedPdfSourceAsync(image, criteria, hdUrlState, [&](size_t length) -> uint8_t* {
        // The dataset is built around an empty document and then given its length and space. The
        // returned pointer belongs to the element, so the dataset is kept outside the callback
        // until the file has been saved.
        dataset = BuildEncapsulatedPdfDicomDataset(patient.get(), image, *identity, GeneratedDicomSourceDocument{});
        DcmElement* element = nullptr;
        Uint8* bytes = nullptr;
        if (dataset->putAndInsertUint32(DCM_EncapsulatedDocumentLength, static_cast<Uint32>(length)).bad() ||
            dataset->findAndGetElement(DCM_EncapsulatedDocument, element).bad() || !element ||
            element->createUint8Array(static_cast<Uint32>(length), bytes).bad()) {
            return nullptr;
        }
        // Set only when the space was obtained. It keeps the unpadded length for the payload check
        // and the detail text, since DocumentBytes stays empty on this path.
        documentLength = length;
        return bytes;
    });
    // Both are needed: a document rejected for its header leaves a dataset behind but no Source.
    if (!loaded.Source || !dataset) {
        return R::CreateGeneratedMaterializationFailure(Normalized(loaded.FailureCode).value_or("virtual-pdf-source-unavailable"),
                                                        Normalized(loaded.FailureDetail).value_or("Virtual PDF source was unavailable."));
    }
    const auto& source = *loaded.Source;
    try {
        const fs::path path = GeneratedDicomFolder() / BuildGeneratedDicomFileName(image->Id);
        SaveDicomFileReplacing(*dataset, path);
        // The document is released before the saved file is opened for the two checks.
        dataset.reset();
        const auto file = TryReadMaterializedDicomIdentity(path.string());
        // The UIDs alone would not reveal a cut-off document, so the payload is checked against
        // the length read from the source as well. Both must pass before the file is reported.
        if (!VerifiedGeneratedIdentity(file, *identity) ||
            !EncapsulatedPdfPayloadLooksValid(path.string(), static_cast<int64_t>(documentLength))) {
            const std::string detail = "virtual-pdf-identity-verification-failed path=" + path.string();
            AppendRetrieveDiagnosticAsync("unavailable", criteria, image, detail);
            return R::CreateGeneratedMaterializationFailure(std::string("virtual-pdf-identity-verification-failed"), detail);
        }
        // UIDs, class, transfer syntax and instance number come from the file that was read back,
        // so the answer matches what a receiver will find in it.
        GeneratedDicomMaterialization m;
        m.SopInstanceUid = file->SopInstanceUid;
        m.StudyInstanceUid = file->StudyInstanceUid;
        m.SeriesInstanceUid = file->SeriesInstanceUid;
        m.SopClassUid = file->SopClassUid;
        m.TransferSyntaxUid = file->TransferSyntaxUid;
        m.InstanceNumber = file->InstanceNumber;
        m.FilePath = path.string();
        m.IsVirtualEncapsulatedPdf = true;
        m.Detail = fmt::format("imageId={} generatedCache=new sourceUrl={} identity={} sourceFileType={} bytes={}",
                               image->Id.ToString(), source.SourceUrlKind, BuildGeneratedIdentityKind(identity),
                               source.SourceFileType, documentLength);
        return R::CreateGeneratedMaterializationSuccess(std::move(m), source.SourceFileLength, source.SourceFileLength,
                                                        source.SourceUrlKind);
    } catch (const std::exception& e) {
        // Saving throws on write or rename errors. They end here as a failure result, so one bad
        // image does not break off the caller's run over the others.
        AppendRetrieveDiagnosticAsync("error", criteria, image, std::string("virtual-pdf-exception"), &e);
        return R::CreateGeneratedMaterializationFailure(std::string("virtual-pdf-exception"), std::string(e.what()));
    }
}

} // namespace TalWinRT
