/*
 * Runs the application shell through launch, activation, resume, navigation and failure without a
 * real user session, and checks the folders, databases, log lines and service starts that result.
 * The fixture resets the process-wide App fields and singletons, then makes a window and a shell
 * on it; tests drive the shell's tasks through the virtual runtime and let the thread pool finish
 * before reading results. Log entries have the form "source|message", and many checks rest on
 * their text and order. A derived fixture adds a fake identity provider and real token expiry for
 * the silent renewal on resume. Since so much state is shared, what SetUp installs has to be
 * undone in TearDown.
 */
#include "shell/launch/AppShell.h"

#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "cloud/api/ApiService.h"
#include "cloud/api/MobileServiceClient.h"
#include "cloud/auth/AuthenticationService.h"
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/services/LocalDicomModalityWorklistStore.h"
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "dicomhub/services/LocalDicomStorageCommitmentStore.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/appmodel/StartupTask.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "platform/xaml/XamlTestKit.h"
#include "fakes/FakeIdentityProvider.h"
#include "platform/security/FileCredentialStore.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/security/PasswordVault.h"
#include "platform/security/Sha256.h"
#include "shell/GlobalHandlers.h"
#include "shell/ShellStatus.h"
#include "shell/SuspensionManager.h"
#include "shell/launch/ClientRuntimeCoordinator.h"
#include "shell/launch/LaunchLogs.h"
#include "storage/DataStoreHooks.h"
#include "storage/StorageMgr.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <fstream>

namespace {

using namespace TalWinRT;
using Platform::AppModel::ApplicationExecutionState;
using Platform::Xaml::Frame;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// An empty page registered under the names of the login and patient pages, so navigation works
// without their layouts.
class StubPage : public Platform::Xaml::Page {};

// Answers the expiry question from a flag and ignores the token, so a test can end a session
// without touching the stored tokens. The flag is atomic so that it can be read on another thread
// while the test changes it.
class ScriptedTokens : public ITokenValidator {
public:
    std::atomic<bool> expired{false};
    bool HasExpired(const std::string&) override { return expired.load(); }
};

// A window, a manual UI dispatcher and a fresh data folder with fresh hub singletons.
class AppShellTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the Qt application, declared first, outlasts the
    // window and the shell.
    XamlTest::QtApp qt;
    TestKit::VirtualRuntime rt;
    TestKit::ScopedDataRoot root;
    std::shared_ptr<ScriptedTokens> tokens = std::make_shared<ScriptedTokens>();
    // The recorded service starts in the order they happened. Entries are appended under
    // callsLock, as the coordinator may make its calls away from the test's thread.
    std::vector<std::string> coordinatorCalls;
    std::mutex callsLock;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::unique_ptr<AppShell> shell;

    void SetUp() override {
        // A launch fills these process-wide paths. Clearing them lets a test tell from an empty
        // field that a launch stopped before the folder step, and keeps paths of an earlier test's
        // folder out of this one.
        for (auto* folder : {&App::aUnsavedFolder, &App::aUploadingFolder, &App::aImgInboxFolder, &App::aWorkingFolder,
                             &App::aDicomStoreFolder, &App::aDicomStoreInstancesFolder, &App::aDicomStoreIndexFolder,
                             &App::aDicomStoreQuarantineFolder, &App::aDicomStoreTempFolder}) {
            *folder = std::nullopt;
        }
        Frame::RegisterPageType<StubPage>(PageTypes::LoginPage);
        Frame::RegisterPageType<StubPage>(PageTypes::SelectPatientPage);
        SuspensionManager::ResetForTesting();
        App::aDiagnosticsFolder = std::nullopt;
        // The startup replay runs once per process, guarded by this counter. Without the reset,
        // the first launch of a later test would skip the scan that several tests count.
        App::aStorageCommitmentStartupReplayStarted = 0;
        // The stores and services are singletons. Resetting them makes the launch open its
        // databases under this test's own data folder.
        LocalDicomIndexStore::ResetInstance();
        LocalDicomRepositoryService::ResetInstance();
        LocalDicomStorageCommitmentStore::ResetInstance();
        LocalDicomStorageCommitmentService::ResetInstance();
        LocalDicomModalityWorklistStore::ResetInstance();
        LocalDicomModalityWorklistService::ResetInstance();
        StorageMgr::InstallFreshInstance();
        DataStoreHooks::RegisterTokenValidator(tokens);
        Platform::AppModel::StartupTask::SetProgramForTesting(root.Path() / "talvane");
        window = std::make_unique<Platform::Xaml::Window>();
        // The shell keeps working on the window it is given, so the window is made first here and
        // released last in TearDown.
        shell = std::make_unique<AppShell>(*window);
    }
    void TearDown() override {
        // Background work may still use the shell or the singletons, so the pool has to run dry
        // before anything is taken down.
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        shell.reset();
        window.reset();
        SignOut();
        // The recorded services capture this fixture. Dropping them here keeps the coordinator
        // from calling into a fixture that no longer exists.
        ClientRuntimeCoordinator::SetServicesForTesting(std::nullopt);
        Platform::AppModel::StartupTask::SetProgramForTesting(std::nullopt);
        SuspensionManager::ResetForTesting();
        DataStoreHooks::RegisterTokenValidator(nullptr);
        App::aStorageCommitmentStartupReplayStarted = 0;
        App::aDiagnosticsFolder = std::nullopt;
    }

