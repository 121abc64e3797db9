#include "shell/launch/StartupTaskService.h"

#include "appcore/App.h"
#include "platform/appmodel/StartupTask.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "shell/launch/LaunchLogs.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>
#include <future>

namespace {

using namespace TalWinRT;
using Platform::AppModel::StartupTask;
using Platform::AppModel::StartupTaskState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// XDG folders in a temporary root: ours under config/, the administrator's under system/.
class StartupTaskTest : public ::testing::Test {
protected:
    TestKit::ScopedDataRoot root;
    std::string oldDirs;
    bool hadDirs = false;

    void SetUp() override {
        if (const char* dirs = std::getenv("XDG_CONFIG_DIRS")) {
            hadDirs = true;
            oldDirs = dirs;
        }
        setenv("XDG_CONFIG_DIRS", ((root.Path() / "nothing").string() + ":" + (root.Path() / "system").string()).c_str(), 1);
        fs::create_directories(root.Path() / "logs");
        App::aDiagnosticsFolder = root.Path() / "logs";
        StartupTask::SetProgramForTesting(root.Path() / "bin" / "talvane");
    }
    void TearDown() override {
        StartupTask::SetProgramForTesting(std::nullopt);
        App::aDiagnosticsFolder = std::nullopt;
        if (hadDirs) {
            setenv("XDG_CONFIG_DIRS", oldDirs.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_DIRS");
        }
    }
    fs::path Ours() const { return root.Path() / "config" / "autostart" / "TalvaneStartupTask.desktop"; }
    fs::path Policy() const { return root.Path() / "system" / "autostart" / "TalvaneStartupTask.desktop"; }
    std::vector<std::string> SignIn() {
        return LaunchTest::Messages(root.Path() / "logs" / "auth-session.log", "StartupTaskService");
    }
    std::vector<std::string> Support() { return LaunchTest::Messages(root.Path() / "logs" / "support.log", "StartupTask"); }
    void Request(const std::optional<std::string>& source = std::string("App.RootFrame_Navigated")) {
        StartupTaskService::RequestEnableAfterSuccessfulLoginAsync(source);
    }
};

constexpr const char* kEntry = "[Desktop Entry]\nType=Application\nName=Talvane\nExec=talvane\n";

TEST_F(StartupTaskTest, TheStateFollowsTheAutostartEntries) {
    struct Case {
        const char* name;
        std::optional<std::string> ours;
        std::optional<std::string> policy;
        StartupTaskState expected;
    };
    const std::string hidden = std::string(kEntry) + "Hidden=true\n";
    const std::string gnomeOff = std::string(kEntry) + "X-GNOME-Autostart-enabled=false\n";
    const std::string otherGroupHidden = std::string(kEntry) + "[Desktop Action x]\nHidden=true\n";
    for (const Case& c : {Case{"no entry", {}, {}, StartupTaskState::Disabled},
                          Case{"ours", kEntry, {}, StartupTaskState::Enabled},
                          Case{"ours hidden", hidden, {}, StartupTaskState::DisabledByUser},
                          Case{"ours switched off", gnomeOff, {}, StartupTaskState::DisabledByUser},
                          Case{"hidden only in another group", otherGroupHidden, {}, StartupTaskState::Enabled},
                          Case{"the administrator's", {}, kEntry, StartupTaskState::EnabledByPolicy},
                          Case{"the administrator's hidden", {}, hidden, StartupTaskState::DisabledByPolicy},
                          Case{"ours over a hidden one of the administrator", kEntry, hidden, StartupTaskState::Enabled}}) {
        fs::remove(Ours());
        fs::remove(Policy());
        if (c.ours) Write(Ours(), *c.ours);
        if (c.policy) Write(Policy(), *c.policy);
        const auto task = StartupTask::GetAsync("TalvaneStartupTask");
        ASSERT_TRUE(task) << c.name;
        EXPECT_EQ(StartupTask::StateName(task->State()), StartupTask::StateName(c.expected)) << c.name;
    }
}

TEST_F(StartupTaskTest, TheFirstRequestEnablesOnceAndTheEntryValidates) {
    StartupTaskService::AppendCurrentStateAsync(std::string("App.OnLaunched"));
    Request();
    EXPECT_THAT(SignIn(),
                ElementsAre("Windows startup task state. source=App.OnLaunched taskId=TalvaneStartupTask state=Disabled "
                            "requestedOnce=False",
                            "Windows startup task state. source=App.RootFrame_Navigated taskId=TalvaneStartupTask "
                            "state=Disabled requestedOnce=False",
                            "Requested Windows startup enablement. source=App.RootFrame_Navigated priorState=Disabled "
                            "newState=Enabled"));
    EXPECT_EQ(App::mAppSettings().LookupString("startupTaskLastState"), "Enabled");
    ASSERT_TRUE(fs::exists(Ours()));
    const auto validate = std::system(("desktop-file-validate '" + Ours().string() + "' > /dev/null").c_str());
    EXPECT_EQ(validate, 0) << Read(Ours());

    // The user removes the entry again: the request is not repeated.
    fs::remove(Ours());
    Request(std::string("  "));
    EXPECT_THAT(Support(), ElementsAre("Startup task enablement was already requested once. source=n/a "
                                       "taskId=TalvaneStartupTask state=Disabled"));
    EXPECT_FALSE(fs::exists(Ours()));
}

TEST_F(StartupTaskTest, SwitchedOffOrEnabledEntriesAreLeftAsTheyAre) {
    Write(Ours(), std::string(kEntry) + "Hidden=true\n");
    Request();
    Request();
    EXPECT_THAT(Support(), ElementsAre("Startup task not requested because Windows reports DisabledByUser. "
                                       "source=App.RootFrame_Navigated taskId=TalvaneStartupTask",
                                       "Startup task not requested because Windows reports DisabledByUser. "
                                       "source=App.RootFrame_Navigated taskId=TalvaneStartupTask"));
    EXPECT_EQ(Read(Ours()), std::string(kEntry) + "Hidden=true\n");

    Write(Ours(), kEntry);
    Request();
    EXPECT_EQ(Support().back(), "Startup task already enabled. source=App.RootFrame_Navigated taskId=TalvaneStartupTask "
                                "state=Enabled");
    EXPECT_FALSE(App::mAppSettings().ContainsKey("startupTaskEnablementRequested"));
}

TEST_F(StartupTaskTest, AFailedRequestIsLoggedAndNotRepeated) {
    Write(root.Path() / "config" / "autostart", "not a folder");
    Request();
    EXPECT_EQ(SignIn().back(), "Failed to request Windows startup enablement. source=App.RootFrame_Navigated");
    EXPECT_EQ(App::mAppSettings().LookupBool("startupTaskEnablementRequested"), true);
    Request();
    EXPECT_THAT(Support(), ElementsAre("Startup task enablement was already requested once. "
                                       "source=App.RootFrame_Navigated taskId=TalvaneStartupTask state=Disabled"));
}

TEST_F(StartupTaskTest, OnlyAStoredTrueCountsAsRequested) {
    App::mAppSettings().Insert("startupTaskEnablementRequested", "yes");
    StartupTaskService::AppendCurrentStateAsync(std::nullopt);
    EXPECT_EQ(SignIn().back(), "Windows startup task state. source=n/a taskId=TalvaneStartupTask state=Disabled "
                               "requestedOnce=False");
    Request();
    EXPECT_TRUE(fs::exists(Ours()));
    App::mAppSettings().Insert("startupTaskEnablementRequested", "TRUE");
    StartupTaskService::AppendCurrentStateAsync(std::string("App.OnResuming"));
    EXPECT_EQ(SignIn().back(), "Windows startup task state. source=App.OnResuming taskId=TalvaneStartupTask "
                               "state=Enabled requestedOnce=True");
}

TEST_F(StartupTaskTest, OverlappingRequestsAskOnce) {
    std::vector<std::future<void>> requests;
    for (int i = 0; i < 6; ++i) requests.push_back(std::async(std::launch::async, [this] { Request(); }));
    for (auto& r : requests) r.get();
    int asked = 0;
    for (const auto& line : SignIn()) asked += line.rfind("Requested Windows startup enablement.", 0) == 0;
    EXPECT_EQ(asked, 1);
}

TEST(StartupTaskEntry, TheExecLineQuotesTheProgramByTheDesktopEntryRules) {
    EXPECT_EQ(StartupTask::QuoteExecArgument("/opt/talvane/bin/talvane"), "\"/opt/talvane/bin/talvane\"");
    EXPECT_EQ(StartupTask::QuoteExecArgument("/opt/My Apps/a\"b$c`d\\e%f"),
              "\"/opt/My Apps/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"");
    EXPECT_THROW(StartupTask::QuoteExecArgument("/opt/a\nb"), std::invalid_argument);

    TestKit::TempDir dir("talvane-entry");
    const auto entry = dir.Path() / "TalvaneStartupTask.desktop";
    Write(entry, StartupTask::EntryText("/opt/My Apps/a\"b$c`d\\e%f", "Talvane"));
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0) << Read(entry);
}

} // namespace
