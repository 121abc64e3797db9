/*
 * Runs the cloud retrieve bridge against a test cloud and checks what it hands back, what it
 * writes to the inbox and what it logs. The first fixture registers patients and images, gives
 * them cloud-side UIDs with SetTags, serves their bytes, and then asks ResolveAsync for a study.
 * The derived fixture skips that registration: it builds image and patient records in memory and
 * passes them to the directory export. Either way the bytes travel from Serve through a URL on the
 * image into a file, so an image's URLs and tags have to be in place before the bridge is asked.
 * Expected log lines are matched by fragment, because they are the record of why an image was left
 * out.
 */
#include "dicomhub/services/CloudBridgeTestSupport.h"

#include "platform/imaging/ImagingFixtures.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileModes.h"
#include "support/HostileDicom.h"
#include "support/PrivateTree.h"

#include <sys/stat.h>

#include <zlib.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>

using namespace CloudBridgeTest;
using namespace TalWinRT;
using Platform::Runtime::Guid;

namespace {

// A small DICOM object as a modality would have stored it in the cloud.
std::string DicomOriginal(const TestKit::TempDir& dir, const std::string& study, const std::string& series,
                          const std::string& sop) {
    // The file is saved under its SOP UID and read back as bytes, so a second call with the same
    // UID in the same directory overwrites the first file. The three UIDs are parameters because
    // the tests compare them with what the cloud claims; the SOP class and the instance number 7
    // are the same for each original.
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.77.1.5.1");
    ds->putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
    ds->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
    ds->putAndInsertString(DCM_InstanceNumber, "7");
    const fs::path path = dir.Path() / (sop + ".dcm");
    // The explicit little endian syntax written here is what the retrieve test expects back as
    // 1.2.840.10008.1.2.1. EXPECT is used because ASSERT can't stand in a function that returns a
    // value.
    EXPECT_TRUE(file.saveFile(OFFilename(path.c_str()), EXS_LittleEndianExplicit).good());
    return ReadText(path);
}

// A grey RGB PNG written directly: encoding a 28-megapixel picture through an image
// library would cost the test seconds. RGB decodes straight into the decoder's pixel
// format, so no threaded conversion of the uninstrumented image library runs.
std::string GrayPng(uint32_t width, uint32_t height) {
    // PNG stores its integers most significant byte first, so the loop starts with the top eight
    // bits: a width of 40 becomes 00 00 00 28.
    auto be32 = [](std::string& out, uint32_t v) { for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
    // The length field counts the data alone, while the CRC covers the type and the data, so the
    // two are joined before the checksum is taken. For IEND, with no data, the length is 0 and the
    // CRC runs over the four letters of the type.
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // After the two sizes come bit depth 8, colour type 2 for RGB, and zeros for compression,
    // filter and interlace. The length 5 has to be given, since a plain C string would end at the
    // first zero byte.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string raw;
    // Each row takes one filter byte and three bytes a pixel. At 65535 x 426 that is 196606 * 426
    // = 83754156 bytes, reserved at once so that appending rows doesn't reallocate.
    raw.reserve((static_cast<size_t>(width) * 3 + 1) * height);
    // Filter byte 0 means the row's samples stand as they are; 0x80 in the three channels gives
    // the mid grey.
    for (uint32_t y = 0; y < height; ++y) { raw.push_back('\0'); raw.append(static_cast<size_t>(width) * 3, '\x80'); }
    // compressBound is the worst case for this input, so one pass is sure to fit. compress2 then
    // puts the real length into size, and the string has to be cut to it, or the IDAT chunk would
    // carry a tail of zero bytes. Level 1 is the fastest setting and still packs these uniform
    // rows well.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1);
    packed.resize(size);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

class CloudRetrieveTest : public CloudBridgeFixture {
protected:
    // With just the study set, the series and SOP parts of the request show up as "(none)" in the
    // log lines that the tests match.
    LocalDicomRetrieveCriteria Study(const std::string& uid) {
        LocalDicomRetrieveCriteria c;
        c.StudyInstanceUid = uid;
        return c;
    }
    TestKit::TempDir scratch;
    // The picture is 40 wide and 30 high, which the export test later meets as rows=30 columns=40.
    const std::string jpeg = Encoded(ImagingFixtures::Quadrants(40, 30), "jpeg");
};

// One study holds five images, each made to meet a different rule. Two of them must come back: the
// original whose UIDs agree and the wrapper for the file that isn't DICOM.
TEST_F(CloudRetrieveTest, OriginalsAreSentOnlyWhenTheirIdentityChecksOut) {
    const std::string study = "1.2.826.0.1.3680043.10.1.1";
    const std::string patient = AddPatient("Doe", "Jane", "EMR-7");
    AddRecent(patient);

    const std::string verified = AddImage(patient, "DCM", {{"HdImgUrl", Serve("a.dcm", DicomOriginal(scratch, study, "1.2.3.1", "1.2.3.1.1"))}});
    // The cloud's tags repeat the three UIDs written into the file; this agreement is what lets
    // the original through as it is.
    SetTags(verified, study, "1.2.3.1", "1.2.3.1.1");
    // The cloud says one SOP, the file another: never sent, and no wrapper stands in for it.
    const std::string mismatch = AddImage(patient, "DCM", {{"HdImgUrl", Serve("b.dcm", DicomOriginal(scratch, study, "1.2.3.1", "1.2.3.1.99"))},
                                                           {"ImgUrl", Serve("b.jpg", jpeg)}});
    SetTags(mismatch, study, "1.2.3.1", "1.2.3.1.2");
    // A ".dcm" that is no DICOM: its display picture is wrapped under the cloud's identity.
    const std::string notDicom = AddImage(patient, "DCM", {{"HdImgUrl", Serve("c.dcm", jpeg)},
                                                           {"ImgUrl", Serve("c.jpg", jpeg)}});
    SetTags(notDicom, study, "1.2.3.1", "1.2.3.1.3");
    // The file and the tags agree here too, so nothing but the IsHidden flag can keep this image
    // out of the result.
    const std::string hidden = AddImage(patient, "DCM", {{"HdImgUrl", Serve("d.dcm", DicomOriginal(scratch, study, "1.2.3.1", "1.2.3.1.4"))},
                                                         {"IsHidden", true}});
    SetTags(hidden, study, "1.2.3.1", "1.2.3.1.4");
    const std::string excluded = AddImage(patient, "DCM", {{"HdImgUrl", Serve("e.dcm", DicomOriginal(scratch, study, "1.2.3.1", "1.2.3.1.5"))}});
    // Another sound original, whose SOP UID goes into the list of instances the caller already
    // has.
    SetTags(excluded, study, "1.2.3.1", "1.2.3.1.5");

    const auto criteria = Study(study);
    const std::vector<std::string> already{"1.2.3.1.5"};
    const auto found = Bridge().ResolveAsync(&criteria, &already, 10);
    // Five images less the mismatch, the hidden one and the one already resolved leave two, well
    // under the limit of 10, so the limit plays no part. ASSERT guards the indexing below.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].SopInstanceUid, "1.2.3.1.1");
    EXPECT_EQ(found[0].RetrieveAvailability, "cloud-materialized");
    EXPECT_EQ(found[0].InstanceNumber, 7);
    EXPECT_EQ(found[0].TransferSyntaxUid, "1.2.840.10008.1.2.1");
    EXPECT_EQ(found[0].MaterializationDetail, "imageId=" + verified + " hdUrlState=query-token-canonicalizable");
    EXPECT_EQ(found[1].SopInstanceUid, "1.2.3.1.3");
    EXPECT_EQ(found[1].RetrieveAvailability, "generated-dicom");
    // This is the Secondary Capture class: a wrapper doesn't claim the ophthalmic class that
    // DicomOriginal writes.
    EXPECT_EQ(found[1].SopClassUid, "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(found[1].ResultSource, "corlane-cloud");
    EXPECT_TRUE(fs::exists(*found[1].FilePath));

    const auto lines = SupportLines("DicomRetrieve");
    // The line sets the cloud's identity beside the file's, so the one UID that differs, ending in
    // .2 against .99, can be read off it.
    EXPECT_TRUE(AnyLineContains(lines, "stage=cloud-materialize-unavailable level=Study studyInstanceUid=" + study +
                                           " seriesInstanceUid=(none) sopInstanceUid=(none) imageId=" + mismatch +
                                           " detail=identity-mismatch apiStudy=" + study +
                                           " apiSeries=1.2.3.1 apiSop=1.2.3.1.2 fileStudy=" + study +
                                           " fileSeries=1.2.3.1 fileSop=1.2.3.1.99"));
    // The mismatched image did have a display picture that could be fetched, so the missing file
    // shows that a wrong identity isn't papered over with a wrapper.
    EXPECT_FALSE(fs::exists(inbox / CloudDicomRetrieveMaterializationService::BuildGeneratedDicomFileName(Guid::ParseOrEmpty(mismatch))));
    EXPECT_TRUE(AnyLineContains(lines, "imageId=" + notDicom + " detail=downloaded-file-not-dicom path="));
    // sopInstanceUid stands twice in this line: first as the request's, which is unset, then in
    // the detail as the UID that was skipped.
    EXPECT_TRUE(AnyLineContains(lines, "stage=cloud-materialize-skip level=Study studyInstanceUid=" + study +
                                           " seriesInstanceUid=(none) sopInstanceUid=(none) imageId=" + excluded +
                                           " detail=duplicate-sop-already-resolved sopInstanceUid=1.2.3.1.5"));
    // Unlike the excluded image, a hidden one leaves no line naming its id.
    EXPECT_FALSE(AnyLineContains(lines, hidden));

    // The runtime identity is kept on the image; hidden and dirty images are never candidates.
    Img dirty;
    dirty.IsDirty = true;
    // The copy differs from the first image in the dirty flag alone, so that flag decides between
    // the two answers.
    Img clean = dirty;
    clean.IsDirty = false;
    EXPECT_FALSE(CloudDicomRetrieveMaterializationService::IsCandidateCloudImage(&dirty));
    EXPECT_TRUE(CloudDicomRetrieveMaterializationService::IsCandidateCloudImage(&clean));
}

TEST_F(CloudRetrieveTest, EarlyOutsAndTheCandidateLimit) {
    const std::string study = "1.2.826.0.1.3680043.10.1.2";
    LocalDicomRetrieveCriteria criteria = Study(study);
    // A limit of zero and missing criteria end the call before it logs anything, which the empty
    // log below confirms.
    EXPECT_TRUE(Bridge().ResolveAsync(&criteria, nullptr, 0).empty());
    EXPECT_TRUE(Bridge().ResolveAsync(nullptr, nullptr, 5).empty());
    EXPECT_TRUE(SupportLines("DicomRetrieve").empty());

    LocalDicomRetrieveCriteria noStudy;
    EXPECT_TRUE(Bridge().ResolveAsync(&noStudy, nullptr, 5).empty());
    // The signed-in user is global state. It is put back right after this call, because the second
    // half of the test needs requests to reach the cloud.
    App::aAuth0User = std::nullopt;
    EXPECT_TRUE(Bridge().ResolveAsync(&criteria, nullptr, 5).empty());
    App::aAuth0User = TalWinRT::Auth0User{"id-token", Json::object()};
    auto lines = SupportLines("DicomRetrieve");
    // The two refusals above each write one line, in call order, so the index tells them apart.
    // Wrapping a single line in a list below ties each text to its own call.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(AnyLineContains({lines[0]}, "stage=cloud-materialize-skip level=Study studyInstanceUid=(none)"));
    EXPECT_TRUE(AnyLineContains({lines[0]}, "detail=missing-study-instance-uid"));
    EXPECT_TRUE(AnyLineContains({lines[1]}, "detail=cloud-auth-unavailable"));

    // Thirteen patients remembered for the study: twelve are searched, the recent list is not asked.
    std::vector<Guid> ids;
    // ids keeps the order in which the patients are remembered, so the requests can be checked one
    // by one. None of these patients has an image, hence the limit of 5 is never reached and can't
    // be what ends the search.
    for (int i = 0; i < 13; ++i) {
        ids.push_back(Guid::ParseOrEmpty(AddPatient("P" + std::to_string(i), "X", "E" + std::to_string(i))));
        Discovery().RememberCloudStudyPatient(study, ids.back());
    }
    EXPECT_TRUE(Bridge().ResolveAsync(&criteria, nullptr, 5).empty());
    const auto imageRequests = cloud.RequestsTo("GET", "/Image");
    ASSERT_EQ(imageRequests.size(), 12u);
    // Request i must name patient i: the search follows the order of remembering, and the
    // thirteenth patient, P12, is the one left out.
    for (size_t i = 0; i < 12; ++i) EXPECT_NE(imageRequests[i].Target.find(ids[i].ToString()), std::string::npos) << i;
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Patient/v2/recent").empty());
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomRetrieve"), "detail=no-cloud-dicom-original-or-generated-wrapper-materialized"));
}

// An ask lists no further patient once what it seeks is found, and none at all once told to stop.
TEST_F(CloudRetrieveTest, AnAskEndsWhenWhatItSeeksIsFoundOrItIsStopped) {
    const std::string study = "1.2.826.0.1.3680043.10.1.5";
    // Patient 0 will hold two images of the study, patient 1 one image of another study, and
    // patient 2 nothing. How many of them get listed shows where the search ended.
    std::vector<std::string> patients;
    for (int i = 0; i < 3; ++i) {
        patients.push_back(AddPatient("P" + std::to_string(i), "X", "E" + std::to_string(i)));
        Discovery().RememberCloudStudyPatient(study, Guid::ParseOrEmpty(patients.back()));
    }
    for (int n = 1; n <= 2; ++n) {
        const std::string sop = study + ".1." + std::to_string(n);
        SetTags(AddImage(patients[0], "DCM", {{"ImgUrl", Serve(sop + ".jpg", jpeg)}}), study, study + ".1", sop);
    }
    // The other study's UID begins with the searched one, so a comparison by prefix would wrongly
    // count this image.
    SetTags(AddImage(patients[1], "DCM", {{"ImgUrl", Serve("other.jpg", jpeg)}}), study + ".9", study + ".9.1",
            study + ".9.1.1");

    // Found is the number of instances returned and PatientsListed the number of image requests.
    // For the whole study, two instances come from one request: the first patient who holds the
    // study ends the search. For an instance nobody holds, the three patients are asked in vain.
    struct Case {
        const char* Name;
        std::optional<std::string> Sop;
        bool Stop;
        size_t Found, PatientsListed;
    } cases[] = {
        {"the study", std::nullopt, false, 2, 1},
        {"one instance", study + ".1.2", false, 1, 1},
        {"an instance nobody holds", study + ".1.7", false, 0, 3},
        {"stopped", std::nullopt, true, 0, 0},
    };
    for (const auto& k : cases) {
        // Requests pile up on the server, so they are cleared to make each count belong to its own
        // case.
        cloud.Server().ClearRequests();
        LocalDicomRetrieveCriteria criteria = Study(study);
        criteria.SopInstanceUid = k.Sop;
        // With the largest possible limit, reaching the limit can't be the reason for an early
        // end; what remains is the match or the stop callback. The callback refers to k, which
        // outlives the call.
        const auto found = Bridge().ResolveAsync(&criteria, nullptr, INT32_MAX, [&] { return k.Stop; });
        EXPECT_EQ(found.size(), k.Found) << k.Name;
        EXPECT_EQ(cloud.RequestsTo("GET", "/Image").size(), k.PatientsListed) << k.Name;
    }
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomRetrieve"), "stage=cloud-materialize-stopped"));
}

// A cloud original of 8,000 nested sequences would overflow the stack of DCMTK's recursive
// parser when its identity is read: it is refused unparsed, the process goes on, and the
// study's other original is still sent.
TEST_F(CloudRetrieveTest, ADeeplyNestedCloudOriginalIsRefusedAndTheOthersAreSent) {
    const std::string study = "1.2.826.0.1.3680043.10.1.3";
    const std::string patient = AddPatient("Doe", "John", "EMR-8");
    AddRecent(patient);
    const auto nestedBytes = TestKit::HostileDicom::NestedSequences(8000, "1.2.3.3.1");
    // Building the string from iterators keeps zero bytes in the data, which a C string would cut
    // off.
    const std::string nested = AddImage(patient, "DCM", {{"HdImgUrl", Serve("n.dcm", std::string(nestedBytes.begin(), nestedBytes.end()))}});
    // The tag repeats the UID handed to the generator.
    SetTags(nested, study, "1.2.3.3", "1.2.3.3.1");
    const std::string plain = AddImage(patient, "DCM", {{"HdImgUrl", Serve("p.dcm", DicomOriginal(scratch, study, "1.2.3.3", "1.2.3.3.2"))}});
    SetTags(plain, study, "1.2.3.3", "1.2.3.3.2");

    const auto criteria = Study(study);
    const auto found = Bridge().ResolveAsync(&criteria, nullptr, 10);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].SopInstanceUid, "1.2.3.3.2");
    EXPECT_EQ(found[0].RetrieveAvailability, "cloud-materialized");
    // Its line says why, in words that name the structure and nothing of the patient's.
    const auto lines = SupportLines("DicomRetrieve");
    // The checks below must hold for this image's own line, so it is picked out first. ASSERT then
    // keeps a missing line from being dereferenced.
    const auto refused = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("imageId=" + nested + " detail=downloaded-file-not-dicom path=") != std::string::npos;
    });
    ASSERT_NE(refused, lines.end());
    // The reason names the limit of 32 levels; the file's 8000 lie far beyond it.
    EXPECT_NE(refused->find(" reason=refused before parsing: sequences nested deeper than 32 levels"), std::string::npos)
        << *refused;
    EXPECT_EQ(refused->find("HOSTILE"), std::string::npos) << *refused;
    EXPECT_EQ(refused->find("NEST-1"), std::string::npos) << *refused;
    // The refusal doesn't leave a wrapper under this image's generated name either.
    EXPECT_FALSE(fs::exists(inbox / CloudDicomRetrieveMaterializationService::BuildGeneratedDicomFileName(Guid::ParseOrEmpty(nested))));
}