    fs::path Tree() const { return root.Path() / "data" / "corlane-imaging"; }
    fs::path SupportLog() const { return Tree() / "diagnostics" / "support.log"; }
    fs::path SignInLog() const { return Tree() / "diagnostics" / "auth-session.log"; }
    // Reads the log again on every call, so a list fetched before an action can be compared with
    // one fetched after it.
    std::vector<std::string> Support() { return LaunchTest::Entries(SupportLog()); }
    std::vector<std::string> SignIns() { return LaunchTest::Entries(SignInLog()); }

    // Drives OnLaunched to its end and then waits for the pool, so that log lines written in the
    // background are there when the test looks. Tests that expect the launch to fail or to end the
    // application call OnLaunched directly.
    void Launch(ApplicationExecutionState previous = ApplicationExecutionState::NotRunning) {
        rt.RunToCompletion(shell->OnLaunched({previous, "from-test"}));
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
    }
    // UI work can start pool work and pool work can post back to the UI, so draining each once is
    // not enough. The two are drained in turn five times; a chain with more hops than that would
    // need more rounds.
    void Settle() {
        for (int i = 0; i < 5; ++i) {
            rt.RunUntilIdle();
            Platform::Runtime::ThreadPool::Default()->WaitIdle();
        }
    }
    // Sets all three parts of a session: the API token, the mobile service user and the identity
    // user. The tokens are plain words that pass as valid because ScriptedTokens answers for them.
    void SignIn() {
        App::aApiToken = std::string("api-token");
        App::aMobileServiceUser = MobileServiceUser{"user-1", "mobile-token"};
        App::aAuth0User = Auth0User{"id-token", {}};
        tokens->expired = false;
    }
    void SignOut() {
        App::aApiToken = std::nullopt;
        App::aMobileServiceUser = std::nullopt;
        App::aAuth0User = std::nullopt;
    }
    // The coordinator's services as records, so that no real watcher or listener starts.
    void RecordServices() {
        // Each query reports that its service is not running yet, so the coordinator has a reason
        // to start all three. The start functions note the call and do nothing else.
        ClientRuntimeCoordinator::Services s;
        auto record = [this](const std::string& call) {
            std::lock_guard lock(callsLock);
            coordinatorCalls.push_back(call);
        };
        s.IsWatchingFolder = [] { return false; };
        s.StartWatchingFolder = [record] { record("watch"); };
        s.ListenerStatus = [] { return std::optional<DicomReceiver::ListenerStatus>(); };
        s.StartListener = [record] {
            record("listen");
            return DicomReceiver::ListenerStatus{DicomReceiver::ListenerState::Running};
        };
        s.IsPollSchedulerRunning = [] { return false; };
        s.StartPollScheduler = [record](const std::string& source) { record("schedule " + source); };
        s.EnsureFreshWorklist = [](const std::string&) { return LocalDicomModalityWorklistSyncResult{false, true}; };
        ClientRuntimeCoordinator::SetServicesForTesting(s);
    }
    // Hands out a copy made under the lock, so the matchers never walk a list that is being
    // extended.
    std::vector<std::string> CoordinatorCalls() {
        std::lock_guard lock(callsLock);
        return coordinatorCalls;
    }
    static int Count(const std::vector<std::string>& lines, const std::string& prefix) {
        // rfind with position 0 can match at the very start and nowhere else, which makes this a
        // prefix test that does not search the rest of the line.
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Asks the sqlite3 command-line tool instead of the store classes, so the check does not
    // depend on the code under test. Empty output means that no table was created.
    std::string Tables(const fs::path& db) {
        return HubTest::Run("sqlite3 '" + db.string() + "' .tables").Output;
    }
};

TEST_F(AppShellTest, AFirstLaunchBuildsTheTreeShowsTheLoginPageAndOpensTheThreeStores) {
    Launch();
    for (const char* folder : {"imginbox", "working", "unsaved", "uploading", "diagnostics", "dicom-store",
                               "dicom-store/instances", "dicom-store/index", "dicom-store/quarantine",
                               "dicom-store/temp"}) {
        EXPECT_TRUE(fs::is_directory(Tree() / folder)) << folder;
    }
    EXPECT_EQ(App::aDicomStoreIndexFolder.Get(), Tree() / "dicom-store" / "index");
    ASSERT_TRUE(App::aAppFolder.Get());
    EXPECT_TRUE(fs::exists(*App::aAppFolder.Get() / "Assets" / "PlaceholderImage.png"));

    const auto frame = shell->RootFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->CurrentSourcePageType(), PageTypes::LoginPage);
    EXPECT_TRUE(shell->ExtendedExecution());
    for (const char* db : {"dicom-index.db", "dicom-storage-commitment.db", "dicom-mwl-cache.db"}) {
        EXPECT_FALSE(Tables(Tree() / "dicom-store" / "index" / db).empty()) << db;
    }
    EXPECT_EQ(App::version.Get(), "0.1.0.0");
    EXPECT_FALSE(App::isBetaVersion.load());
    // Exactly one entry is allowed: the launch reports the startup task's state but does not ask
    // to enable it, because nobody is signed in. For the same reason no ClientRuntime line may
    // appear.
    EXPECT_THAT(SignIns(), ElementsAre("StartupTaskService|Windows startup task state. source=App.OnLaunched "
                                       "taskId=TalvaneStartupTask state=Disabled requestedOnce=False"));
    EXPECT_EQ(Count(Support(), "DicomStorageCommitment|stage=startup-replay-scan"), 1);
    EXPECT_EQ(Count(Support(), "ClientRuntime|"), 0);

