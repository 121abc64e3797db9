#pragma once

#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "platform/xaml/HeadlessDialogService.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace DashboardTest {

// A fresh data folder with the hub's real settings, index, journal and listener; only
// the capture pipeline is a stand-in.
class DashboardHubFixture : public HubTest::HubFixture {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        TalWinRT::DicomReceiver::ResetInstance();
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        TalWinRT::LocalDicomStorageCommitmentService::ResetInstance();
        Platform::Xaml::IDialogService::SetInstance(mDialogs);
        mPort = HubTest::FreeLoopbackPort();
        Platform::Storage::ApplicationData::LocalSettings().Insert(TalWinRT::DicomConfigService::DICOM_PORT_TOKEN,
                                                                   Platform::Storage::ApplicationDataContainer::Value(mPort));
        std::filesystem::create_directories(scratch.Path() / "inbox");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(
            TalWinRT::ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(scratch.Path() / "inbox"));
        TalWinRT::DicomReceiver::SetCapturePipeline(std::make_shared<HubTest::AcceptingCapture>());
    }
    void TearDown() override {
        TalWinRT::DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        TalWinRT::DicomReceiver::SetCapturePipeline(nullptr);
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        TalWinRT::LocalDicomStorageCommitmentService::ResetInstance();
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        HubFixture::TearDown();
    }

    TalWinRT::DicomReceiver::ListenerStatus StartListening() {
        const auto status = TalWinRT::DicomReceiver::Instance().Start();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        return status;
    }
    HubTest::CommandResult Store(const std::string& callingAe, const std::vector<std::filesystem::path>& files) {
        std::string cmd = "timeout -k 1 180 storescu -to 60 -ta 60 -td 60 -aet " + callingAe + " -aec STORESCP 127.0.0.1 " +
                          std::to_string(mPort);
        for (const auto& f : files) cmd += " '" + f.string() + "'";
        return HubTest::Run(cmd);
    }
    std::filesystem::path Fixture(const std::string& name, const HubTest::Instance& inst) {
        return HubTest::WriteDicom(scratch.Path() / name, inst);
    }
    // One support-log line in the writer's form.
    void AppendLogLine(const std::string& category, const std::string& message) {
        std::filesystem::create_directories(SupportLog().parent_path());
        std::ofstream(SupportLog(), std::ios::binary | std::ios::app)
            << "[2024-05-01T10:00:00.0000000+00:00] category=" << category << " message=" << message
            << " user=(none) tenant=(none) location=(none) tenantStatus=0 view=(none) connected=False\r\n";
    }

    int mPort = 0;
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> mDialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
};

} // namespace DashboardTest