// Pictures and PDFs go through the export entry point, which names its failures.
class GeneratedWrapperTest : public CloudRetrieveTest {
protected:
    // The image exists in memory and isn't registered with the cloud; only its bytes are served.
    // Passing no HD address, or no display address, chooses which source the bridge has to work
    // with. The dirty flag is cleared because a dirty image is no candidate, and the capture date
    // is in milliseconds, 1700000000000 falling on 14 November 2023.
    std::shared_ptr<Img> Picture(const std::string& fileType, const std::optional<std::string>& hd,
                                 const std::optional<std::string>& display = std::nullopt) {
        auto img = std::make_shared<Img>();
        img->PatientId = Guid::ParseOrEmpty(patientId);
        img->FileType = fileType;
        img->HdImgUrl = hd;
        img->ImgUrl = display;
        img->IsDirty = false;
        img->CaptureDate = 1700000000000;
        img->ModalityName = "Fundus Photo";
        img->Eye = "OS";
        return img;
    }
    // Each call returns a new object with the same values, so two exports see an equal patient
    // without sharing one. The birth date is 2000-01-01 in milliseconds, and the names hold
    // letters outside ASCII.
    std::shared_ptr<Patient> PatientRecord() {
        auto p = std::make_shared<Patient>();
        p->id = patientId;
        p->Lastname = "Müller";
        p->Firstname = "Zoë";
        p->EMRId = "EMR-42";
        p->DOB = 946684800000;
        p->Gender = false;
        return p;
    }
    // Without a patient argument the standard record is used; a test passes its own to show what a
    // changed record does.
    LocalDicomDirectoryExportMaterializationResult Export(const std::shared_ptr<Img>& img,
                                                          std::shared_ptr<Patient> patient = nullptr) {
        return Bridge().MaterializeImageForDirectoryExportAsync(patient ? patient : PatientRecord(), img);
    }
    // Picture and PatientRecord both take this id, so the image and the patient belong together.
    std::string patientId = "aaaaaaaa-0000-4000-8000-000000000001";
};

