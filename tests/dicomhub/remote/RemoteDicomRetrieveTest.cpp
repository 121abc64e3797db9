#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/OrthancPeer.h"
#include "fakes/FakeCloud.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/settings/DicomConfigService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using TalWinRT::RemoteDicomQueryRetrieveService;
using TalWinRT::RemoteDicomRetrieveCriteria;
using TalWinRT::RemoteDicomRetrieveResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = TestKit::FakeCloud::Json;

namespace {

using Service = RemoteDicomQueryRetrieveService;

// Stands in for the capture pipeline's import of a retained copy.
class RecordingAcceptance : public TalWinRT::IRetainedDicomAcceptance {
public:
    void AcceptRetainedDicomIntoTalvaneAsync(const fs::path& file, const std::string& label) override {
        std::lock_guard l(mMutex);
        if (!fs::exists(file)) {
            throw std::runtime_error("no such file");
        }
        mCalls.push_back(file.filename().string() + " " + label);
    }
    std::vector<std::string> Calls() {
        std::lock_guard l(mMutex);
        return mCalls;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mCalls;
};

const std::string R = "1.2.826.0.1.3680043.10.78.";

class RemoteDicomRetrieveTest : public HubTest::HubFixture {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
        TalWinRT::App::aDicomStoreFolder = std::nullopt;
        cloud.SetAccessToken("hub-token");
        TalWinRT::App::aApiUrl = cloud.BaseUrl();
        TalWinRT::App::aApiToken = std::string("hub-token");
        TalWinRT::App::aLocationId = cloud.DefaultLocationId();
        TalWinRT::ApiService::Clear();
        Service::SetRetainedDicomAcceptance(acceptance);
    }
    void TearDown() override {
        Service::SetRetainedDicomAcceptance(nullptr);
        TalWinRT::ApiService::Clear();
        TalWinRT::App::aApiToken = std::nullopt;
        TalWinRT::App::aLocationId = std::nullopt;
        TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
        TalWinRT::App::aDicomStoreFolder = std::nullopt;
        TalWinRT::DicomConfigService::ResetForTesting();
        HubFixture::TearDown();
    }
    void StartOrthanc() {
        orthanc = std::make_unique<HubTest::OrthancPeer>(scratch.Path() / "orthanc", "ORTHANC",
                                                         std::map<std::string, HubTest::OrthancPeer::Modality>{
                                                             {"hub", {"STORESCP", 104}}});
        ASSERT_TRUE(orthanc->Running()) << orthanc->Log();
        // Study 1: two series (2 + 1 images); study 2 of another patient.
        std::string files;
        int n = 0;
        for (const auto& [study, series, sop] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {R + "1", R + "1.1", R + "1.1.1"}, {R + "1", R + "1.1", R + "1.1.2"}, {R + "1", R + "1.2", R + "1.2.1"},
                 {R + "2", R + "2.1", R + "2.1.1"}}) {
            HubTest::Instance inst;
            inst.Study = study;
            inst.Series = series;
            inst.Sop = sop;
            inst.PatientName = study == R + "1" ? "DOE^JANE" : "ROE^RICK";
            files += " '" + HubTest::WriteDicom(scratch.Path() / ("i" + std::to_string(n++) + ".dcm"), inst).string() + "'";
        }
        ASSERT_TRUE(orthanc->Store(files));
    }
    void Register(const std::string& policy) {
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = "ORTHANC";
        e.Host = "127.0.0.1";
        e.Port = orthanc->DicomPort();
        e.AllowedServices = {"remote-query", "remote-retrieve"};
        e.PreferredQueryModels = {"study-root"};
        e.RetrieveAcceptPolicy = policy;
        TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    }
    RemoteDicomRetrieveResult Retrieve(std::optional<std::string> series = std::nullopt,
                                       std::optional<std::string> sop = std::nullopt) {
        RemoteDicomRetrieveCriteria c;
        c.SourceAETitle = "ORTHANC";
        c.StudyInstanceUid = R + "1";
        c.SeriesInstanceUid = std::move(series);
        c.SopInstanceUid = std::move(sop);
        return Service::Instance().RetrieveAsync(&c);
    }
    static std::vector<std::string> Sops(const RemoteDicomRetrieveResult& r) {
        std::vector<std::string> out;
        for (const auto& i : r.Instances) {
            out.push_back(i.SopInstanceUid.value_or("?"));
        }
        return out;
    }

    TestKit::TempDir scratch{"talvane-remote-get"};
    TestKit::FakeCloud cloud;
    std::unique_ptr<HubTest::OrthancPeer> orthanc;
    std::shared_ptr<RecordingAcceptance> acceptance = std::make_shared<RecordingAcceptance>();
};

