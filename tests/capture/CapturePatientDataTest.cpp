#include "storage/UploadTestSupport.h"

#include "appcore/OutboundText.h"
#include "appcore/TelemetryClient.h"
#include "capture/CaptureMgr.h"
#include "cloud/api/ApiService.h"
#include "extraction/DataExtraction.h"
#include "platform/imaging/ImagingFixtures.h"
#include "platform/storage/StorageException.h"
#include "support/SourceTree.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace UploadTest;
using TalWinRT::ApiService;
using TalWinRT::CaptureMgr;
using TestKit::CloudFault;

namespace {

// A patient whose every identifier is distinctive, so that any of them found in what left
// the workstation can only have come from this patient: a particle in the last name, an
// accent in the first, a four-digit EMR id.
constexpr const char* kLast = "de la Quillfeather";
constexpr const char* kFirst = "Ysolde Zo\u00EB";
constexpr const char* kEmr = "7788";
// The patient's identity in every shape a device, a record or a reply writes it: dates and
// numbers between the name and the extension, lower case, accents, particles, "Last, First",
// a DICOM person name, the EMR id, "born 11 February 1937", a query string, a device's own
// underscore convention.
const std::vector<std::string> kShapes = {
    "de la Quillfeather Ysolde Zo\u00EB 19370211 OD.jpg",
    "quillfeather ysolde 1937-02-11.jpg",
    "Quillfeather, Ysolde 7788.jpg",
    "Quillfeather^Ysolde born 11 February 1937.jpg",
    "lastName=Quillfeather&firstName=Ysolde&emrId=7788.jpg",
    "QUILLFEATHER_YSOLDE_Q_7788_19370211_F_MAC_20210517103215_OD.jpg",
};
// What must never leave, compared lower case with accents folded: each part of the name, the
// EMR id and the birth date in every form.
const std::vector<std::string> kIdentifiers = {"quillfeather", "ysolde",     "zoe",        "7788",
                                               "1937",         "02111937",   "11021937",   "02/11/1937",
                                               "11.02.1937",   "-1037836800000", "11 february"};
// The patient's file as a device names it, for the roads that take one name.
const std::string kFileName = "QUILLFEATHER_YSOLDE_Q_7788_19370211_F_MAC_20210517103215_OD_-cirrus-_.jpg";

// Lower case, with the accented Latin letters (as UTF-8 or as JSON's \\u00XX escapes) folded to
// their base letter.
std::string Folded(const std::string& s) {
    static const std::string kBase = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int latin1 = -1;
        if ((c == 0xC3) && i + 1 < s.size()) {
            latin1 = 0xC0 + (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            ++i;
        } else if (c == '\\' && i + 5 < s.size() && s[i + 1] == 'u' && s.compare(i + 2, 2, "00") == 0) {
            const int v = std::stoi(s.substr(i + 4, 2), nullptr, 16);
            if (v >= 0xC0) {
                latin1 = v;
                i += 5;
            }
        }
        if (latin1 >= 0xC0) {
            out += kBase[static_cast<size_t>((latin1 - 0xC0) % 32)];
        } else {
            out += static_cast<char>(std::tolower(c));
        }
    }
    return out;
}

// What a payload says, without the parts that are random hex and may spell a year or an id
// by chance: GUIDs, keyed references, 0x codes; and without the telemetry envelope's time.
std::string Content(const std::string& body) {
    std::string text;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_object()) json.erase("time");
        text += (json.is_discarded() ? line : json.dump()) + "\n";
    }
    static const std::regex random("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|"
                                   "[0-9A-Fa-f]{16}|0x[0-9A-Fa-f]+");
    return std::regex_replace(text, random, "#");
}

