#include "platform/storage/ApplicationData.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "appcore/App.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

using TalWinRT::App;
using Platform::Storage::ApplicationData;

namespace {

class CachedSettings : public ::testing::Test {
protected:
    void SetUp() override {
        App::aDiagnosticsFolder = std::nullopt;
        App::aCurrentView = std::nullopt;
        App::aLocationId = std::nullopt;
        App::SetTelemetryTap([this](const std::string& message, const std::exception* e) {
            telemetry.push_back(message + (e ? std::string(" / ") + e->what() : std::string()));
        });
    }
    void TearDown() override {
        App::SetTelemetryTap(nullptr);
        App::SetMaxCacheMbSetter(nullptr);
        App::aDiagnosticsFolder = std::nullopt;
    }
    Platform::Storage::ApplicationDataContainer& Settings() { return ApplicationData::LocalSettings(); }

    TestKit::ScopedDataRoot root;
    std::vector<std::string> telemetry;
};

} // namespace

TEST_F(CachedSettings, EachSwitchTurnsOnOnlyForTheExactTextTrueAndKeepsItsValueWhenAbsent) {
    const struct {
        const char* key;
        std::atomic<bool>& flag;
    } switches[] = {
        {"autoexport", App::aAutoExport},
        {"exportpass", App::aExportPassThrough},
        {"manualexport", App::aManualExport},
        {"smartgrid", App::aSmartGridOn},
        {"autosave", App::aAutoSave},
        {"exportxml", App::aExportXML},
        {"staticExport", App::aStaticExport},
        {"cacheenabled", App::aCacheEnabled},
        {"optoutsso", App::aOptOutSSO},
        {"autologin", App::aAutoLogin},
        {"saveunassigned", App::aSaveUnassigned},
        {"searchalllocations", App::aSearchAllLocations},
        {"autoclearcacheenabled", App::aAutoClearCacheEnabled},
        {"limituploads", App::aLimitConcurrentUploads},
        {"limitdicom", App::aLimitDicomTraffic},
        {"newestfirst", App::aProcessNewestFirst},
        {"localthumbnails", App::aCreateLocalThumbnails},
        {"retryuploads", App::aRetryUploads},
        {"autosavepipeslackalerts", App::aAutosavePipelineSlackAlertsEnabled},
    };
    for (const auto& s : switches) {
        SCOPED_TRACE(s.key);
        for (const bool before : {false, true}) {
            s.flag = before;
            App::LoadCachedSettings();
            EXPECT_EQ(s.flag.load(), before) << "absent key changed the switch";
        }
        const struct {
            Platform::Storage::ApplicationDataContainer::Value stored;
            bool on;
        } values[] = {{std::string("true"), true}, {std::string("True"), false}, {std::string("TRUE"), false},
                      {std::string(" true"), false}, {std::string("1"), false}, {std::string("false"), false},
                      {true, false}};
        for (const auto& v : values) {
            s.flag = !v.on;
            Settings().Insert(s.key, v.stored);
            App::LoadCachedSettings();
            EXPECT_EQ(s.flag.load(), v.on);
        }
        Settings().Remove(s.key);
    }
    // A switch of one key never moves another's: "staticexport" is not "staticExport".
    App::aStaticExport = false;
    Settings().Insert("staticexport", "true");
    App::LoadCachedSettings();
    EXPECT_FALSE(App::aStaticExport.load());
    EXPECT_TRUE(telemetry.empty());
}

TEST_F(CachedSettings, CurrentViewResolvesToKnownPagesAndLocationIsTakenAsIs) {
    App::RegisterViewType("TalWinRT.GalleryGridPage");
    App::aCurrentView = std::string("TalWinRT.SelectPatientPage");
    App::aLocationId = std::string("kept");
    App::LoadCachedSettings();
    EXPECT_EQ(App::aCurrentView.Get(), "TalWinRT.SelectPatientPage");
    EXPECT_EQ(App::aLocationId.Get(), "kept");

    Settings().Insert("currentview", "TalWinRT.GalleryGridPage");
    Settings().Insert("defaultlocationid", " 0f8fad5b-d9cb-469f-a165-70867728950e");
    App::LoadCachedSettings();
    EXPECT_EQ(App::aCurrentView.Get(), "TalWinRT.GalleryGridPage");
    EXPECT_EQ(App::aLocationId.Get(), " 0f8fad5b-d9cb-469f-a165-70867728950e");

    Settings().Insert("currentview", "TalWinRT.NoSuchPage");
    App::LoadCachedSettings();
    EXPECT_EQ(App::aCurrentView.Get(), std::nullopt);
}

TEST_F(CachedSettings, CacheLimitGoesToTheCacheManagerAndBadTextIsReported) {
    std::vector<uint64_t> limits;
    App::SetMaxCacheMbSetter([&](uint64_t mb) { limits.push_back(mb); });
    App::LoadCachedSettings();
    EXPECT_TRUE(limits.empty());

    for (const char* good : {"2048", "4294967295", "0"}) {
        Settings().Insert(App::kMaxCacheMbKey, good);
        App::LoadCachedSettings();
    }
    EXPECT_EQ(limits, (std::vector<uint64_t>{2048, 4294967295ull, 0}));
    EXPECT_TRUE(telemetry.empty());

    for (const char* bad : {"-5", "abc", "4294967296", "12.5", ""}) {
        SCOPED_TRACE(bad);
        telemetry.clear();
        Settings().Insert(App::kMaxCacheMbKey, bad);
        App::LoadCachedSettings();
        ASSERT_EQ(telemetry.size(), 1u);
        EXPECT_TRUE(telemetry[0].starts_with("Failed to load Max Cache Size from app cache / "));
    }
    EXPECT_EQ(limits.size(), 3u);

    telemetry.clear();
    App::SetMaxCacheMbSetter([](uint64_t) { throw std::runtime_error("cannot store"); });
    Settings().Insert(App::kMaxCacheMbKey, "100");
    App::LoadCachedSettings();
    EXPECT_EQ(telemetry, std::vector<std::string>{"Failed to load Max Cache Size from app cache / cannot store"});
}

TEST_F(CachedSettings, CorruptSettingsFileIsReportedToTheSupportLog) {
    App::RegisterPlatformDiagnostics();
    std::ofstream(root.Path() / "data" / ApplicationData::kLocalSettingsFileName) << "{ not json";
    App::aAutoSave = true;
    App::LoadCachedSettings();
    EXPECT_TRUE(App::aAutoSave.load());

    const std::string text = TestKit::ReadFile(root.Path() / "data" / "corlane-imaging" / "diagnostics" / "support.log");
    EXPECT_NE(text.find("category=LocalSettings message="), std::string::npos) << text;
}
