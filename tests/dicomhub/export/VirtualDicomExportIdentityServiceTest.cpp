/*
 * Checks which DICOM UIDs and attributes the export identity service derives from an image, an
 * optional patient record and the session. The fixture clears the session's tenant and location,
 * Photo() supplies a filled image, and Resolve() hands it to the service. The first test pins
 * exact values, the middle ones change single fields and see which results move, and the last
 * rebuilds the expected UIDs from their parts. Since the session values are statics shared by the
 * whole process, each test has to start and end with them cleared.
 */
#include "appcore/App.h"
#include "dicomhub/export/VirtualDicomExportIdentityService.h"
#include "model/Img.h"
#include "model/Patient.h"

#include <gtest/gtest.h>

using namespace Dicomhub::Export;
using Platform::Runtime::Guid;
using TalWinRT::App;
using TalWinRT::Img;
using TalWinRT::Patient;
using Status = VirtualDicomExportIdentityStatus;

namespace {

class VirtualDicomExportIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        App::aTenantId = std::nullopt;
        App::aLocationId = std::nullopt;
    }
    // Running SetUp again clears the 42 and the location that the last test puts in the session,
    // so that tests outside this fixture do not inherit them.
    void TearDown() override { SetUp(); }

    // Every input of the study and series set, so that a change in their composition shows.
    static Img Photo() {
        // A test that needs another input copies this image and changes one field, so a difference
        // in the result can be put down to that field.
        Img img;
        img.Id = Guid::ParseOrEmpty("11111111-2222-3333-4444-555555555555");
        img.PatientId = Guid::ParseOrEmpty("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
        img.TenantId = 7;
        img.LocationId = Guid::ParseOrEmpty("01234567-89ab-cdef-0123-456789abcdef");
        img.ModalityName = "Fundus Photo";
        img.Eye = "OD";
        // The blanks, the dot and the lower case are deliberate: the service has to reduce this to
        // "JPG", which is also what goes into the series UID.
        img.FileType = " .jpg ";
        // The value is in milliseconds. At 22:13 UTC a zone two hours ahead is already on the
        // 15th, so the expected 20231114 holds only if the day is taken in UTC.
        img.CaptureDate = 1700000000000; // 2023-11-14 22:13:20 UTC
        return img;
    }
    // With no patient given, the service gets a null pointer and has to take the patient from the
    // image alone.
    static VirtualDicomExportIdentity Resolve(const Img& img, const Patient* patient = nullptr) {
        return VirtualDicomExportIdentityService::Instance()->Resolve(patient, &img);
    }
};