    // A second activation (a second start handed over): the same frame and page, no second
    // replay.
    Launch(ApplicationExecutionState::Running);
    EXPECT_EQ(shell->RootFrame(), frame);
    EXPECT_EQ(shell->FramesCreated(), 1);
    // An unchanged frame alone would not rule out a second navigation to the login page; that
    // would have left an entry on the back stack.
    EXPECT_EQ(frame->BackStackDepth(), 0u);
    EXPECT_EQ(Count(Support(), "DicomStorageCommitment|stage=startup-replay-scan"), 1);
}

TEST_F(AppShellTest, AnUnwritableDataFolderStopsTheLaunchAtTheFolderStepWithTheLoginPageShown) {
    std::ofstream(root.Path() / "blocked") << "a file where the data folder should be";
    // A regular file cannot hold a folder, so creating the tree fails here for any user. Removing
    // write permission would not stop a test run as root.
    setenv("TALVANE_DATA_DIR", (root.Path() / "blocked" / "data").c_str(), 1);
    // The error leaves OnLaunched and reaches the caller. The login page was put up before the
    // folder step, so the frame checked below exists although the launch failed.
    EXPECT_THROW(rt.RunToCompletion(shell->OnLaunched({})), std::filesystem::filesystem_error);
    setenv("TALVANE_DATA_DIR", (root.Path() / "data").c_str(), 1);
    ASSERT_TRUE(shell->RootFrame());
    EXPECT_EQ(shell->RootFrame()->CurrentSourcePageType(), PageTypes::LoginPage);
    EXPECT_FALSE(App::aDicomStoreIndexFolder.Get());
}

// The first page cannot be made: the window is there, the person reads why and where the
// support log is, and the application is asked to end (main then frees the lock).
class LoginPageMissingLayout : public Platform::Xaml::Page {
public:
    // Throws while the frame is making the page. The text has to turn up in the message shown to
    // the person.
    LoginPageMissingLayout() { throw std::runtime_error("The layout layouts/LoginPage.xml is missing."); }
};
class LoginPageReadingSettings : public Platform::Xaml::Page {
public:
    // Touches the settings as the page is made, so an unreadable settings path fails inside the
    // constructor.
    LoginPageReadingSettings() { Platform::Storage::ApplicationData::LocalSettings().LookupString("lastusername"); }
};