TEST_F(GeneratedWrapperTest, AWrapperIsReusedUntilThePatientOrTheDateChanges) {
    auto img = Picture("JPG", Serve("photo.jpg", jpeg));
    const auto first = Export(img);
    ASSERT_TRUE(first.Instance) << first.FailureDetail.value_or("");
    EXPECT_EQ(first.Instance->SourceUrlKind, "hd");
    // The first export fetched the HD picture, so the reported length is that of the served bytes.
    EXPECT_EQ(first.Instance->SourceFileLength, static_cast<int64_t>(jpeg.size()));
    EXPECT_EQ(first.Instance->RetrieveAvailability, "virtual-generated-dicom");
    EXPECT_NE(first.Instance->MaterializationDetail->find("generatedCache=new sourceUrl=hd identity=virtual-generated"),
              std::string::npos);
    EXPECT_NE(first.Instance->MaterializationDetail->find(" rows=30 columns=40 export=directory"), std::string::npos);
    // The file name derives from the image's id alone, written without dashes in capitals, so a
    // later export of the same image looks for the same file.
    EXPECT_EQ(fs::path(*first.Instance->FilePath).filename(),
              "GENERATEDDICOM_" + Platform::Runtime::Text::ToUpper(img->Id.ToStringN()) + ".dcm");

    const auto again = Export(img);
    ASSERT_TRUE(again.Instance);
    EXPECT_EQ(again.Instance->SourceUrlKind, "generated-cache-existing");
    // Reuse reads nothing from the network, which the zero length and the zero byte count show.
    // The SOP UID stays the same, so a receiver sees one instance and not two.
    EXPECT_EQ(again.Instance->SourceFileLength, 0);
    EXPECT_EQ(again.Instance->SourceBytesRead, 0);
    EXPECT_EQ(again.Instance->SopInstanceUid, first.Instance->SopInstanceUid);

    auto corrected = PatientRecord();
    // The birth date moves from 2000 to 2001 while the image stays as it was. The file written
    // earlier now holds stale patient data, so it is refreshed from the HD picture again, and the
    // log names the old path.
    corrected->DOB = 978307200000; // 2001-01-01
    const auto renewed = Export(img, corrected);
    ASSERT_TRUE(renewed.Instance);
    EXPECT_EQ(renewed.Instance->SourceUrlKind, "hd");
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomRetrieve"),
                                "stage=cloud-materialize-generated-cache-refresh level=Image studyInstanceUid=" +
                                    *renewed.Instance->StudyInstanceUid));
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomRetrieve"), "detail=generated-cache-metadata-stale path=" + *first.Instance->FilePath));

    // No capture or creation time: "now" is written, but does not defeat the reuse.
    auto undated = Picture("PNG", Serve("undated.png", Encoded(ImagingFixtures::Quadrants(8, 6), "png")));
    undated->CaptureDate = 0;
    ASSERT_TRUE(Export(undated).Instance);
    // The second export runs at a later moment than the first, so a comparison that included the
    // written time would build the file anew.
    EXPECT_EQ(Export(undated).Instance->SourceUrlKind, "generated-cache-existing");
    // Nothing else was left in the inbox: every write went through a renamed temporary file.
    for (const auto& e : fs::directory_iterator(inbox)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Under a wide umask of the desktop session, with the process's own set as the program
// does at start, a cloud image turned into a DICOM file in the image inbox is the owner's
// alone, and so is everything else the materialisation leaves in the data folder.
TEST_F(GeneratedWrapperTest, AMaterialisedImageLeavesNothingInTheDataFolderThatOthersCanRead) {
    // The session's mask is set to 022 first, which would leave new files readable by others; the
    // program's own restriction is then laid over it.
    const mode_t before = ::umask(022);
    Platform::Storage::FileModes::RestrictProcessUmask();
    // The launch closes the data folder and the tree it makes.
    const fs::path data = Platform::Storage::ApplicationData::LocalFolderPath();
    // A umask acts only when something is created, so folders that already exist have to be closed
    // explicitly.
    for (const auto& p : {data, data / "corlane-imaging", inbox}) Platform::Storage::FileModes::Tighten(p);
    const auto made = Export(Picture("JPG", Serve("photo.jpg", jpeg)));
    // The masks are put back before the first ASSERT. A failing ASSERT leaves the test at once,
    // and the changed mask would otherwise stay with the whole process and affect the tests after
    // it.
    Platform::Storage::FileModes::RestoreSessionUmaskForTests();
    ::umask(before);
    ASSERT_TRUE(made.Instance) << made.FailureDetail.value_or("");
    EXPECT_EQ(fs::path(*made.Instance->FilePath).parent_path(), inbox);

    const auto modes = TestKit::WalkForOpenModes(data);
    for (const auto& open : modes.Open) ADD_FAILURE() << open;
    // A walk that met no file would find nothing open and pass, so at least one file must have
    // been seen.
    EXPECT_GE(modes.Files, 1);
}

TEST_F(GeneratedWrapperTest, AnExifRotatedPhotoComesOutUpright) {
    // The served bytes keep the stored orientation; only EXIF value 6 says that the picture must
    // be turned for display.
    const auto path = ImagingFixtures::JpegWithExif(scratch, 6, "rotated");
    auto img = Picture("JPG", Serve("rotated.jpg", ReadText(path)));
    const auto result = Export(img);
    ASSERT_TRUE(result.Instance) << result.FailureDetail.value_or("");

    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(OFFilename(result.Instance->FilePath->c_str())).good());
    DcmDataset* ds = file.getDataset();
    Uint16 rows = 0, columns = 0;
    ds->findAndGetUint16(DCM_Rows, rows);
    ds->findAndGetUint16(DCM_Columns, columns);
    // A quarter turn swaps the sides: 64 wide and 32 high becomes 32 columns and 64 rows. These
    // are ASSERTs because the pixel lookup below takes 32 as its row width.
    ASSERT_EQ(rows, 64);
    ASSERT_EQ(columns, 32);
    // The pointer refers to memory owned by the dataset, so file has to stay alive while the
    // pixels are read.
    const Uint8* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(ds->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    // 64 rows of 32 pixels with three bytes each make 6144 bytes, which covers the furthest sample
    // taken below.
    ASSERT_GE(count, 64ul * 32 * 3);
    // Stored 64x32 with red, green over blue, white; shown turned a quarter clockwise.
    auto at = [&](int x, int y) { const Uint8* p = pixels + (y * 32 + x) * 3; return std::array<int, 3>{p[0], p[1], p[2]}; };
    // JPEG is lossy, so a channel may be off by up to 60. Two of the four colours still can't be
    // confused, as they differ by 255 in at least one channel.
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int i = 0; i < 3; ++i) if (std::abs(got[i] - want[i]) > 60) return false;
        return true;
    };
    // The samples lie two pixels in from the corners, away from the edges between the quadrants.
    // For example (29, 2) is pixel 2 * 32 + 29 = 93, whose red byte is at 279.
    EXPECT_TRUE(near(at(2, 2), {0, 0, 255}));      // top left: blue
    EXPECT_TRUE(near(at(29, 2), {255, 0, 0}));     // top right: red
    EXPECT_TRUE(near(at(2, 61), {255, 255, 255})); // bottom left: white
    EXPECT_TRUE(near(at(29, 61), {0, 255, 0}));    // bottom right: green
}