TEST_F(VirtualDicomExportIdentityTest, UidsAreFixedToTheByte) {
    EXPECT_EQ(VirtualDicomExportIdentityService::BuildDeterministicDicomUid({"abc"}),
              "2.25.77718760768398167686456413793352032803");

    // Bytes are read most significant first: {0x01, 0x00} is 1 * 256 + 0 = 256, and zeros in front
    // add no digits. No bytes at all give "0", not an empty string. The last row is 2^127 - 1,
    // which no 64-bit integer can hold, so the conversion has to carry across the full 16 bytes.
    const struct {
        std::vector<uint8_t> bytes;
        const char* decimal;
    } cases[] = {
        {{}, "0"},
        {{0x00, 0x00, 0x00}, "0"},
        {{0x01, 0x00}, "256"},
        {{0x00, 0x00, 0x01, 0x00}, "256"},
        {{0xFF}, "255"},
        {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "170141183460469231731687303715884105727"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VirtualDicomExportIdentityService::ConvertUnsignedBigEndianBytesToDecimal(c.bytes), c.decimal);
    }

    // Worked out independently from the inputs; a change here breaks every stored package.
    const auto identity = Resolve(Photo());
    EXPECT_EQ(identity.Status, Status::GeneratedBitmapCandidate);
    EXPECT_EQ(identity.FileType, "JPG");
    EXPECT_EQ(identity.StudyInstanceUid, "2.25.49002170205975771402060203023905902317");
    EXPECT_EQ(identity.SeriesInstanceUid, "2.25.137183937983313111876907390905813978794");
    EXPECT_EQ(identity.SopInstanceUid, "2.25.164436375136429298034854531964911415812");
    // This is the standard's Secondary Capture Image Storage class, used for a bitmap although the
    // modality below says OP.
    EXPECT_EQ(identity.SopClassUid, "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(identity.StudyDate, "20231114");
    EXPECT_EQ(identity.Modality, "OP");
    EXPECT_EQ(identity.UnsupportedReason, std::nullopt);
}

// The id is judged before the file type: the first row has a usable PDF type, yet the reason is
// the missing id and no type is reported. A type that is empty once blanks and dots are gone (".."
// leaves nothing) counts as missing, while a known but unsuitable one is still reported in upper
// case.
TEST_F(VirtualDicomExportIdentityTest, UnsupportedImagesSayWhy) {
    const struct {
        const char* name;
        bool emptyId;
        std::optional<std::string> fileType;
        std::optional<std::string> expectedType;
        const char* reason;
    } cases[] = {
        {"empty id wins over a PDF type", true, "PDF", std::nullopt, "missing-image-id"},
        {"no type", false, std::nullopt, std::nullopt, "missing-file-type"},
        {"blank type", false, "  ", std::nullopt, "missing-file-type"},
        {"dots only", false, "..", std::nullopt, "missing-file-type"},
        {"DICOM keeps the API identity", false, "dcm", "DCM", "dicom-original-uses-api-identity"},
        {"office document", false, "DOCX", "DOCX", "unsupported-native-file-type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Img img = Photo();
        if (c.emptyId) img.Id = Guid();
        img.FileType = c.fileType;
        const auto identity = Resolve(img);
        EXPECT_EQ(identity.Status, Status::Unsupported);
        EXPECT_EQ(identity.FileType, c.expectedType);
        EXPECT_EQ(identity.UnsupportedReason, c.reason);
        // An unsupported image carries no UIDs, so a caller must look at Status before it uses
        // them.
        EXPECT_EQ(identity.StudyInstanceUid, std::nullopt);
        EXPECT_EQ(identity.SopClassUid, std::nullopt);
    }
    // The fixture's Resolve takes a reference and cannot pass a null image, hence the direct call.
    // A null image gives the same reason as an empty id.
    EXPECT_EQ(VirtualDicomExportIdentityService::Instance()->Resolve(nullptr, nullptr).UnsupportedReason,
              "missing-image-id");
    // The unchanged photo still resolves, so the refusals above come from the changed field and
    // not from the shared base image.
    EXPECT_EQ(Resolve(Photo()).Status, Status::GeneratedBitmapCandidate);
    for (const char* type : {"jpeg", "PNG", "Bmp", "tif", "TIFF"}) {
        EXPECT_TRUE(VirtualDicomExportIdentityService::IsSupportedBitmapSource(std::string(type))) << type;
    }
    EXPECT_FALSE(VirtualDicomExportIdentityService::IsSupportedBitmapSource(std::nullopt));
    EXPECT_FALSE(VirtualDicomExportIdentityService::IsSupportedBitmapSource(std::string("GIF")));
}

// Known names map to fixed codes; another name is upper-cased and kept if it can serve as a code,
// or else becomes "OT". The length limit is 16: the name ending in P has 16 letters and stays, the
// one ending in Q has 17 and falls back. An underscore is accepted, but the space in "Slit lamp"
// is not.
TEST_F(VirtualDicomExportIdentityTest, ModalityCodesOfGeneratedBitmaps) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"Visual Field", "OPV"},      {"OCT", "OCT"},  {"Optical Coherence Tomography", "OPT"},
        {"Fundus Photo", "OP"},       {"FUNDUS", "FUNDUS"}, {"fundus", "FUNDUS"},
        {"OCT-A", "OPT"},             {"  ", "OT"},    {std::nullopt, "OT"},
        {"ABCDEFGHIJKLMNOPQ", "OT"},  {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"Slit lamp", "OT"},          {"EXTERNAL_EYE", "EXTERNAL_EYE"},
    };
    for (const auto& [name, code] : cases) {
        EXPECT_EQ(VirtualDicomExportIdentityService::NormalizeGeneratedDicomModality(name), code) << name.value_or("(none)");
    }
}

// Each block changes one field of a copy and compares the three UIDs with those of the base. The
// image id moves only the instance, the eye only the series, and the patient both study and
// series, because the study UID is itself an input of the series UID.
TEST_F(VirtualDicomExportIdentityTest, WhatEachInputMoves) {
    const Img base = Photo();
    const auto first = Resolve(base);
    EXPECT_EQ(Resolve(base).StudyInstanceUid, first.StudyInstanceUid);

    Img otherId = base;
    otherId.Id = Guid::ParseOrEmpty("11111111-2222-3333-4444-555555555556");
    EXPECT_NE(Resolve(otherId).SopInstanceUid, first.SopInstanceUid);
    EXPECT_EQ(Resolve(otherId).StudyInstanceUid, first.StudyInstanceUid);
    EXPECT_EQ(Resolve(otherId).SeriesInstanceUid, first.SeriesInstanceUid);

    Img otherEye = base;
    otherEye.Eye = "OS";
    EXPECT_EQ(Resolve(otherEye).StudyInstanceUid, first.StudyInstanceUid);
    EXPECT_NE(Resolve(otherEye).SeriesInstanceUid, first.SeriesInstanceUid);
    EXPECT_EQ(Resolve(otherEye).SopInstanceUid, first.SopInstanceUid);

    Img corrected = base; // a corrected patient moves study and series, never the instance
    corrected.PatientId = Guid::ParseOrEmpty("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeef");
    EXPECT_NE(Resolve(corrected).StudyInstanceUid, first.StudyInstanceUid);
    EXPECT_NE(Resolve(corrected).SeriesInstanceUid, first.SeriesInstanceUid);
    EXPECT_EQ(Resolve(corrected).SopInstanceUid, first.SopInstanceUid);

    Img pdf = base;
    pdf.FileType = "pdf";
    const auto doc = Resolve(pdf);
    EXPECT_EQ(doc.Status, Status::EncapsulatedPdfCandidate);
    EXPECT_EQ(doc.Modality, "DOC");
    EXPECT_EQ(doc.SopClassUid, VirtualDicomExportIdentityService::EncapsulatedPdfStorageSopClassUid);
    // The series is built from the image's own modality name, "Fundus Photo", and not from the
    // "DOC" reported above. The study UID is the photo's, so a PDF of the same patient and day
    // joins the same study in a series of its own. Photo() sets no device, hence the placeholder.
    EXPECT_EQ(doc.SeriesInstanceUid,
              VirtualDicomExportIdentityService::BuildDeterministicDicomUid(
                  {VirtualDicomExportIdentityService::ProductNamespace, "series", first.StudyInstanceUid, "(device)",
                   "Fundus Photo", "PDF", "OD"}));
}

