/*
 * Gives each image cache test a known state: fresh folders, forced connectivity, scripted dialogs
 * and recorders for errors, telemetry and alerts. Most of this is reached through static members
 * of App and other process-wide hooks, so SetUp installs it and TearDown takes it out again before
 * the fixture goes away. Tests then read what the code under test reported through the accessors,
 * which wait or lock where reports can come from other threads. A derived fixture that overrides
 * SetUp or TearDown has to call the version here too.
 */
#pragma once

#include "appcore/App.h"
#include "model/Img.h"
#include "model/RecordingErrorLogSink.h"
#include "model/Utils.h"
#include "platform/imaging/ImagingFixtures.h"
#include "platform/net/NetworkInformation.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ImageCacheTest {

namespace fs = std::filesystem;

// The image store's folders in a fresh data root, the packaged assets of the source tree,
// scripted dialogs, and what went to the error log, telemetry and alerts.
class ImageCacheFixture : public ::testing::Test {
protected:
    void SetUp() override {
        using TalWinRT::App;
        const fs::path root = dataRoot.Path() / "corlane-imaging";
        // The folders are created before App learns their paths, so code under test can write to
        // them at once.
        for (const char* name : {"imginbox", "unsaved", "uploading", "working"}) fs::create_directories(root / name);
        inbox = root / "imginbox";
        unsaved = root / "unsaved";
        uploading = root / "uploading";
        App::aImgInboxFolder = inbox;
        App::aUnsavedFolder = unsaved;
        App::aUploadingFolder = uploading;
        App::aWorkingFolder = root / "working";
        // The assets come straight from the source tree, not from a copy, so a test must not write
        // below this folder.
        App::aAppFolder = fs::path(TALVANE_SOURCE_DIR) / "resources";
        App::aDiagnosticsFolder = std::nullopt;
        App::aDebug = false;
        App::aAutoClearCacheEnabled = true;
        // Forces the online state, so results do not depend on the network of the machine that
        // runs the test.
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);

        dialogs = std::make_shared<Platform::Xaml::HeadlessDialogService>();
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        errors = std::make_shared<TalWinRT::RecordingErrorLogSink>();
        TalWinRT::Utils::SetErrorLogSink(errors);
        // Both taps capture the fixture itself, so they must be removed before it is destroyed.
        // They lock because a report may arrive on a thread other than the test's.
        App::SetTelemetryTap([this](const std::string& message, const std::exception*) {
            std::lock_guard lock(mTapMutex);
            telemetry.push_back(message);
        });
        App::SetAlertTap([this](const std::string& text, const std::string&) {
            std::lock_guard lock(mTapMutex);
            alerts.push_back(text);
        });
    }

    void TearDown() override {
        using TalWinRT::App;
        // Waiting comes first: reports still under way need the sink, and it is detached further
        // down.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        App::SetTelemetryTap({});
        App::SetAlertTap({});
        TalWinRT::Utils::SetErrorLogSink(nullptr);
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        Platform::Net::NetworkInformation::SetConnectivityOverride(std::nullopt);
        // The folders live in the temporary data root, which goes away with the fixture. Emptying
        // the settings keeps later code from using paths that no longer exist.
        for (auto* folder : {&App::aImgInboxFolder, &App::aUnsavedFolder, &App::aUploadingFolder, &App::aWorkingFolder,
                             &App::aAppFolder}) {
            *folder = std::nullopt;
        }
        App::aDebug = false;
        App::aAutoClearCacheEnabled = true;
    }

    void GoOffline() {
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::None);
    }

    static fs::path PlaceholderPath() { return fs::path(TALVANE_SOURCE_DIR) / "resources/Assets/PlaceholderImage.png"; }

    // Every entry of a folder, temporary files included, sorted.
    static std::vector<std::string> Entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The reports of one category, once every report started so far has arrived.
    std::vector<TalWinRT::ErrorLogEntry> Reports(const std::string& category) {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        std::vector<TalWinRT::ErrorLogEntry> out;
        for (auto& e : errors->Entries()) {
            if (e.Category == category) out.push_back(e);
        }
        return out;
    }

    // Returns a copy made under the lock, so the caller can walk through it while further messages
    // arrive.
    std::vector<std::string> Telemetry() {
        std::lock_guard lock(mTapMutex);
        return telemetry;
    }
    std::vector<std::string> Alerts() {
        std::lock_guard lock(mTapMutex);
        return alerts;
    }
    std::vector<std::string> DialogTitles() const {
        std::vector<std::string> titles;
        for (const auto& d : dialogs->Shown()) titles.push_back(d.Title);
        return titles;
    }

    TestKit::ScopedDataRoot dataRoot;
    // Separate from the data root, so input files made here do not show up in listings of the
    // inbox.
    TestKit::TempDir scratch;
    fs::path inbox, unsaved, uploading;
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs;
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> errors;

private:
    // Guards the two lists below, which are private so that tests can read them only through the
    // locking accessors.
    std::mutex mTapMutex;
    std::vector<std::string> telemetry;
    std::vector<std::string> alerts;
};

} // namespace ImageCacheTest
