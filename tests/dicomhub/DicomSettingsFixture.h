/*
 * Gives settings tests a clean process-wide state and direct access to the files behind it. SetUp
 * and TearDown reset the diagnostics folder, the config service, the error-log sink and the dialog
 * service, since those outlive a single test. The helpers go to the disk themselves, so a test can
 * plant a key's file or check what was written without passing through the service.
 */
#pragma once

#include "dicomhub/settings/DicomConfigService.h"
#include "model/Utils.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "platform/storage/ApplicationData.h"
#include "appcore/App.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace DicomHubTests {

using TalWinRT::DicomConfigService;
using Entity = TalWinRT::Entities::DicomRemoteApplicationEntity;
using Rule = TalWinRT::Entities::DicomAutomationRule;
using Profile = TalWinRT::Entities::DicomAutomationProfile;
using Preset = TalWinRT::Entities::DicomMwlPreset;

// Every test gets its own local data folder, settings container and a record that is
// created afresh on first use; the load-failure reports are captured.
class DicomSettingsTest : public ::testing::Test {
protected:
    // The members are constructed before this runs, so the data root is already in place when the
    // service is reset. A derived fixture that overrides it must call it too.
    void SetUp() override {
        TalWinRT::App::aDiagnosticsFolder = std::nullopt;
        DicomConfigService::ResetForTesting();
        TalWinRT::Utils::SetErrorLogSink(errorLog);
        Platform::Xaml::IDialogService::SetInstance(dialogs);
    }
    // Runs while the members still exist: the sink and dialogs are detached before the fixture
    // lets go of them, and the next test does not meet them.
    void TearDown() override {
        DicomConfigService::ResetForTesting();
        TalWinRT::Utils::SetErrorLogSink(nullptr);
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        TalWinRT::App::aDiagnosticsFolder = std::nullopt;
    }

    std::filesystem::path DataRoot() const { return Platform::Storage::ApplicationData::LocalFolderPath(); }
    std::filesystem::path KeyFile(const std::string& key) const { return DataRoot() / "dicom-settings" / (key + ".json"); }
    Platform::Storage::ApplicationDataContainer& Container() { return Platform::Storage::ApplicationData::LocalSettings(); }

    // Replaces the whole file with the exact bytes given, so malformed JSON can be planted as
    // well. The stream closes on return, which flushes the text.
    void WriteKeyFile(const std::string& key, const std::string& text) const {
        std::filesystem::create_directories(KeyFile(key).parent_path());
        std::ofstream out(KeyFile(key), std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Keeps a missing file (nullopt) apart from an empty one (an empty string).
    std::optional<std::string> ReadKeyFile(const std::string& key) const {
        if (!std::filesystem::exists(KeyFile(key))) {
            return std::nullopt;
        }
        std::ifstream in(KeyFile(key), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A log that was not created reads as an empty string, so a check that a message is absent
    // also passes without a log.
    std::string SupportLog() const {
        std::ifstream in(DataRoot() / "corlane-imaging" / "diagnostics" / "support.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static Entity Ae(const std::string& title, const std::string& host = "127.0.0.1", int32_t port = 104) {
        Entity e;
        e.AETitle = title;
        e.Host = host;
        e.Port = port;
        return e;
    }

    // Declared first and so destroyed last, after the sink and dialogs below.
    TestKit::ScopedDataRoot dataRoot;
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> errorLog = std::make_shared<TalWinRT::RecordingErrorLogSink>();
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
};

} // namespace DicomHubTests