// Every alert and telemetry path that used to carry patient data, driven against the real
// cloud client, image store and capture pipeline, with the alert webhook and telemetry
// endpoint a recording fake on loopback.
class PatientDataStaysHome : public UploadFixture {
protected:
    // A DICOM object without pixel data, which the import deletes as invalid.
    static void SetUpTestSuite() {
        sFixtures = new TestKit::TempDir("talvane-patient-data-dicom");
        ImagingFixtures::RunTool({"/usr/bin/python3",
                                  (TestKit::SourceDir() / "tests/fixtures/make_dicom_fixtures.py").string(),
                                  sFixtures->Path().string()});
    }
    static void TearDownTestSuite() {
        delete sFixtures;
        sFixtures = nullptr;
    }
    static std::string InvalidDicom() { return TestKit::ReadFile(sFixtures->Path() / "no-pixels.dcm"); }
    static TestKit::TempDir* sFixtures;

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
        // The platform's failures as it raises them: a storage exception whose message holds
        // the file's whole path.
        s.BeforeIntakeStep = [this](const std::string& op, const StorageFile& file) {
            // Armed by the copy, so that the working pass of the inbox pass fails, not the one
            // the watcher's start runs.
            if (op == "copy") failStep.Replace("arm working pass", "working pass");
            if (failStep.Take(op)) {
                throw Platform::Storage::StorageException::FromErrno(EACCES, file.Path());
            }
        };
        // A status update that fails in the middle of an inbox pass, and the upload check at
        // the start of a working pass: each ends its pass with the file's path in the error.
        s.UpdateLiveTower = [this, update = s.UpdateLiveTower](bool active, const std::string& text, bool timeout) {
            if (!active && text.empty() && failStep.Take("status")) {
                throw Platform::Storage::StorageException::FromErrno(EIO, failPath);
            }
            update(active, text, timeout);
        };
        s.IsBackgroundTransferUploading = [this, uploading = s.IsBackgroundTransferUploading] {
            if (failStep.Take("working pass")) {
                throw Platform::Storage::StorageException::FromErrno(EIO, failPath);
            }
            return uploading();
        };
        // The pass-through export into a folder of the file's name under a file: the copy
        // fails with the storage layer's error, which holds the path and so the name.
        s.ExportPassThrough = [this](const StorageFile& file, const std::optional<Platform::Storage::StorageFolder>&) {
            file.CopyAsync(Platform::Storage::StorageFolder(exportTarget / file.Name()), file.Name(),
                           Platform::Storage::NameCollisionOption::GenerateUniqueName);
        };
        std::ofstream(exportTarget) << "not a folder";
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
        App::aExportPassThrough = false;
        App::aLimitConcurrentUploads = false;
        TalWinRT::OutboundText::SetLastPassEnabledForTests(true);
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
                {"fileName", kFileName},
                {"names", kShapes},
                {"query", "lastName=Quillfeather&firstName=Ysolde"}};
    }
    // One pass of the inbox with the patient's file in it.
    void Intake(const fs::path& name, const std::string& content = std::string(2000, 'j')) {
        fs::create_directories((inboxRoot / "cirrus" / name).parent_path());
        std::ofstream(inboxRoot / "cirrus" / name, std::ios::binary) << content;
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
    fs::path exportTarget = dataRoot.Path() / "export";
    // The step armed to fail once, set by the test and taken by the pass's worker thread;
    // the path is set before the step is armed, so that the worker that takes the step sees it.
    class FailStep {
    public:
        void Arm(const std::string& step) {
            std::lock_guard l(mLock);
            mStep = step;
        }
        void Replace(const std::string& armed, const std::string& step) {
            std::lock_guard l(mLock);
            if (mStep == armed) mStep = step;
        }
        bool Take(const std::string& step) {
            std::lock_guard l(mLock);
            if (mStep != step) return false;
            mStep.clear();
            return true;
        }

    private:
        std::mutex mLock;
        std::string mStep;
    };
    FailStep failStep;
    fs::path failPath;
};
TestKit::TempDir* PatientDataStaysHome::sFixtures = nullptr;

} // namespace

