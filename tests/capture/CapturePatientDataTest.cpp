#include "storage/UploadTestSupport.h"

#include "appcore/TelemetryClient.h"
#include "capture/CaptureMgr.h"
#include "cloud/api/ApiService.h"
#include "extraction/DataExtraction.h"
#include "platform/storage/StorageException.h"
#include "support/SourceTree.h"

#include <algorithm>
#include <cctype>
#include <thread>

using namespace UploadTest;
using TalWinRT::ApiService;
using TalWinRT::CaptureMgr;
using TestKit::CloudFault;

namespace {

// A patient whose every identifier is distinctive, so that any of them found in what left
// the workstation can only have come from this patient.
constexpr const char* kLast = "Quillfeather";
constexpr const char* kFirst = "Ysolde";
constexpr const char* kEmr = "QX778812";
// The forms a birth date of 11 February 1937 takes in file names, records and texts.
const std::vector<std::string> kDobForms = {"1937-02-11", "19370211", "02111937", "11021937", "02/11/1937",
                                            "11.02.1937", "-1037836800000"};
// The patient's file as a device names it: last, first, middle, EMR id, birth date, ...
const std::string kFileName = "QUILLFEATHER_YSOLDE_Q_QX778812_19370211_F_MAC_20210517103215_OD_-cirrus-_.jpg";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Every alert and telemetry path that used to carry patient data, driven against the real
// cloud client, image store and capture pipeline, with the alert webhook and telemetry
// endpoint a recording fake on loopback.
class PatientDataStaysHome : public UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        fs::create_directories(inboxRoot / "cirrus");
        App::aAppFolder = TestKit::SourceDir() / "resources";
        App::aAutoSave = true;
        App::aAutosavePipelineSlackAlertsEnabled = true;
        const std::string modality = cloud.AddModality(nlohmann::ordered_json{{"name", "OCT"}})["id"];
        cloud.AddDevice(nlohmann::ordered_json{{"name", "Cirrus"}, {"modalityid", modality}, {"modalityname", "OCT"}});
        OffUi([&] {
            store->LoadModalitiesAsync(App::aLocationId.Get());
            store->LoadDevicesAsync(App::aLocationId.Get(), false);
            store->LoadAllPatientsAsync(App::aLocationId.Get());
        });
        CaptureMgr::PipelineServices s = CaptureMgr::DefaultPipelineServices();
        s.LogoutIfUnauthenticated = [] { return false; };
        s.GetWatchFolder = [this]() -> std::optional<Platform::Storage::StorageFolder> {
            return Platform::Storage::StorageFolder(inboxRoot);
        };
        s.RunLater = [](std::chrono::milliseconds, std::function<void()>) {};
        s.ShowDialog = [](const std::string&, const std::string&) {};
        s.BeforeIntakeStep = [this](const std::string& op, const StorageFile&) {
            if (failStep == op) {
                failStep.clear();
                throw Platform::Storage::StorageException(Platform::Storage::StorageException::kAccessDenied,
                                                          "Access is denied.");
            }
        };
        CaptureMgr::SetPipelineServices(s);
        CaptureMgr::SetImportStore(nullptr);
        CaptureMgr::RegisterImportProcessors();
        CaptureMgr::mWatchFolder = inboxRoot;
    }
    void TearDown() override {
        OffUi([] {
            CaptureMgr::StopWatchingFolderAsync();
            Wait([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
        });
        CaptureMgr::SetProcessorRoutes({});
        CaptureMgr::SetImportRoutes({});
        CaptureMgr::SetPipelineServices(CaptureMgr::DefaultPipelineServices());
        CaptureMgr::ClearWorkerWorking();
        CaptureMgr::ClearWorkingFolderOrigins();
        CaptureMgr::ResetIntakeMemory();
        CaptureMgr::ResetCapturePipelineSlackAlerts();
        CaptureMgr::mWatchFolder = std::nullopt;
        App::aAppFolder = std::nullopt;
        App::aAutoSave = true;
        UploadFixture::TearDown();
    }

    template <class Pred>
    static bool Wait(Pred pred) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    TalWinRT::Patient TheDistinctPatient() const {
        TalWinRT::Patient p;
        p.Id(Guid::NewGuid());
        p.Lastname = kLast;
        p.Firstname = kFirst;
        p.EMRId = kEmr;
        p.DOB = kDob;
        p.Gender = false;
        return p;
    }
    std::shared_ptr<Img> TheDistinctImage() {
        auto img = NewImg();
        img->PatientLastName = kLast;
        img->PatientFirstName = kFirst;
        img->PatientEmrId = kEmr;
        img->PatientDob = kDob;
        return img;
    }
    nlohmann::ordered_json Echo() const {
        return {{"message", "rejected"},
                {"lastname", kLast},
                {"firstname", kFirst},
                {"emrid", kEmr},
                {"dob", "1937-02-11"},
                {"fileName", kFileName}};
    }
    // One pass of the inbox with the patient's file in it.
    void Intake(const std::string& name) {
        std::ofstream(inboxRoot / "cirrus" / name, std::ios::binary) << std::string(2000, 'j');
        OffUi([] {
            CaptureMgr::WatchFolder(false);
            CaptureMgr::PreProcessWatchFolder();
            Wait([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
        });
    }

    // What left for the webhook and telemetry since from; everything sent before the
    // marker alert has arrived (alerts go one after the other) and telemetry is flushed.
    std::vector<std::string> SentSince(size_t from, int n) {
        EXPECT_TRUE(TalWinRT::TelemetryClient::Instance().Flush(std::chrono::seconds(30)));
        const std::string marker = "end of path path=" + std::to_string(n);
        App::LogSlack({"end of path", TalWinRT::Outbound::Count{"path", n}});
        EXPECT_TRUE(Wait([&] {
            const auto r = channels.server.Requests();
            return std::any_of(r.begin() + static_cast<std::ptrdiff_t>(std::min(from, r.size())), r.end(),
                               [&](const auto& q) { return q.Body.find(marker) != std::string::npos; });
        }));
        EXPECT_TRUE(TalWinRT::TelemetryClient::Instance().Flush(std::chrono::seconds(30)));
        std::vector<std::string> bodies;
        const auto r = channels.server.Requests();
        for (size_t i = from; i < r.size(); ++i)
            if (r[i].Body.find(marker) == std::string::npos) bodies.push_back(r[i].Body);
        return bodies;
    }

    static constexpr int64_t kDob = -1037836800000; // 1937-02-11T00:00:00Z
    fs::path inboxRoot = dataRoot.Path() / "inbox";
    std::string failStep;
};

} // namespace

TEST_F(PatientDataStaysHome, NoAlertOrTelemetryCarriesTheNameBirthDateOrEmrId) {
    const auto api = [] { return ApiService::Instance(); };
    struct Path {
        const char* name;
        std::function<void()> drive;
    };
    const std::vector<Path> paths = {
        {"insert patient answered 409 with the record",
         [&] {
             cloud.InjectFault("POST", "/Patient", CloudFault::Json(409, Echo(), 1));
             auto p = TheDistinctPatient();
             try {
                 api()->InsertPatientAsync(p);
             } catch (...) {
             }
         }},
        {"insert image refused",
         [&] {
             cloud.InjectFault("POST", "/Image/new", CloudFault::Json(500, Echo(), 1));
             EXPECT_ANY_THROW(api()->InsertImgAsync(*TheDistinctImage()));
         }},
        {"autosave file refused",
         [&] {
             cloud.InjectFault("POST", "/Image", CloudFault::Json(500, Echo(), 1));
             const auto img = TheDistinctImage();
             EXPECT_ANY_THROW(api()->AutoSaveImgFileAsync(*img, StorageFile(*img->HdImgUrl)));
         }},
        {"today's patients with a row that does not map",
         [&] {
             nlohmann::ordered_json bad{{"id", "not-a-guid"}, {"lastname", kLast}, {"firstname", kFirst},
                                        {"emrid", kEmr},      {"dob", kDob},      {"createdat", "2024-05-06T07:08:09.000+00:00"}};
             cloud.InjectFault("GET", "/Patient/today", CloudFault::Json(200, nlohmann::ordered_json::array({bad}), 1));
             EXPECT_TRUE(api()->LoadTodaysPatientsAsync().empty());
         }},
        {"delete patient not allowed",
         [&] {
             cloud.InjectFault("DELETE", "/Patient/{id}", CloudFault::Json(401, Echo(), 1));
             EXPECT_ANY_THROW(api()->DeletePatientAsync(TheDistinctPatient()));
         }},
        {"file-name extraction fails",
         [&] {
             const auto file = dataRoot.Path() / "QUILLFEATHER_YSOLDE_-extracted-_.jpg";
             std::ofstream(file) << "x";
             (void)TalWinRT::DataExtraction::ExtractByFileName(file);
         }},
        {"autosave finds no device",
         [&] {
             auto img = TheDistinctImage();
             img->DeviceId = Guid();
             EXPECT_FALSE(OffUi([&] { return store->AutoSave(img, kFileName).Succeeded(); }));
         }},
        {"upload sync meets a record it cannot read",
         [&] {
             WriteFile(uploading / (kFileName + ".SER"), std::string("<Img><PatientLastName>") + kLast);
             OffUi([&] { store->SyncImgUploads(); });
         }},
        {"intake copy fails", [&] { failStep = "copy"; Intake(kFileName); }},
        {"intake delete fails", [&] { failStep = "delete"; Intake("B" + kFileName); }},
        {"working path too long", [&] { Intake(std::string(150, 'Q') + kFileName); }},
        {"import autosave refused by the cloud",
         [&] {
             cloud.InjectFault("POST", "/Patient", CloudFault::Json(500, Echo()));
             Intake("C" + kFileName);
             cloud.ClearFaults();
         }},
    };
    std::vector<std::string> identifiers = {kLast, kFirst, kEmr};
    identifiers.insert(identifiers.end(), kDobForms.begin(), kDobForms.end());
    int n = 0;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        const size_t from = channels.server.RequestCount();
        path.drive();
        const auto sent = SentSince(from, ++n);
        // The path did report something: otherwise it was not driven.
        EXPECT_FALSE(sent.empty());
        for (const auto& body : sent) {
            for (const auto& id : identifiers) {
                EXPECT_EQ(Lower(body).find(Lower(id)), std::string::npos) << id << " in " << body;
            }
        }
    }
}