TEST_F(AppShellTest, AFirstPageThatCannotBeMadeIsShownInAMessageAndEndsTheApplication) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a missing layout", [] { Frame::RegisterPageType<LoginPageMissingLayout>(PageTypes::LoginPage); },
         "The layout layouts/LoginPage.xml is missing."},
        {"an unreadable settings path",
         [this] {
             // A folder where the settings file belongs cannot be read as the settings.
             fs::create_directories(root.Path() / "data" / "local-settings.json" / "inside");
             Frame::RegisterPageType<LoginPageReadingSettings>(PageTypes::LoginPage);
         },
         "local-settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each row a new window and shell. The framework's own SetUp came before the loop
        // and its TearDown follows it, so the calls stay paired. The data folder is a member and
        // is not renewed by this.
        TearDown();
        SetUp();
        // The data folder is shared by both rows, so the first row's line has to go; otherwise the
        // count of 1 checked below would be 2 in the second row.
        fs::remove(SupportLog());
        c.breakIt();
        auto dialogs = std::make_shared<Platform::Xaml::HeadlessDialogService>();
        // The message needs an answer from somebody. One scripted press of Enter dismisses it, so
        // the launch can run on to its end.
        dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        std::vector<int> ends;
        // Records the exit status instead of ending the process that runs the tests. The list must
        // come out as a single 1: one request to end, with a failure status.
        shell->SetEndApplication([&](int status) { ends.push_back(status); });

        rt.RunToCompletion(shell->OnLaunched({}));
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        // Page types are registered by name for the whole process, so the failing page is replaced
        // at once, and the folder that blocks the settings file is removed before the next row.
        Frame::RegisterPageType<StubPage>(PageTypes::LoginPage);
        fs::remove_all(root.Path() / "data" / "local-settings.json");

        EXPECT_TRUE(window->Widget()->isVisible()) << "the window is shown before the page";
        EXPECT_EQ(ends, std::vector<int>{1});
        const auto shown = dialogs->Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].Content.find(c.reason), std::string::npos) << shown[0].Content;
        EXPECT_NE(shown[0].Content.find((Tree() / "diagnostics" / "support.log").string()), std::string::npos)
            << shown[0].Content;
        EXPECT_EQ(Count(Support(), "App.OnLaunched|The first page could not be shown; the application ends."), 1);
        EXPECT_FALSE(App::aDicomStoreIndexFolder.Get()) << "nothing after the page runs";
        window->Widget()->hide();
    }
}

