/*
 * Exercises Img, an image record that raises change notifications and is stored both as JSON and
 * as data-contract XML. Plain fields change silently, while the setter methods raise
 * PropertyChanged for themselves and then for the values that depend on them, and stay silent when
 * nothing changes; Recorder collects those names in order. Sample builds a fixed record so that
 * both written forms can be compared in full. Some results depend on globals, namely
 * App::aTenantId and the device lookup in ModelSupport, which tests must set and then clear.
 */
#include "model/Img.h"
#include "model/DateTimeUtils.h"
#include "model/ModelSupport.h"
#include "appcore/App.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TalWinRT {
namespace {

using Platform::Runtime::Guid;

// The handler keeps a pointer to this object, so a Recorder must stay in place as long as its Img
// raises events. Changes made before it is created are not recorded, which lets a test prepare a
// record quietly.
struct Recorder {
    explicit Recorder(Img& img) {
        img.PropertyChanged.Add([this](const INotifyPropertyChanged*, const std::string& n) { names.push_back(n); });
    }
    std::vector<std::string> names;
};

// The list is shared and const, so a test can hand in the same object twice, which FrameUrls
// treats as no change.
Img::StringList Urls(std::vector<std::string> v) { return std::make_shared<const std::vector<std::string>>(std::move(v)); }

TEST(Img, NewRecordDefaultsAndRaisesNothing) {
    const int64_t before = DateTimeUtils::CurrentDateTimeMillis();
    Img img;
    EXPECT_FALSE(img.Id.IsEmpty());
    EXPECT_EQ(img.Eye, "OU");
    EXPECT_TRUE(img.IsDirty);
    EXPECT_FALSE(img.IsHidden);
    EXPECT_TRUE(img.IsUnassigned());
    EXPECT_EQ(img.Status(), "");
    EXPECT_EQ(img.FATime(), "");
    EXPECT_EQ(img.Name, std::nullopt);
    EXPECT_GE(img.CaptureDate, before);
    EXPECT_LE(img.CaptureDate, DateTimeUtils::CurrentDateTimeMillis());
    Recorder r(img);
    // These are the values the record already has, so the setters raise nothing.
    img.Status("");
    img.IsInProgress(false);
    EXPECT_TRUE(r.names.empty());
    // Two ids made in the same millisecond share their time stamp and differ elsewhere.
    const Img other;
    EXPECT_NE(img.Id, other.Id);
}

TEST(Img, OnlyTheWorkAndViewSettersNotifyAndDependentsFollowInOrder) {
    Img img;
    Recorder r(img);
    img.Name = "plain";
    img.IsDirty = false;
    img.IsFAMarker = true;
    img.DateTakenExif = "2024";
    img.Status("Uploading");
    img.Status("Uploading");
    img.TotalPages(3);
    img.Progress(0.5);
    img.DicomRows(512);
    img.HdBitmap(nullptr); // same (null) object: nothing
    // The second Status call repeats the value and adds nothing. TotalPages announces
    // CurrentFrameLabel as well, and the plain fields set at the start leave no trace.
    EXPECT_EQ(r.names, (std::vector<std::string>{"Status", "TotalPages", "CurrentFrameLabel", "Progress", "DicomRows"}));
}

TEST(Img, FrameListAndIndexRaiseTheirDependentsAndClearPrefetchFlags) {
    Img img;
    // Both flags are set before recording starts, so their names at the end of the list below come
    // from the new frame list resetting them. Flags that were already false would raise nothing.
    img.IsOctFramePrefetchInProgress(true);
    img.HasPrefetchedOctFrameSet(true);
    Recorder r(img);
    const auto urls = Urls({"a", "b", "c"});
    img.FrameUrls(urls);
    img.FrameUrls(urls); // the same list again
    EXPECT_EQ(r.names, (std::vector<std::string>{"FrameUrls", "HasFrameNavigation", "CurrentFrameUrl",
                                                 "CanMoveToPreviousFrame", "CanMoveToNextFrame", "CurrentFrameLabel",
                                                 "MaxFrameIndex", "IsOctFramePrefetchInProgress",
                                                 "HasPrefetchedOctFrameSet"}));
    r.names.clear();
    // Index 7 is past the three frames. The derived values use the nearest end, so the url is c
    // and the label Frame 3/3; -2 likewise reads as the first frame.
    img.CurrentFrameIndex(7);
    EXPECT_EQ(r.names, (std::vector<std::string>{"CurrentFrameIndex", "CurrentFrameUrl", "CanMoveToPreviousFrame",
                                                 "CanMoveToNextFrame", "CurrentFrameLabel"}));
    EXPECT_EQ(img.CurrentFrameUrl(), "c");
    EXPECT_EQ(img.CurrentFrameLabel(), "Frame 3/3");
    EXPECT_FALSE(img.CanMoveToNextFrame());
    EXPECT_TRUE(img.CanMoveToPreviousFrame());
    img.CurrentFrameIndex(-2);
    EXPECT_EQ(img.CurrentFrameUrl(), "a");
    EXPECT_EQ(img.CurrentFrameLabel(), "Frame 1/3");
    EXPECT_EQ(img.MaxFrameIndex(), 2);
}

TEST(Img, NoOrOneFrameMeansNoNavigation) {
    // A null list and a list of one behave alike except for CurrentFrameUrl, which has no value
    // without a list.
    for (const auto& urls : {Img::StringList(), Urls({"only"})}) {
        Img img;
        img.FrameUrls(urls);
        EXPECT_FALSE(img.HasFrameNavigation());
        EXPECT_FALSE(img.CanMoveToPreviousFrame());
        EXPECT_FALSE(img.CanMoveToNextFrame());
        EXPECT_EQ(img.CurrentFrameLabel(), "");
        EXPECT_EQ(img.MaxFrameIndex(), 0);
        EXPECT_EQ(img.CurrentFrameUrl(), urls ? std::optional<std::string>("only") : std::nullopt);
    }
}

TEST(Img, ReferenceLineNotifiesOnlyWhatChanges) {
    Img img;
    img.SetReferenceLine(1, 2, 3, 4);
    Recorder r(img);
    img.SetReferenceLine(1, 2, 3, 4);
    EXPECT_TRUE(r.names.empty());
    img.ClearReferenceLine();
    img.SetReferenceLine(0, 0, 5, 0);
    // Clearing takes 1, 2, 3, 4 to zeros, hence four coordinates and HasReferenceLine. Going on to
    // 0, 0, 5, 0 changes X2 alone and turns HasReferenceLine again.
    EXPECT_EQ(r.names, (std::vector<std::string>{"ReferenceLineX1", "ReferenceLineY1", "ReferenceLineX2",
                                                 "ReferenceLineY2", "HasReferenceLine", "ReferenceLineX2",
                                                 "HasReferenceLine"}));
}

TEST(Img, TitleTakesAngiographyPartsAndLeavesThemWithoutThem) {
    Img img;
    Recorder r(img);
    // The part after FATIME_ gives 00-35 and the part after FAINT_ gives 0-20, with the file
    // extension left off.
    img.TitleExif("IMG_FATIME_00-35_FAINT_0-20.jpg");
    EXPECT_EQ(img.FATime(), "00-35");
    EXPECT_EQ(img.FAInterval(), "0-20");
    EXPECT_EQ(r.names, (std::vector<std::string>{"TitleExif", "FATime", "FAInterval"}));
    // A title without the two markers must not wipe the values taken from an earlier one.
    img.TitleExif("plain title");
    EXPECT_EQ(img.FATime(), "00-35");
    EXPECT_EQ(img.FAInterval(), "0-20");
}

TEST(Img, IdFromLocalFileNames) {
    const std::string id = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
    // Prefix and extension match whatever their case, and a bare id without a prefix works too.
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"HD_" + id + ".JPG", ".jpg"}, {"thumbnail_" + id + ".jpg", ".JPG"}, {id + ".png", ".png"}}) {
        EXPECT_EQ(Img::GetIdFromFilename(name, type).ToString(), id) << name;
    }
    EXPECT_THROW(Img::GetIdFromFilename("hd_" + id + ".jpg", ""), std::invalid_argument);
    // What remains after the prefix must be an id; otherwise an exception is raised rather than an
    // empty id returned.
    EXPECT_THROW(Img::GetIdFromFilename("hd_nothing.jpg", ".jpg"), std::invalid_argument);
}