TEST_F(RemoteDicomRetrieveTest, AStudyIsRetainedThenSkippedAsDuplicatesAndLevelsNarrowIt) {
    StartOrthanc();
    Register("manual");
    const auto first = Retrieve();
    ASSERT_TRUE(first.Succeeded) << first.FailureDetail.value_or("") << " " << first.ResponseStatus.value_or("");
    EXPECT_EQ(first.ResponseStatus, "Success");
    EXPECT_THAT(Sops(first), ElementsAre(R + "1.1.1", R + "1.1.2", R + "1.2.1"));
    EXPECT_EQ(first.RegisteredInstanceCount, 3);
    EXPECT_EQ(first.CompletedSubOperations, 3);
    EXPECT_EQ(first.AcceptedInstanceCount, 0) << "manual policy";
    EXPECT_TRUE(acceptance->Calls().empty());
    for (const auto& i : first.Instances) {
        ASSERT_TRUE(i.RetainedFilePath.has_value());
        EXPECT_TRUE(fs::exists(*i.RetainedFilePath));
        EXPECT_EQ(i.RetainedSourceKind, "remote-get");
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE source_kind='remote-get';"), "3\n");
    // The staging folder is named for the source and left empty.
    const fs::path staging = *first.StagingFolderPath;
    EXPECT_EQ(staging.parent_path(), StoreFolder() / "temp");
    EXPECT_THAT(staging.filename().string(), ::testing::MatchesRegex("remote-get-[0-9]{14}-ORTHANC( \\([0-9]+\\))?"));
    EXPECT_TRUE(fs::is_empty(staging));

    const auto again = Retrieve();
    EXPECT_TRUE(again.Succeeded);
    EXPECT_EQ(again.SkippedAlreadySavedInstanceCount, 3);
    EXPECT_EQ(again.RegisteredInstanceCount, 0);
    EXPECT_EQ(again.Instances[0].AcceptanceDetail, "already-saved-locally");
    EXPECT_TRUE(again.Instances[0].AlreadySavedLocally);

    EXPECT_THAT(Sops(Retrieve(R + "1.1")), ElementsAre(R + "1.1.1", R + "1.1.2"));
    EXPECT_THAT(Sops(Retrieve(R + "1.2", R + "1.2.1")), ElementsAre(R + "1.2.1"));

    const auto lines = LogMessages("RemoteDicomScu");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("stage=retrieve-start sourceAeTitle=ORTHANC"));
    EXPECT_THAT(lines[0], HasSubstr("retrieveKeys=studyInstanceUid=" + R + "1 receivedCount=0"));
    EXPECT_THAT(lines[0], HasSubstr("storageContextPlan=image-category-grouped expectedSopClasses=(none)"));
    EXPECT_THAT(lines[1], HasSubstr("stage=retrieve-complete"));
    EXPECT_THAT(lines[1], HasSubstr("receivedCount=3 registeredCount=3 detail=success"));
}