// Every road that alerts or sends telemetry, each driven with the patient's identity in every
// shape, with the free-text filter turned off: what leaves is clean by how it is built.
TEST_F(PatientDataStaysHome, NoAlertOrTelemetryCarriesTheNameBirthDateOrEmrId) {
    TalWinRT::OutboundText::SetLastPassEnabledForTests(false);
    const auto api = [] { return ApiService::Instance(); };
    // The shape as a name without its extension, for folders and records.
    const auto stem = [](const std::string& shape) { return shape.substr(0, shape.rfind('.')); };
    int unique = 0;
    // A name of its own for each drive: a file the intake failed on is not taken again soon.
    const auto fresh = [&](const std::string& shape) { return std::to_string(++unique) + " " + shape; };
    struct Road {
        const char* name;
        bool perShape; // driven once with each shape, else once with the record and the echo
        std::function<void(const std::string& shape)> drive;
        const char* mustSay = nullptr; // a piece that shows the road was the one driven
    };
    const std::vector<Road> roads = {
        {"insert patient answered 409 with the record", false,
         [&](const std::string&) {
             cloud.InjectFault("POST", "/Patient", CloudFault::Json(409, Echo(), 1));
             auto p = TheDistinctPatient();
             try {
                 api()->InsertPatientAsync(p);
             } catch (...) {
             }
         }},
        {"insert image refused", false,
         [&](const std::string&) {
             cloud.InjectFault("POST", "/Image/new", CloudFault::Json(500, Echo(), 1));
             EXPECT_ANY_THROW(api()->InsertImgAsync(*TheDistinctImage()));
         }},
        {"autosave file refused", false,
         [&](const std::string&) {
             cloud.InjectFault("POST", "/Image", CloudFault::Json(500, Echo(), 1));
             const auto img = TheDistinctImage();
             EXPECT_ANY_THROW(api()->AutoSaveImgFileAsync(*img, StorageFile(*img->HdImgUrl)));
         }},
        {"today's patients with a row that does not map", false,
         [&](const std::string&) {
             nlohmann::ordered_json bad{{"id", "not-a-guid"}, {"lastname", kLast}, {"firstname", kFirst},
                                        {"emrid", kEmr},      {"dob", kDob},      {"createdat", "2024-05-06T07:08:09.000+00:00"}};
             cloud.InjectFault("GET", "/Patient/today", CloudFault::Json(200, nlohmann::ordered_json::array({bad}), 1));
             EXPECT_TRUE(api()->LoadTodaysPatientsAsync().empty());
         }},
        {"delete patient not allowed", false,
         [&](const std::string&) {
             cloud.InjectFault("DELETE", "/Patient/{id}", CloudFault::Json(401, Echo(), 1));
             EXPECT_ANY_THROW(api()->DeletePatientAsync(TheDistinctPatient()));
         }},
        {"file-name extraction fails", true,
         [&](const std::string& shape) {
             std::string name = stem(shape);
             std::replace(name.begin(), name.end(), '_', ' ');
             const auto file = dataRoot.Path() / (std::to_string(++unique) + name + "_-extracted-_.jpg");
             std::ofstream(file) << "x";
             (void)TalWinRT::DataExtraction::ExtractByFileName(file);
         }},
        {"autosave finds no device", true,
         [&](const std::string& shape) {
             auto img = TheDistinctImage();
             img->DeviceId = Guid();
             EXPECT_FALSE(OffUi([&] { return store->AutoSave(img, shape).Succeeded(); }));
         }},
        {"upload sync meets a record it cannot read", true,
         [&](const std::string& shape) {
             const auto record = uploading / (fresh(stem(shape)) + ".SER");
             WriteFile(record, std::string("<Img><PatientLastName>") + kLast);
             OffUi([&] { store->SyncImgUploads(); });
             fs::remove(record); // the later roads' syncs would alert it again
         }},
        {"intake copy fails with the path in the storage exception", true,
         [&](const std::string& shape) {
             failStep.Arm("copy");
             Intake(fresh(shape));
         }},
        {"intake delete fails with the path in the storage exception", true,
         [&](const std::string& shape) {
             failStep.Arm("delete");
             Intake(fresh(shape));
         }},
        {"working path too long", true,
         [&](const std::string& shape) {
             const std::string name = fresh(shape);
             Intake(std::string(std::max<size_t>(0, 240 - std::min<size_t>(240, name.size())), 'Q') + name);
         }},
        {"import autosave refused by the cloud", true,
         [&](const std::string& shape) {
             cloud.InjectFault("POST", "/Patient", CloudFault::Json(500, Echo()));
             Intake(fresh(shape));
             cloud.ClearFaults();
         }},
        {"pass-through export fails with the path", true,
         [&](const std::string& shape) {
             App::aExportPassThrough = true;
             Intake(fresh(shape));
             App::aExportPassThrough = false;
         },
         "Export Pass-Through Error"},
        {"error in PreProcessWatchFolder", true,
         [&](const std::string& shape) {
             const std::string name = fresh(shape);
             failPath = inboxRoot / "cirrus" / name;
             failStep.Arm("status");
             Intake(name);
         },
         "Error in PreProcessWatchFolder"},
        {"error in ProcessWorkingFolder", true,
         [&](const std::string& shape) {
             const std::string name = fresh(shape);
             App::aLimitConcurrentUploads = true;
             failPath = dataRoot.Path() / "corlane-imaging" / "working" / name;
             failStep.Arm("arm working pass");
             Intake(name);
             App::aLimitConcurrentUploads = false;
         },
         "Error in ProcessWorkingFolder"},
        {"invalid DICOM file in a per-patient sub-folder", true,
         [&](const std::string& shape) {
             CaptureMgr::ResetCapturePipelineSlackAlerts();
             Intake(fs::path(fresh(stem(shape))) / "IMG0001.dcm", InvalidDicom());
         },
         "stage=dicom-invalid-deleted supportLog=written device=`Cirrus` extension=.dcm fileRef="},
    };
    int n = 0;
    for (const auto& road : roads) {
        for (const auto& shape : road.perShape ? kShapes : std::vector<std::string>{kFileName}) {
            SCOPED_TRACE(std::string(road.name) + " / " + shape);
            const size_t from = channels.server.RequestCount();
            road.drive(shape);
            failStep.Arm("");
            const auto sent = SentSince(from, ++n);
            // The road did report something: otherwise it was not driven.
            EXPECT_FALSE(sent.empty());
            if (road.mustSay) {
                EXPECT_TRUE(
                    std::any_of(sent.begin(), sent.end(),
                                [&](const std::string& b) { return b.find(road.mustSay) != std::string::npos; }))
                    << road.mustSay << "\n"
                    << ::testing::PrintToString(sent);
            }
            for (const auto& body : sent) {
                const std::string said = Folded(Content(body));
                for (const auto& id : kIdentifiers) {
                    EXPECT_EQ(said.find(id), std::string::npos) << id << " in " << body;
                }
            }
        }
    }
}

// The diagnostic alert names the device as the practice's device list does, from a file in
// the device's own folder or in a folder of the patient's inside it; never by a folder that
// is not in the list.
TEST_F(PatientDataStaysHome, TheDiagnosticAlertNamesTheDeviceByTheDeviceList) {
    int n = 0;
    for (const fs::path& file : {fs::path("IMG0001.dcm"), fs::path("Vance^Orla") / "IMG0001.dcm"}) {
        SCOPED_TRACE(file.string());
        CaptureMgr::ResetCapturePipelineSlackAlerts();
        const size_t from = channels.server.RequestCount();
        Intake(file, InvalidDicom());
        const auto sent = SentSince(from, ++n);
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& b) {
            return b.find("stage=dicom-invalid-deleted supportLog=written device=`Cirrus` extension=.dcm fileRef=") !=
                   std::string::npos;
        })) << ::testing::PrintToString(sent);
        for (const auto& body : sent) EXPECT_EQ(body.find("Vance"), std::string::npos) << body;
    }
}
