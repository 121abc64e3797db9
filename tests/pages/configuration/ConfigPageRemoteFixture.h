#pragma once

#include "pages/configuration/ConfigPageFixture.h"

#include "dicomhub/OrthancPeer.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "platform/storage/ApplicationData.h"

#include <mutex>
#include <tuple>

namespace ConfigPageTest {

// Stands in for the capture pipeline's import of a retained copy (it has not landed in the
// hub's reach); records the file name and the source label of every hand-in.
class RecordingAcceptance : public IRetainedDicomAcceptance {
public:
    void AcceptRetainedDicomIntoTalvaneAsync(const fs::path& file, const std::string& label) override {
        std::lock_guard lock(mMutex);
        if (!fs::exists(file)) throw std::runtime_error("no such file");
        mCalls.push_back(file.filename().string() + " " + label);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mMutex);
        return mCalls;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mCalls;
};

inline const std::string R = "1.2.826.0.1.3680043.10.79.";

// The configuration page with the hub's retained repository fresh for each test, and an
// Orthanc on free loopback ports as the remote PACS when a test starts one: study R1 of
// DOE^JANE with series R1.1 (two images) and R1.2 (one image), study R2 of ROE^RICK.
class ConfigPageRemoteFixture : public ConfigPageFixture {
protected:
    void SetUp() override {
        ConfigPageFixture::SetUp();
        App::aDicomStoreFolder = std::nullopt;
        App::aDicomStoreTempFolder = std::nullopt;
        LocalDicomIndexStore::ResetInstance();
        LocalDicomRepositoryService::ResetInstance();
        RemoteDicomQueryRetrieveService::SetRetainedDicomAcceptance(acceptance);
    }

    void TearDown() override {
        ConfigPageFixture::TearDown();
        orthanc.reset();
        RemoteDicomQueryRetrieveService::SetRetainedDicomAcceptance(nullptr);
        LocalDicomIndexStore::ResetInstance();
        LocalDicomRepositoryService::ResetInstance();
    }

    void StartOrthanc() {
        // Orthanc answers finds and gets only for the modalities it knows: the hub's own AE.
        orthanc = std::make_unique<HubTest::OrthancPeer>(
            scratch.Path() / "orthanc", "ORTHANC",
            std::map<std::string, HubTest::OrthancPeer::Modality>{{"hub", {"STORESCP", port}}});
        ASSERT_TRUE(orthanc->Running()) << orthanc->Log();
        std::string files;
        int n = 0;
        for (const auto& [study, series, sop, number] :
             std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
                 {R + "1", R + "1.1", R + "1.1.1", "1"},
                 {R + "1", R + "1.1", R + "1.1.2", "2"},
                 {R + "1", R + "1.2", R + "1.2.1", "3"},
                 {R + "2", R + "2.1", R + "2.1.1", "1"}}) {
            HubTest::Instance inst;
            inst.Study = study;
            inst.Series = series;
            inst.Sop = sop;
            inst.InstanceNumber = number;
            inst.PatientName = study == R + "1" ? "DOE^JANE" : "ROE^RICK";
            inst.PatientId = study == R + "1" ? "PAT-1" : "PAT-2";
            inst.StudyDate = study == R + "1" ? "20240301" : "20240415";
            files += " '" + HubTest::WriteDicom(scratch.Path() / ("i" + std::to_string(n++) + ".dcm"), inst).string() + "'";
        }
        ASSERT_TRUE(orthanc->Store(files));
        Entities::DicomRemoteApplicationEntity source;
        source.AETitle = "ORTHANC";
        source.Host = "127.0.0.1";
        source.Port = orthanc->DicomPort();
        source.AllowedServices = {"remote-query", "remote-retrieve"};
        source.PreferredQueryModels = {"study-root"};
        source.RetrieveAcceptPolicy = "manual";
        DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(source);
    }

    static fs::path IndexDb() {
        return Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "dicom-store" / "index" /
               "dicom-index.db";
    }
    // A statement through the sqlite3 shell on the retained index.
    static std::string Sql(const std::string& statement) {
        return HubTest::Run("sqlite3 '" + IndexDb().string() + "' \"" + statement + "\"").Output;
    }

    static void Type(const std::shared_ptr<Platform::Xaml::TextBox>& box, const std::string& text) {
        ASSERT_TRUE(box);
        box->Text(text);
    }

    // Presses a console button and waits for its command and what it started.
    void Press(ConfigPage& page, const std::shared_ptr<Platform::Xaml::Button>& button) {
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->IsEnabled());
        button->PerformClick();
        Settle(page);
    }

    static std::string Status(const ConfigPage& page) { return page.txtRemoteScuOperationStatus->Text(); }

    template <class Row>
    static std::vector<std::shared_ptr<Row>> Rows(const Platform::Xaml::ListView& list) {
        std::vector<std::shared_ptr<Row>> rows;
        for (size_t i = 0; i < list.ItemCount(); ++i) rows.push_back(list.ItemAt<std::shared_ptr<Row>>(i));
        return rows;
    }

    // The remote console on screen, scrolled to its query and retrieve half, grabbed to a PNG.
    void GrabConsole(ConfigPage& page, const std::string& name) {
        page.pivotConfigWorkspace->SelectedIndex(1);
        page.pivotDicomSupport->SelectedIndex(1);
        Settle(page);
        frame->UpdateLayout();
        if (page.scrollViewerDicomSupport) {
            page.scrollViewerDicomSupport->ChangeView(std::nullopt, page.scrollViewerDicomSupport->ScrollableHeight(),
                                                      std::nullopt);
        }
        Grab(name);
    }

    std::shared_ptr<RecordingAcceptance> acceptance = std::make_shared<RecordingAcceptance>();
    std::unique_ptr<HubTest::OrthancPeer> orthanc;
};

} // namespace ConfigPageTest