TEST_F(GeneratedWrapperTest, PixelBufferBounds) {
    LocalDicomRetrieveCriteria criteria;
    // Only the HD address is set, so the picture of the given size is the sole source the loader
    // can take.
    auto source = [&](int w, int h, const std::string& name) {
        auto img = Picture("PNG", Serve(name, GrayPng(w, h)));
        return Bridge().TryLoadGeneratedDicomPixelSourceAsync(img.get(), &criteria, "durable-http");
    };
    // 65535 is the largest value a 16-bit Columns field can hold. With 426 rows the RGB buffer is
    // 83753730 bytes and is accepted.
    const auto accepted = source(65535, 426, "wide-ok.png");
    ASSERT_TRUE(accepted.Source) << accepted.FailureDetail.value_or("");
    EXPECT_EQ(accepted.Source->Columns, 65535);
    EXPECT_EQ(accepted.Source->Rows, 426);
    EXPECT_EQ(accepted.Source->RgbPixels.size(), 65535u * 426 * 3);

    // One more row adds 196605 bytes, giving 83950335, and is refused; the limit therefore lies
    // between the two. The detail carries the size that was asked for.
    const auto refused = source(65535, 427, "wide-too-big.png");
    EXPECT_FALSE(refused.Source);
    EXPECT_EQ(refused.FailureCode, "generated-wrapper-pixel-buffer-too-large");
    EXPECT_EQ(refused.FailureDetail, "generated-wrapper-pixel-buffer-too-large bytes=83950335");

    // Without an HD address the display picture is used, and SourceUrlKind records that choice.
    auto displayOnly = Picture("PNG", std::nullopt, Serve("display.png", Encoded(ImagingFixtures::Quadrants(4, 4), "png")));
    const auto fromDisplay = Bridge().TryLoadGeneratedDicomPixelSourceAsync(displayOnly.get(), &criteria, "missing");
    ASSERT_TRUE(fromDisplay.Source);
    EXPECT_EQ(fromDisplay.Source->SourceUrlKind, "display");

    // Two pixels of four bytes: 1, 2, 3, 4 turns into 3, 2, 1, with blue and red swapped and the
    // alpha value 4 dropped.
    const std::vector<uint8_t> bgra{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(CloudDicomRetrieveMaterializationService::ConvertBgraToRgb(&bgra, 1, 2), (std::vector<uint8_t>{3, 2, 1, 7, 6, 5}));
    // Four pixels would need 16 bytes and the buffer has 8, so the result is empty instead of a
    // read past the end. A null buffer ends the same way.
    EXPECT_FALSE(CloudDicomRetrieveMaterializationService::ConvertBgraToRgb(&bgra, 2, 2));
    EXPECT_FALSE(CloudDicomRetrieveMaterializationService::ConvertBgraToRgb(nullptr, 1, 1));
}

} // namespace