TEST(Img, DisplayTextsSharingAndAutoSave) {
    Img img;
    img.PatientLastName = "Doe";
    // Both names are needed here; a last name alone still counts as no patient.
    EXPECT_EQ(img.LastFirstToString(), "No Patient Assigned");
    img.PatientFirstName = "Jane";
    EXPECT_EQ(img.LastFirstToString(), "Doe, Jane");
    img.Eye = "OD";
    img.CaptureDate = 0;
    EXPECT_EQ(img.ToString(), "OD");
    EXPECT_EQ(img.GetCaptureDateStringLocalized(), "") << "no capture date is no date, not the epoch";
    img.ModalityName = "Fundus";
    // Three spaces join modality and eye; without a modality the eye stands alone, with no
    // separator.
    EXPECT_EQ(img.ToString(), "Fundus   OD");

    App::aTenantId = std::nullopt;
    // With no tenant in App the image counts as shared; a tenant equal to the image's own makes it
    // not shared.
    EXPECT_TRUE(img.IsShared());
    App::aTenantId = 7;
    img.TenantId = 7;
    EXPECT_FALSE(img.IsShared());
    App::aTenantId = std::nullopt;

    const Guid device = Guid::NewGuid();
    ModelSupport::SetDeviceLookup([device](const Guid& id) { return id == device; });
    img.DeviceId = Guid::NewGuid();
    // Auto-save needs a device that the lookup knows and an image id that is not empty. The three
    // checks miss the first condition, meet both, then miss the second.
    EXPECT_FALSE(img.ShouldApiAutoSave());
    img.DeviceId = device;
    EXPECT_TRUE(img.ShouldApiAutoSave());
    img.Id = Guid();
    EXPECT_FALSE(img.ShouldApiAutoSave());
    // The lookup is global and would otherwise stay in force for later tests.
    ModelSupport::SetDeviceLookup(nullptr);
}