// The tree holds patients' data: the owner's alone, made so under a wide umask, and an
// existing tree that others can enter is closed at start with one line saying so.
TEST_F(AppShellTest, TheDataFolderTreeIsTheOwnersAloneAndAnOpenOneIsClosedWithOneLine) {
    // The umask belongs to the process, so it is remembered and put back. Under 022 a folder made
    // with default permissions would get mode 0755, so the launch has to narrow the tree itself.
    const mode_t before = ::umask(022);
    // Lists the folders whose mode is anything but 0700, so a failure names the culprits. The
    // empty name stands for the tree's own root.
    const auto modes = [this] {
        std::vector<std::string> open;
        for (const char* folder : {"", "imginbox", "working", "unsaved", "uploading", "diagnostics", "dicom-store",
                                   "dicom-store/instances", "dicom-store/index", "dicom-store/quarantine",
                                   "dicom-store/temp"}) {
            if ((fs::status(Tree() / folder).permissions() & fs::perms::all) != fs::perms::owner_all) open.push_back(folder);
        }
        return open;
    };
    // The data folder as the single-instance lock leaves it before the launch.
    fs::permissions(Tree().parent_path(), fs::perms::owner_all);
    Launch();
    EXPECT_THAT(modes(), IsEmpty());
    // A tree that was created closed needs no tightening, and no line may claim otherwise.
    EXPECT_EQ(Count(Support(), "App.OnLaunched|stage=data-folder-tightened"), 0);

    // A tree that an earlier version (or a copy) left open.
    fs::permissions(Tree(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Gives this folder mode 0707, which makes it the second open folder beside the root.
    fs::permissions(Tree() / "unsaved", fs::perms::owner_all | fs::perms::others_all);
    // A later activation checks the tree as well, so an opened folder is closed without a restart
    // of the process.
    Launch(ApplicationExecutionState::Running);
    ::umask(before);
    EXPECT_THAT(modes(), IsEmpty());
    const auto lines = Support();
    ASSERT_EQ(Count(lines, "App.OnLaunched|stage=data-folder-tightened"), 1);
    for (const auto& line : lines) {
        if (line.rfind("App.OnLaunched|stage=data-folder-tightened", 0) != 0) continue;
        // 0755 is the mode the root was given above: 0700 for the owner plus 0050 for the group
        // and 0005 for others. The count of two covers the root and "unsaved", reported together
        // in one line.
        EXPECT_NE(line.find("mode 0755"), std::string::npos) << line;
        EXPECT_NE(line.find("2 folder(s)"), std::string::npos) << line;
    }
}

TEST_F(AppShellTest, VersionAndBetaFlagFollowThePackage) {
    struct Case {
        Platform::AppModel::PackageVersion version;
        const char* displayName;
        const char* text;
        bool beta;
    };
    for (const Case& c : {Case{{3, 12, 0, 0}, "Talvane Beta", "3.12.0.0", true},
                          Case{{0, 1, 0, 7}, "Talvane", "0.1.0.7", false},
                          Case{{1, 0, 0, 0}, "talvane beta", "1.0.0.0", false},
                          Case{{1, 0, 0, 0}, "Talvane Beta ", "1.0.0.0", false}}) {
        EXPECT_EQ(AppShell::VersionText(c.version), c.text);
        EXPECT_EQ(AppShell::IsBetaDisplayName(c.displayName), c.beta) << c.displayName;
    }
}

TEST_F(AppShellTest, ABrokenIndexIsLoggedOnceAndTheRestOfTheLaunchGoesOn) {
    fs::create_directories(Tree() / "dicom-store" / "index");
    // A run of 4096 'x' bytes lacks the header SQLite expects, so the file is there but cannot be
    // used as a database. It has to be in place before the launch opens the index.
    std::ofstream(Tree() / "dicom-store" / "index" / "dicom-index.db") << std::string(4096, 'x');
    Launch();
    const auto lines = Support();
    EXPECT_THAT(LaunchTest::Messages(SupportLog(), "LocalDicomIndex"),
                ElementsAre("Failed to initialize local DICOM index during app startup."));
    // The other two stores have files of their own and must come up although the index did not.
    // The replay scan has to run as well.
    EXPECT_FALSE(Tables(Tree() / "dicom-store" / "index" / "dicom-storage-commitment.db").empty());
    EXPECT_FALSE(Tables(Tree() / "dicom-store" / "index" / "dicom-mwl-cache.db").empty());
    EXPECT_EQ(Count(lines, "DicomStorageCommitment|stage=startup-replay-scan"), 1);
}

TEST_F(AppShellTest, AnInterruptedRegistrationIsRepairedBeforeTheReplay) {
    // A registration whose filing failed, as a crash leaves it: the row is committed and the
    // retained copy still waits in staging.
    HubTest::Instance inst;
    TestKit::TempDir scratch("talvane-launch-src");
    const auto file = HubTest::WriteDicom(scratch.Path() / "a.dcm", inst);
    fs::path blocker;
    // The hook is called with the name of the point reached. At "indexed" the row is already
    // committed, so a failure from here on leaves the index and the files out of step.
    LocalDicomRepositoryService::SetFaultPointForTesting([&](const char* at) {
        if (std::string(at) != "indexed") return;
        const auto staged = LocalDicomRepositoryService::StagingFolderPath();
        for (const auto& entry : fs::recursive_directory_iterator(staged)) {
            if (!entry.is_regular_file()) continue;
            // Works out where the file is about to be filed: the bucket comes from the SHA-256 of
            // the staged content and the name from the instance's SOP id. The path has to match
            // the repository's own, or nothing would be blocked.
            blocker = Tree() / "dicom-store" / "instances" /
                      LocalDicomRepositoryService::InstanceBucketRelativePath(
                          Platform::Security::Sha256::HashFileHex(entry.path())) /
                      (inst.Sop + ".dcm");
            // A folder that is not empty now sits where the file should go, so the file cannot be
            // moved there.
            fs::create_directories(blocker / "occupied");
        }
    });
    EXPECT_FALSE(LocalDicomRepositoryService::Instance()
                     ->TryRegisterCachedDicomDetailedAsync(file, std::string("w.dcm"), Platform::Runtime::Guid::Empty(),
                                                           std::string("dicom-c-store"))
                     .Succeeded);
    // The hook refers to locals of this test and would block the repair too, so it is removed
    // before the launch.
    LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
    // With the obstacle gone the repair can succeed. Resetting the two instances then stands for a
    // new process that knows nothing but what is on disk.
    fs::remove_all(blocker);
    LocalDicomIndexStore::ResetInstance();
    LocalDicomRepositoryService::ResetInstance();

    Launch();
    const auto row = LocalDicomIndexStore::Instance()->TryGetInstanceAsync(inst.Sop);
    ASSERT_TRUE(row);
    EXPECT_TRUE(fs::is_regular_file(row->FilePath));
    const auto lines = Support();
    const auto repaired = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("outcome=interrupted-registration-completed") != std::string::npos;
    });
    const auto scan = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("stage=startup-replay-scan") != std::string::npos;
    });
    ASSERT_NE(repaired, lines.end());
    ASSERT_NE(scan, lines.end());
    // Both iterators point into the same list, so their order is the order in the log. The replay
    // must not look at the index before the interrupted registration is complete.
    EXPECT_LT(repaired, scan);
}

TEST_F(AppShellTest, NavigationsStartTheServicesAndAskForTheStartupTaskOnlyWhenSignedIn) {
    RecordServices();
    Launch();
    // Signing in comes after the launch, so whatever the coordinator records is due to the
    // navigations and not to the start.
    SignIn();
    // The login page (a logout) does nothing, even signed in.
    shell->RootFrame()->Navigate(PageTypes::LoginPage);
    Settle();
    EXPECT_THAT(CoordinatorCalls(), IsEmpty());

    shell->RootFrame()->Navigate(PageTypes::SelectPatientPage);
    Settle();
    // The order is part of the check: folder watch, listener, then poll scheduler. The scheduler
    // is told which event started it.
    EXPECT_THAT(CoordinatorCalls(), ElementsAre("watch", "listen", "schedule ClientRuntime.App.RootFrame_Navigated"));
    EXPECT_EQ(SignIns().back(), "StartupTaskService|Requested Windows startup enablement. "
                                "source=App.RootFrame_Navigated priorState=Disabled newState=Enabled");

    // Signed out: nothing.
    tokens->expired = true;
    const auto before = SignIns().size();
    shell->RootFrame()->Navigate(PageTypes::SelectPatientPage);
    Settle();
    // The tokens are still set and just their expiry has changed, so an expired session counts as
    // signed out. The three calls are those of the first navigation, and the log has not grown
    // either.
    EXPECT_EQ(CoordinatorCalls().size(), 3u);
    EXPECT_EQ(SignIns().size(), before);
}