TEST_F(VirtualDicomExportIdentityTest, PlaceholdersAndFallbacksStandInForMissingInputs) {
    const std::string ns = VirtualDicomExportIdentityService::ProductNamespace;
    auto uid = [](std::vector<std::optional<std::string>> parts) {
        return VirtualDicomExportIdentityService::BuildDeterministicDicomUid(parts);
    };

    Img bare;
    bare.Id = Guid::ParseOrEmpty("11111111-2222-3333-4444-555555555555");
    bare.FileType = "png";
    bare.Eye = std::nullopt;
    // Zero counts as no capture date. Read as a time it would give 19700101 in place of the
    // "(study-date)" placeholder.
    bare.CaptureDate = 0;
    auto identity = Resolve(bare);
    EXPECT_EQ(identity.StudyDate, std::nullopt);
    EXPECT_EQ(identity.Modality, "OT");
    EXPECT_EQ(identity.StudyInstanceUid, uid({ns, "study", "(tenant)", "(location)", "(patient)", "(study-date)"}));
    EXPECT_EQ(identity.SeriesInstanceUid,
              uid({ns, "series", identity.StudyInstanceUid, "(device)", "(modality)", "PNG", "(eye)"}));
    // Two images with nothing but their ids to tell them apart must still get different instance
    // UIDs.
    Img second = bare;
    second.Id = Guid::ParseOrEmpty("11111111-2222-3333-4444-555555555557");
    EXPECT_NE(Resolve(second).SopInstanceUid, identity.SopInstanceUid);

    // The session and the patient record fill what the image lacks; the creation time
    // stands in for a missing capture date (as its UTC day).
    App::aTenantId = 42;
    App::aLocationId = std::string("9b5c0000-0000-4000-8000-000000000009");
    Patient patient;
    patient.id.clear();
    patient.EMRId = "EMR-1";
    // 01:30 on 1 March at an offset of 120 minutes is 23:30 UTC on 29 February, hence 20240229
    // below; the local date would give 20240301.
    bare.CreatedAt = Platform::Runtime::DateTimeOffset(Platform::Runtime::DateTime(2024, 3, 1, 1, 30, 0),
                                                       std::chrono::minutes(120));
    identity = Resolve(bare, &patient);
    EXPECT_EQ(identity.StudyDate, "20240229");
    EXPECT_EQ(identity.StudyInstanceUid, uid({ns, "study", "42", "9b5c0000-0000-4000-8000-000000000009", "EMR-1", "20240229"}));
    // The patient's id goes before the EMR id, which is still "EMR-1", and enters the UID as 32
    // hex digits without dashes.
    patient.id = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    EXPECT_EQ(Resolve(bare, &patient).StudyInstanceUid,
              uid({ns, "study", "42", "9b5c0000-0000-4000-8000-000000000009", "aaaaaaaabbbbccccddddeeeeeeeeeeee", "20240229"}));
    // The image's own EMR id, trimmed of blanks, goes before the patient record's "EMR-1".
    bare.PatientEmrId = " IMG-EMR ";
    patient.id.clear();
    EXPECT_EQ(Resolve(bare, &patient).StudyInstanceUid, uid({ns, "study", "42", "9b5c0000-0000-4000-8000-000000000009", "IMG-EMR", "20240229"}));

    // A UID under 2.25 is a 128-bit number in decimal: at most 39 digits after the 5-character
    // prefix, so 44 in all. DICOM forbids a leading zero in a component, which is why the
    // character at index 5 is looked at.
    for (const auto& u : {identity.StudyInstanceUid, identity.SeriesInstanceUid, identity.SopInstanceUid}) {
        ASSERT_TRUE(u);
        EXPECT_EQ(u->rfind("2.25.", 0), 0u);
        EXPECT_NE((*u)[5], '0');
        EXPECT_LE(u->size(), 44u);
    }
}

} // namespace