// A fixed id and fixed times replace those the constructor makes, because the written forms are
// compared in full. The name holds characters that XML must escape, and the offset of two hours
// tells local time from UTC.
Img Sample() {
    Img img;
    img.Id = *Guid::TryParse("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    img.Name = "R&D <1>";
    img.CaptureDate = 1718000000000;
    img.CreatedAt = Platform::Runtime::DateTimeOffset(Platform::Runtime::DateTime(2024, 6, 10, 8, 13, 20, 250),
                                                      std::chrono::minutes(120));
    img.Status("Uploading");
    img.Progress(42.5);
    img.FATime("0:35");
    return img;
}

TEST(Img, JsonHasTheCloudKeysInOrderAndReadsBack) {
    // IsShared is part of the JSON and depends on this global, so it is set before the comparison.
    App::aTenantId = std::nullopt;
    const Img img = Sample();
    EXPECT_EQ(img.ToJson().dump(),
              R"({"id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9","name":"R&D <1>",)"
              R"("patientid":"00000000-0000-0000-0000-000000000000","patientlastname":null,"patientfirstname":null,)"
              R"("patientdob":0,"patientemrid":null,"patientgender":null,"tenantid":0,"IsShared":true,)"
              R"("modalityid":"00000000-0000-0000-0000-000000000000","modalityname":null,)"
              R"("deviceid":"00000000-0000-0000-0000-000000000000","devicename":null,"devicetypeid":null,)"
              R"("locationid":"00000000-0000-0000-0000-000000000000","locationname":null,"capturedate":1718000000000,)"
              R"("createdat":"2024-06-10T08:13:20.25+02:00","hidden":false,"eye":"OU","filetype":null,"imgurl":null,)"
              R"("thumbnailurl":null,"hdimgurl":null,"dataurl":null,"imguploadurl":null,"thumbnailuploadurl":null,)"
              R"("hdimguploadurl":null,"isdirty":true,"ignored":false,"isfamarker":false,"fatime":"0:35",)"
              R"("fainterval":"","LastFirstToString":"No Patient Assigned"})");
    const Img back = Img::FromJson(img.ToJson());
    EXPECT_EQ(back.ToJson(), img.ToJson());
    // EqualsExact also compares the offset, which a comparison of instants would miss.
    EXPECT_TRUE(back.CreatedAt.EqualsExact(img.CreatedAt));
    EXPECT_EQ(back.Status(), ""); // work state is not in JSON
    // An unset CreatedAt goes out as year 1, the text that ImgDTO reads as no date.
    EXPECT_EQ(Img().ToJson()["createdat"], "0001-01-01T00:00:00+00:00");
}

TEST(Img, DataContractIsWrittenByteForByteAndReadBack) {
    const Img img = Sample();
    // Members are sorted by character code, so capitals come first and ignored ends the list.
    // CreatedAt is stored as UTC plus offset: 08:13:20.25 at 120 minutes becomes 06:13:20.25Z.
    // Status and Progress are written here, though the JSON leaves them out.
    EXPECT_EQ(img.ToDataContractXml(),
              "<Img xmlns=\"http://schemas.datacontract.org/2004/07/TalWinRT.Entities\" "
              "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<CaptureDate>1718000000000</CaptureDate>"
              "<CreatedAt xmlns:a=\"http://schemas.datacontract.org/2004/07/System\">"
              "<a:DateTime>2024-06-10T06:13:20.25Z</a:DateTime><a:OffsetMinutes>120</a:OffsetMinutes></CreatedAt>"
              "<DataUrl i:nil=\"true\"/><DeviceId>00000000-0000-0000-0000-000000000000</DeviceId>"
              "<DeviceName i:nil=\"true\"/><DeviceTypeId i:nil=\"true\"/><Eye>OU</Eye><FAInterval/>"
              "<FATime>0:35</FATime><FileType i:nil=\"true\"/><HdImgUploadUrl i:nil=\"true\"/>"
              "<HdImgUrl i:nil=\"true\"/><Id>0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9</Id>"
              "<ImgUploadUrl i:nil=\"true\"/><ImgUrl i:nil=\"true\"/><IsDirty>true</IsDirty>"
              "<IsFAMarker>false</IsFAMarker><IsHidden>false</IsHidden><IsInProgress>false</IsInProgress>"
              "<IsSaving>false</IsSaving><LocationId>00000000-0000-0000-0000-000000000000</LocationId>"
              "<LocationName i:nil=\"true\"/><ModalityId>00000000-0000-0000-0000-000000000000</ModalityId>"
              "<ModalityName i:nil=\"true\"/><ModifiedDate>0</ModifiedDate><Name>R&amp;D &lt;1&gt;</Name>"
              "<PatientDob>0</PatientDob><PatientEmrId i:nil=\"true\"/><PatientFirstName i:nil=\"true\"/>"
              "<PatientGender i:nil=\"true\"/><PatientId>00000000-0000-0000-0000-000000000000</PatientId>"
              "<PatientLastName i:nil=\"true\"/><Progress>42.5</Progress><Status>Uploading</Status>"
              "<TenantId>0</TenantId><ThumbnailUploadUrl i:nil=\"true\"/><ThumbnailUrl i:nil=\"true\"/>"
              "<TotalPages>0</TotalPages><ignored>false</ignored></Img>");
    const Img back = Img::FromDataContractXml(img.ToDataContractXml());
    EXPECT_EQ(back.ToDataContractXml(), img.ToDataContractXml());
    EXPECT_TRUE(back.CreatedAt.EqualsExact(img.CreatedAt));
}

// The patient a device file named is a member added to records already on disk: written only
// when there is one, so that a record without it keeps its bytes, and read back when there is.
TEST(Img, TheFilesPatientIsWrittenOnlyWhenThereIsOne) {
    Img img = Sample();
    const std::string without = img.ToDataContractXml();
    EXPECT_EQ(without.find("FilePatient"), std::string::npos);
    img.FilePatientLastName = "Smith";
    img.FilePatientFirstName = "John";
    img.FilePatientDob = 327456000000;
    img.FilePatientEmrId = "4711";
    const std::string with = img.ToDataContractXml();
    // The added members take their place by name between FATime and FileType. Reading only goes
    // forward, so a member written out of order would be skipped.
    EXPECT_NE(with.find("<FATime>0:35</FATime><FilePatientDob>327456000000</FilePatientDob>"
                        "<FilePatientEmrId>4711</FilePatientEmrId><FilePatientFirstName>John</FilePatientFirstName>"
                        "<FilePatientLastName>Smith</FilePatientLastName><FileType i:nil=\"true\"/>"),
              std::string::npos)
        << with;
    const Img back = Img::FromDataContractXml(with);
    EXPECT_EQ(back.FilePatientLastName, "Smith");
    EXPECT_EQ(back.FilePatientFirstName, "John");
    EXPECT_EQ(back.FilePatientDob, 327456000000);
    EXPECT_EQ(back.FilePatientEmrId, "4711");
    EXPECT_EQ(back.ToDataContractXml(), with);
    // Never sent to the cloud.
    EXPECT_EQ(img.ToJson().dump().find("Smith"), std::string::npos);
}

TEST(Img, DataContractReaderKeepsConstructorValuesForMissingMembers) {
    const Img img = Img::FromDataContractXml(
        "<Img xmlns=\"http://schemas.datacontract.org/2004/07/TalWinRT.Entities\" "
        "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><Name>n</Name><Eye i:nil=\"true\"/></Img>");
    EXPECT_EQ(img.Name, "n");
    EXPECT_EQ(img.Eye, "OU"); // Eye comes before Name: skipped
    // This id is a new one from the constructor, so reading the same record twice without an Id
    // gives two different ids.
    EXPECT_FALSE(img.Id.IsEmpty());
    EXPECT_TRUE(img.IsDirty);
    // A malformed CreatedAt raises an error; it is not passed over like a missing member.
    EXPECT_THROW(Img::FromDataContractXml("<Img xmlns=\"http://schemas.datacontract.org/2004/07/TalWinRT.Entities\">"
                                          "<CreatedAt><DateTime>x</DateTime></CreatedAt></Img>"),
                 DataContractError);
}

} // namespace
} // namespace TalWinRT