TEST_F(AppShellTest, ResumeReArmsTheServicesOnlyWithASession) {
    RecordServices();
    Launch();
    SignIn();
    rt.RunToCompletion(shell->OnResuming());
    EXPECT_THAT(CoordinatorCalls(), ElementsAre("watch", "listen", "schedule ClientRuntime.App.OnResuming"));
    const auto lines = SignIns();
    ASSERT_GE(lines.size(), 2u);
    // The task's state is reported before the session is judged, so it is the last line but one.
    // The re-arm line is the last, which means that no request to enable the startup task was
    // logged after it.
    EXPECT_EQ(lines[lines.size() - 2], "StartupTaskService|Windows startup task state. source=App.OnResuming "
                                       "taskId=TalvaneStartupTask state=Disabled requestedOnce=False");
    EXPECT_EQ(lines.back(), "App.OnResuming|Authenticated session is available on resume; re-arming runtime services.");

    // Expired with nothing to renew it: the page stays and nothing starts.
    coordinatorCalls.clear();
    SignOut();
    // A copy of the name, to show afterwards that a resume without a session does not navigate
    // away.
    const std::string page = shell->RootFrame()->CurrentSourcePageType();
    rt.RunToCompletion(shell->OnResuming());
    EXPECT_THAT(CoordinatorCalls(), IsEmpty());
    EXPECT_EQ(SignIns().back(), "App.OnResuming|Resume found missing or expired auth state; leaving app on the "
                                "existing re-authentication path.");
    EXPECT_EQ(shell->RootFrame()->CurrentSourcePageType(), page);
}

// The session ran out while the machine slept, and the stored refresh token is still good.
class AppShellResumeTest : public AppShellTest {
protected:
    TestKit::FakeIdentityProvider idp;

    // The base fixture goes first because it installs ScriptedTokens, which is taken out again at
    // the end of this method. In the other order the flag would hide the real expiry.
    void SetUp() override {
        AppShellTest::SetUp();
        auto settings = DeploymentSettings::Current();
        // Keeps the settings as they were, for TearDown to install again; the changes are made on
        // a separate copy.
        mSettings = settings;
        settings.IdentityAudience = TestKit::FakeIdentityProvider::kAudience;
        settings.ClaimNamespace = TestKit::FakeIdentityProvider::kClaimNamespace;
        settings.IdentityProviderDomain = "127.0.0.1";
        DeploymentSettings::Install(settings);
        App::auth0BaseUri = idp.BaseUrl();
        App::auth0WindowsClientId = std::string(TestKit::FakeIdentityProvider::kClientId);
        App::auth0CorDataClientId = std::string(TestKit::FakeIdentityProvider::kDataServiceClientId);
        App::aApiUrl = std::string("http://127.0.0.1:9/");
        ApiService::Clear();
        AuthenticationService::ResetForTests();
        MobileServiceClient::InstallInstance(std::make_shared<MobileServiceClient>("", ""));
        // Keeps the refresh token in a file under the test's folder, so the credentials of the
        // person running the tests are not touched.
        Platform::Security::PasswordVault::SetInstance(std::make_shared<Platform::Security::PasswordVault>(
            std::make_shared<Platform::Security::FileCredentialStore>(root.Path() / "credential-locker.json")));
        // The tokens' own expiry decides, as in the running application.
        DataStoreHooks::RegisterTokenValidator(nullptr);
    }
    void TearDown() override {
        AuthenticationService::ResetForTests();
        Platform::Security::PasswordVault::SetInstance(nullptr);
        MobileServiceClient::InstallInstance(nullptr);
        ApiService::Clear();
        App::aApiUrl = std::string();
        App::auth0BaseUri = std::string();
        DeploymentSettings::Install(mSettings);
        AppShellTest::TearDown();
    }
    // Leaves all three tokens expired by one minute. The last user name and the vault entry share
    // the same email, which links the remembered user to the refresh token needed for a silent
    // renewal.
    void SleepThroughTheSession(const std::string& refreshToken) {
        const auto user = idp.User();
        App::aApiToken = idp.AccessTokenFor(user, std::chrono::seconds(-60));
        App::aAuth0User = Auth0User{idp.IdTokenFor(user, std::chrono::seconds(-60)), {}};
        App::aMobileServiceUser = MobileServiceUser{"user-1", idp.AccessTokenFor(user, std::chrono::seconds(-60))};
        App::mAppSettings().Insert("lastusername", user.Email);
        Platform::Security::PasswordVault::Instance()->Add(
            {AuthenticationService::RefreshTokenVaultResource, user.Email, refreshToken});
    }

private:
    DeploymentSettings mSettings;
};