TEST_F(RemoteDicomRetrieveTest, AutoPolicyAcceptsOnceAndSkipsWhatTheCloudAlreadyHas) {
    StartOrthanc();
    Register("auto");
    // The cloud already holds one of the instances for this patient.
    const std::string patient = cloud.AddPatient(Json{{"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "PAT-1"}})["id"];
    const auto present = cloud.AddImage(Json{{"PatientId", patient}, {"FileType", "DCM"}, {"IsHidden", false},
                                             {"HdImgUrl", "https://blob.example/hd/present.dcm"}});
    cloud.SetDicomTags(present["Id"], Json::array({Json{{"tagid", "(0008,0018)"}, {"value", R + "1.1.2"}}}));
    // A hidden image with another instance's UID does not count.
    const auto hidden = cloud.AddImage(Json{{"PatientId", patient}, {"FileType", "DCM"}, {"IsHidden", true}});
    cloud.SetDicomTags(hidden["Id"], Json::array({Json{{"tagid", "(0008,0018)"}, {"value", R + "1.1.1"}}}));

    auto result = Retrieve();
    ASSERT_TRUE(result.Succeeded) << result.FailureDetail.value_or("");
    EXPECT_EQ(result.AcceptedInstanceCount, 2) << HubTest::ReadFile(SupportLog());
    ASSERT_EQ(result.Instances.size(), 3u);
    EXPECT_EQ(result.Instances[0].AcceptanceDetail, "accepted-into-talvane");
    EXPECT_EQ(result.Instances[1].AcceptanceDetail, "already-present-in-talvane");
    EXPECT_TRUE(result.Instances[1].AlreadyPresentInTalvane);
    EXPECT_EQ(result.Instances[1].AppImageId, present["Id"]);
    EXPECT_EQ(Sql("SELECT app_image_id FROM dicom_instances WHERE sop_instance_uid='" + R + "1.1.2';"),
              std::string(present["Id"]) + "\n");
    const auto calls = acceptance->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0], HasSubstr(" auto-cget-ORTHANC"));

    // Accepting the same result again imports nothing more.
    EXPECT_EQ(Service::Instance().AcceptRetrievedInstancesAsync(result, "ORTHANC", "manual-config-page"), 0);
    EXPECT_EQ(result.AcceptedInstanceCount, 2);
    EXPECT_EQ(acceptance->Calls().size(), 2u);

    // A retained copy removed after registration fails its import.
    RemoteDicomRetrieveResult fresh = Retrieve();
    fresh.Instances[2].AcceptedIntoTalvane = false;
    fs::remove(*fresh.Instances[2].RetainedFilePath);
    EXPECT_FALSE(Service::Instance().AcceptRetrievedInstanceAsync(fresh.Instances[2], "ORTHANC", "retained-restore"));
    EXPECT_EQ(fresh.Instances[2].AcceptanceDetail, "accept-exception");
    EXPECT_TRUE(fresh.Instances[2].AcceptanceAttempted);
}

TEST_F(RemoteDicomRetrieveTest, RefusalsNeverOpenAnAssociation) {
    struct Case {
        std::optional<std::string> Ae, Study, Series, Sop;
        const char* Detail;
    };
    const Case cases[] = {
        {std::nullopt, R + "1", std::nullopt, std::nullopt, "missing-source-ae-title"},
        {"ORTHANC", " ", std::nullopt, std::nullopt, "missing-study-instance-uid"},
        {"ORTHANC", R + "1", std::nullopt, R + "1.1.1", "missing-series-instance-uid"},
        {"NOBODY", R + "1", std::nullopt, std::nullopt, "source-resolution-failed"},
    };
    for (const auto& c : cases) {
        RemoteDicomRetrieveCriteria criteria;
        criteria.SourceAETitle = c.Ae;
        criteria.StudyInstanceUid = c.Study;
        criteria.SeriesInstanceUid = c.Series;
        criteria.SopInstanceUid = c.Sop;
        const auto r = Service::Instance().RetrieveAsync(&criteria);
        EXPECT_FALSE(r.Attempted) << c.Detail;
        EXPECT_EQ(r.FailureDetail, c.Detail);
        EXPECT_EQ(r.StagingFolderPath, std::nullopt);
    }
    ASSERT_EQ(LogMessages("RemoteDicomScu").size(), 1u);
    EXPECT_THAT(LogMessages("RemoteDicomScu")[0], HasSubstr("stage=retrieve-rejected sourceAeTitle=NOBODY"));
}

TEST(RemoteDicomRetrievePlan, ContextsFollowTheExpectedClasses) {
    const std::string op = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
    const std::string sc = "1.2.840.10008.5.1.4.1.1.7";
    const std::string oct = "1.2.840.10008.5.1.4.1.1.77.1.5.4";
    const std::string pdf = "1.2.840.10008.5.1.4.1.1.104.1";
    struct Case {
        std::vector<std::string> Expected;
        size_t Contexts;
        size_t SyntaxesEach;
        const char* Plan;
    };
    const size_t category = Service::BuildImageCategoryRetrieveStorePresentationContexts().size();
    const Case cases[] = {
        {{op, " " + op + " ", "", sc, oct}, 120, 1, "expected-sop-class-single-transfer-syntax"},
        {{op, sc, oct, pdf}, 4, 40, "expected-sop-class-grouped"},
        {{"not a uid", "1..2"}, category, 40, "expected-sop-class-single-transfer-syntax"},
        {{}, category, 40, "image-category-grouped"},
    };
    for (const auto& c : cases) {
        RemoteDicomRetrieveCriteria criteria;
        criteria.ExpectedSopClassUids = c.Expected;
        const auto contexts = Service::BuildRetrieveStorePresentationContexts(criteria);
        EXPECT_EQ(contexts.size(), c.Contexts) << c.Plan;
        for (const auto& ctx : contexts) {
            EXPECT_TRUE(ctx.ProposeScpRole);
            EXPECT_EQ(ctx.TransferSyntaxes.size(), c.SyntaxesEach);
        }
        EXPECT_THAT(Service::BuildRetrieveStorePresentationContextPlanSummary(criteria, &contexts),
                    HasSubstr(std::string("storageContextPlan=") + c.Plan));
    }
    EXPECT_GT(category, 57u) << "the image classes and the supplemental storage classes";

    EXPECT_EQ(Service::SanitizePathToken(std::string(" MY AE ")), "MY-AE");
    EXPECT_EQ(Service::SanitizePathToken(std::string("***")), "item");
    EXPECT_EQ(Service::SanitizePathToken(std::string("../../etc")), "..-..-etc");
    EXPECT_EQ(Service::BuildStagingFileName(std::string("1.2/3")), "1.2-3.dcm");
    TestKit::TempDir folder{"talvane-stage"};
    std::ofstream(folder.Path() / "1.2.dcm") << "x";
    std::ofstream(folder.Path() / "1.2-1.dcm") << "x";
    EXPECT_EQ(Service::GetUniqueStageFilePath(folder.Path(), "1.2.dcm"), folder.Path() / "1.2-2.dcm");
}

} // namespace
