/*
 * Lets tests of the cloud DICOM services run against in-process fakes while the app's process-wide
 * state looks signed in and online. SetUp points that state at the fakes and TearDown puts it
 * back, because the statics outlive the fixture object. In between, a test plants patients, recent
 * activity and images in the fake cloud, with file bytes in the blob store whose read addresses go
 * into the image records. It then calls the services through Bridge() or Discovery() and checks
 * their results, the recorded requests or the support log. The free functions run command line
 * tools and produce or read file bytes.
 */
#pragma once

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "dicomhub/services/CloudDicomQueryService.h"
#include "dicomhub/services/CloudDicomRetrieveMaterializationService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "fakes/FakeBlobStore.h"
#include "fakes/FakeCloud.h"
#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/net/NetworkInformation.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace CloudBridgeTest {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Output and exit status of a command line tool; arguments are temporary paths and fixed words.
// A tool that is not installed fails the test: a check that looks for "Error" in the output
// of dciodvfy would otherwise pass on the shell's "not found".
inline std::pair<int, std::string> RunTool(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run: " << command;
        return {-1, ""};
    }
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // The loop above has read to end of file before this wait, so the child cannot stay blocked on
    // a full pipe.
    const int status = ::pclose(pipe);
    // 126 and 127 are the shell's own codes for a command it cannot execute or cannot find. Other
    // non-zero exits add no failure here, so the caller has to judge them; the returned status is
    // the raw wait status and needs WEXITSTATUS to give the exit code.
    if (status == -1 || (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))) {
        ADD_FAILURE() << "the tool is missing or cannot run (dciodvfy comes with dicom3tools, dcmdump with DCMTK): "
                      << command << "\n" << out;
    }
    return {status, out};
}

// Encodes in memory, so the result is the content of a whole image file. 95 is Qt's quality
// setting, which keeps the loss small in formats such as jpeg.
inline std::string Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes.toStdString();
}

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives an empty string, not an error.
inline std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A signed-in session against the fake cloud, its files served by a fake blob store, the
// image inbox of a fresh data root, and cloud materialization switched on.
class CloudBridgeFixture : public ::testing::Test {
protected:
    using App = TalWinRT::App;

    void SetUp() override {
        const fs::path root = Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging";
        inbox = root / "imginbox";
        fs::create_directories(inbox);
        App::aImgInboxFolder = inbox;
        App::aDiagnosticsFolder = std::nullopt;
        App::aApiUrl = cloud.BaseUrl();
        // The fake cloud and the app get the same token text, so this line and the next have to
        // change together.
        cloud.SetAccessToken(std::string("bridge-token"));
        App::aApiToken = std::string("bridge-token");
        App::aAuth0User = TalWinRT::Auth0User{"id-token", Json{{"tenantid", "7"}}};
        App::aLocationId = cloud.DefaultLocationId();
        App::aTenantId = cloud.TenantId();
        TalWinRT::ApiService::Clear();
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        TalWinRT::DicomConfigService::ResetForTesting();
        // Has to follow ResetForTesting, which would otherwise act on the switch after it was set.
        TalWinRT::DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(true);
        TalWinRT::CloudDicomQueryService::ResetCachesForTesting();
    }

    void TearDown() override {
        // The fake store stops first, while the app state that refers to the fakes is still in
        // place; the statics are put back afterwards.
        store.Stop();
        TalWinRT::CloudDicomQueryService::ResetCachesForTesting();
        TalWinRT::DicomConfigService::ResetForTesting();
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        Platform::Net::NetworkInformation::SetConnectivityOverride(std::nullopt);
        TalWinRT::ApiService::Clear();
        App::aApiToken = std::nullopt;
        App::aApiUrl = std::string();
        App::aAuth0User = std::nullopt;
        App::aLocationId = std::nullopt;
        App::aTenantId = std::nullopt;
        App::aImgInboxFolder = std::nullopt;
        App::aDiagnosticsFolder = std::nullopt;
    }