TEST_F(AppShellResumeTest, AnExpiredSessionThatRenewsSilentlyReArmsTheServicesAfterTheRenewal) {
    RecordServices();
    Launch();
    SleepThroughTheSession(idp.IssueRefreshToken(idp.User()));
    // Without this the test could pass with a session that never needed renewing.
    ASSERT_TRUE(StorageMgr::HasAuthenticationExpired());
    const std::string page = shell->RootFrame()->CurrentSourcePageType();

    rt.RunToCompletion(shell->OnResuming());
    EXPECT_FALSE(StorageMgr::HasAuthenticationExpired());
    // Exactly one request, and it has to use the refresh token. A second one would mean that the
    // resume renewed twice.
    ASSERT_EQ(idp.TokenRequests().size(), 1u);
    EXPECT_NE(idp.TokenRequests()[0].Body.find("grant_type=refresh_token"), std::string::npos);
    EXPECT_THAT(CoordinatorCalls(), ElementsAre("watch", "listen", "schedule ClientRuntime.App.OnResuming"));
    const auto lines = SignIns();
    ASSERT_GE(lines.size(), 3u);
    // The last three lines give the order: the state report, the successful renewal, then the
    // re-arming. Starting the services before the renewal would start them with expired tokens.
    EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                ElementsAre("StartupTaskService|Windows startup task state. source=App.OnResuming "
                            "taskId=TalvaneStartupTask state=Disabled requestedOnce=False",
                            "AuthenticationService.TryRestoreSessionAsync|Silent session refresh succeeded.",
                            "App.OnResuming|Authenticated session is available on resume; re-arming runtime services."));
    EXPECT_EQ(shell->RootFrame()->CurrentSourcePageType(), page);

    // A refresh token the provider no longer takes: the renewal fails and nothing starts.
    coordinatorCalls.clear();
    idp.RevokeAllRefreshTokens();
    SleepThroughTheSession(idp.IssueRefreshToken(idp.User()));
    // Revoked after it was issued and stored, so the vault still holds a token that looks usable
    // and the refusal comes from the provider.
    idp.RevokeAllRefreshTokens();
    rt.RunToCompletion(shell->OnResuming());
    EXPECT_TRUE(StorageMgr::HasAuthenticationExpired());
    EXPECT_THAT(CoordinatorCalls(), IsEmpty());
    EXPECT_EQ(SignIns().back(), "App.OnResuming|Resume found missing or expired auth state; leaving app on the "
                                "existing re-authentication path.");
}

// The status line and the overlay are the application's, made once with the shell and
// prepared by every launch; the capture pipeline's shot reaches the overlay through App.
TEST_F(AppShellTest, TheLaunchPreparesTheSharedStatusLineAndShotOverlay) {
    // The status object exists as soon as the shell does, so it can be changed before the launch.
    ShellStatus& status = shell->Status();
    EXPECT_EQ(ShellStatus::Current(), &status);
    // Switches the progress ring on first, so that the launch visibly has something to reset. The
    // change arrives through the UI dispatcher, hence the run until idle before looking.
    App::UpdateLiveTower(true, "Restoring", false);
    rt.RunUntilIdle();
    ASSERT_TRUE(status.aLiveTowerProgressRing->IsActive());

    Launch();
    EXPECT_FALSE(status.aLiveTowerProgressRing->IsActive());
    EXPECT_EQ(status.aLiveTowerProgressText->Text(), "");
    EXPECT_EQ(status.aShotOverlayContainerGrid->Name(), "ShotOverlayContainerGrid");
    EXPECT_EQ(status.aShotOverlayImageGrid->Name(), "ShotOverlayImageGrid");
    EXPECT_EQ(status.aShotOverlayImage->Name(), "ShotOverlayImage");
    ASSERT_TRUE(status.aShotOverlayImageGrid->Background());
    // Opaque black, with FF as the alpha part.
    EXPECT_EQ(status.aShotOverlayImageGrid->Background()->Color(), Platform::Xaml::Color::FromArgb(0xFF000000));
    ASSERT_EQ(status.aShotOverlayImageGrid->ChildCount(), 1u);
    EXPECT_EQ(status.aShotOverlayImageGrid->ChildAt(0), status.aShotOverlayImage);
    // The image and App share one source, which is how a shot set on App later reaches the
    // overlay.
    EXPECT_EQ(status.aShotOverlayImage->Source(), App::aShotOverlayImageSource.Get());
    EXPECT_EQ(status.aShotOverlayContainerGrid->ChildCount(), 0u) << "hidden until a shot comes";

    // A new shot as the capture pipeline hands it over, then the gallery's tap hiding it.
    auto shot = std::make_shared<Platform::Imaging::BitmapImage>();
    App::aShotOverlayImageSource = shot;
    App::ShowShotOverlayImage(true);
    // Showing puts the image grid into the container and hiding takes it out again, so the child
    // count of 0 or 1 tells whether the overlay is up.
    ASSERT_EQ(status.aShotOverlayContainerGrid->ChildCount(), 1u);
    EXPECT_EQ(status.aShotOverlayContainerGrid->ChildAt(0), status.aShotOverlayImageGrid);
    EXPECT_EQ(status.aShotOverlayImage->Source(), shot);
    App::ShowShotOverlayImage(false);
    EXPECT_EQ(status.aShotOverlayContainerGrid->ChildCount(), 0u);

    // Another activation prepares the same elements again: still one image in the grid.
    Launch(ApplicationExecutionState::Running);
    EXPECT_EQ(ShellStatus::Current(), &status);
    // The elements are kept between activations. Adding the image without checking would leave two
    // in the grid.
    EXPECT_EQ(status.aShotOverlayImageGrid->ChildCount(), 1u);
}