    // The service is reached through its shared instance, not built per test, so state it keeps
    // can outlast one test.
    static TalWinRT::CloudDicomRetrieveMaterializationService& Bridge() {
        return *TalWinRT::CloudDicomRetrieveMaterializationService::Instance();
    }
    static TalWinRT::CloudDicomQueryService& Discovery() { return *TalWinRT::CloudDicomQueryService::Instance(); }

    // A cloud patient with full demographics (no hydration call needed).
    std::string AddPatient(const std::string& last, const std::string& first, const std::string& emr,
                           int64_t dob = 946684800000 /* 2000-01-01 */) {
        // The returned id is the one the fake cloud answers with. The JSON value converts to a
        // string here and throws if it is not one.
        return cloud.AddPatient(Json{{"lastname", last}, {"firstname", first}, {"emrid", emr}, {"dob", dob}, {"gender", true}})["id"];
    }
    // A recent-activity row of that patient.
    void AddRecent(const std::string& patientId, const std::string& last = "Recent") {
        // The first name is fixed to "R", whatever the patient record says, so a result named
        // "Adams^R" shows that its name came from this row. The capture time is one minute ago,
        // which keeps the row recent whenever the test runs.
        cloud.AddActivity(Json{{"patientid", patientId},
                               {"lastname", last},
                               {"firstname", "R"},
                               {"emrid", "EMR-" + patientId.substr(0, 4)},
                               {"dob", 946684800000},
                               {"gender", false},
                               {"capturedate", TalWinRT::DateTimeUtils::CurrentDateTimeMillis() - 60000}});
    }
    // A cloud image; fields are the cloud's capitalised keys.
    std::string AddImage(const std::string& patientId, const std::string& fileType, Json fields = Json::object()) {
        Json image{{"PatientId", patientId}, {"FileType", fileType}, {"CaptureDate", 1700000000000}, {"Eye", "OD"},
                   {"modalityname", "Fundus Photo"}};
        // The caller's fields are applied last, so they replace defaults such as CaptureDate or
        // modalityname and add new keys. No file address is set by default: an image has a source
        // only if the caller passes one.
        for (auto& [k, v] : fields.items()) image[k] = v;
        return cloud.AddImage(image)["Id"];
    }
    // A file in the blob store and its read address.
    std::string Serve(const std::string& name, const std::string& bytes) {
        store.PutBlob("/images/" + name, bytes);
        return store.ReadUrl("/images/" + name);
    }
    static Json Tag(const std::string& id, const Json& value) { return Json{{"tagid", id}, {"value", value}}; }
    void SetTags(const std::string& imageId, const std::string& study, const std::string& series, const std::string& sop,
                 std::optional<std::string> sopClass = std::nullopt) {
        // These are the standard DICOM tags for the study, series and SOP instance UIDs. The SOP
        // class is added only when given, so a test can also describe an image without one.
        Json tags = Json::array({Tag("(0020,000D)", study), Tag("(0020,000E)", series), Tag("(0008,0018)", sop)});
        if (sopClass) tags.push_back(Tag("(0008,0016)", *sopClass));
        cloud.SetDicomTags(imageId, tags);
    }

    // The messages of the support log of one category, in order.
    static std::vector<std::string> SupportLines(const std::string& category) {
        const fs::path file = Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "diagnostics" / "support.log";
        std::ifstream in(file);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            // The spaces around the key and value make this a whole-word match: "DicomQuery" does
            // not pick up a category that merely starts with it.
            if (line.find(" category=" + category + " ") == std::string::npos) continue;
            const auto at = line.find(" message=");
            const auto end = line.find(" user=");
            // 9 is the length of " message=". From " message=stage=x user=u" this takes "stage=x";
            // a line without both markers is skipped.
            if (at != std::string::npos && end != std::string::npos) out.push_back(line.substr(at + 9, end - at - 9));
        }
        return out;
    }
    static bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text) {
        for (const auto& l : lines) if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Declared first, so the data root exists before the fakes are built and is destroyed after
    // them.
    TestKit::ScopedDataRoot dataRoot;
    TestKit::FakeCloud cloud;
    TestKit::FakeBlobStore store;
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs = std::make_shared<Platform::Xaml::HeadlessDialogService>();
    fs::path inbox;
};

} // namespace CloudBridgeTest