TEST_F(AppShellTest, AFailedNavigationRaisesTheLoadError) {
    Launch();
    // Written as try and catch because the message is checked too. If nothing is thrown, FAIL ends
    // the test there.
    try {
        shell->RootFrame()->Navigate("TalWinRT.NoSuchPage");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to load Page TalWinRT.NoSuchPage");
    }
}

TEST_F(AppShellTest, WorkNobodyAwaitsIsLoggedAndTheApplicationGoesOn) {
    std::vector<std::string> telemetry;
    // The tap writes to a local list, so it is removed again before that list goes out of scope.
    App::SetTelemetryTap([&](const std::string& message, const std::exception*) { telemetry.push_back(message); });
    Launch();
    // The lambda captures nothing, which matters: the temporary is destroyed at the end of the
    // statement while the coroutine is still suspended, and captures would be gone with it.
    [] () -> Platform::Runtime::UiTask<> {
        // The hop to the background makes the throw happen after the call has returned. No caller
        // is left to catch it, so it has to reach the handler for unhandled exceptions while
        // Settle runs.
        co_await Platform::Runtime::Background([] {});
        throw std::runtime_error("watcher start failed");
    }();
    Settle();
    App::SetTelemetryTap(nullptr);
    EXPECT_THAT(LaunchTest::Messages(SupportLog(), "App"),
                ElementsAre("Unhandled exception; the application carries on. source=UiTask"));
    EXPECT_THAT(telemetry, Contains("Unhandled Exception"));
}

TEST_F(AppShellTest, BackToThePatientListDropsThePatientAndItsUnsavedImages) {
    Launch();
    App::aLocationId = Platform::Runtime::Guid::NewGuid().ToString();
    auto patient = std::make_shared<Patient>();
    patient->Lastname = "Doe";
    // A current patient and one unsaved image are set up first, so the null and the zero checked
    // below show that the navigation really cleared them.
    StorageMgr::Instance()->CurrentPatient(patient);
    StorageMgr::Instance()->AddDirtyImg(std::make_shared<Img>());
    rt.RunToCompletion(shell->NavToSelectPatient());
    Settle(); // the navigated handler the page change started
    EXPECT_EQ(StorageMgr::Instance()->CurrentPatient(), nullptr);
    EXPECT_EQ(StorageMgr::Instance()->DirtyImgs()->Size(), 0u);
    EXPECT_EQ(shell->RootFrame()->CurrentSourcePageType(), PageTypes::SelectPatientPage);
    App::aLocationId = std::nullopt;
}

TEST_F(AppShellTest, TheKeepRunningGrantIsHeldUntilRevokedAndADenialHoldsNothing) {
    // Called directly, without a launch, so the grant looked at is the one this call obtained.
    rt.RunToCompletion(shell->PreventFromSuspending());
    // Holding our own reference keeps the session object alive after the shell lets go of it, so
    // it can still be asked whether it was closed.
    auto held = shell->ExtendedExecution();
    ASSERT_TRUE(held);
    held->RevokeForTesting();
    EXPECT_FALSE(shell->ExtendedExecution());
    EXPECT_TRUE(held->IsClosed());

    // The flag is static and would deny later requests too, so it is cleared right after the call.
    // A denial leaves the shell without a session and raises no error.
    Platform::AppModel::ExtendedExecutionSession::sDeniedForTesting = true;
    rt.RunToCompletion(shell->PreventFromSuspending());
    Platform::AppModel::ExtendedExecutionSession::sDeniedForTesting = false;
    EXPECT_FALSE(shell->ExtendedExecution());
}

} // namespace
