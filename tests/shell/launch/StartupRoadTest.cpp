// After start-up and a signed-in navigation, a modality's C-STORE travels the hub's whole
// road: the real coordinator started the real listener, and the instance reaches the
// retained repository, its index row and the capture pipeline's dispatch.
#include "shell/launch/AppShell.h"

#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "cloud/api/ApiService.h"
#include "cloud/api/MobileServiceClient.h"
#include "cloud/auth/AuthenticationService.h"
#include "fakes/FakeIdentityProvider.h"
#include "platform/security/FileCredentialStore.h"
#include "platform/security/PasswordVault.h"
#include "capture/CaptureMgr.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/services/LocalDicomModalityWorklistStore.h"
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "dicomhub/services/LocalDicomStorageCommitmentStore.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/appmodel/StartupTask.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "shell/SuspensionManager.h"
#include "shell/launch/ClientRuntimeCoordinator.h"
#include "shell/launch/LaunchLogs.h"
#include "storage/DataStoreHooks.h"
#include "storage/StorageMgr.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace TalWinRT;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;
using Platform::Xaml::Frame;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Registered for both the login and the patient page, so the frame can navigate without the real
// pages. The tests tell the two apart by the frame's current page type name.
class StubPage : public Platform::Xaml::Page {};

class ValidTokens : public ITokenValidator {
public:
    // No token counts as expired, so plain text such as "api-token" is enough for a signed-in
    // session.
    bool HasExpired(const std::string&) override { return false; }
};

// Runs the real shell, coordinator and hub services over process-wide state. SetUp therefore
// resets that state before building the shell, and TearDown stops the services before taking the
// shell and the hooks away.
class StartupRoad : public ::testing::Test {
protected:
    XamlTest::QtApp qt;
    TestKit::VirtualRuntime rt;
    TestKit::ScopedDataRoot root;
    TestKit::TempDir scratch{"talvane-road"};
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
    // Guards handed, which a processor route fills from another thread than the one the test waits
    // on.
    std::mutex lock;
    std::condition_variable dispatched;
    std::vector<std::string> handed;
    int port = 0;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::unique_ptr<AppShell> shell;

    void SetUp() override {
        Frame::RegisterPageType<StubPage>(PageTypes::LoginPage);
        Frame::RegisterPageType<StubPage>(PageTypes::SelectPatientPage);
        SuspensionManager::ResetForTesting();
        // With no folder set, the diagnostics log lands under the test's data root, where
        // SupportLog() looks for it.
        App::aDiagnosticsFolder = std::nullopt;
        App::aStorageCommitmentStartupReplayStarted = 0;
        // These instances are static and outlive a fixture, so without the resets a test could
        // meet the index rows, settings or listener of the one before.
        LocalDicomIndexStore::ResetInstance();
        LocalDicomRepositoryService::ResetInstance();
        LocalDicomStorageCommitmentStore::ResetInstance();
        LocalDicomStorageCommitmentService::ResetInstance();
        LocalDicomModalityWorklistStore::ResetInstance();
        LocalDicomModalityWorklistService::ResetInstance();
        DicomReceiver::ResetInstance();
        DicomConfigService::ResetForTesting();
        ConfigService::ResetState();
        ConfigService::NetworkWatchFolder = false;
        StorageMgr::InstallFreshInstance();
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        DataStoreHooks::RegisterTokenValidator(std::make_shared<ValidTokens>());
        Platform::AppModel::StartupTask::SetProgramForTesting(root.Path() / "talvane");

        const auto inbox = root.Path() / "data" / "corlane-imaging" / "imginbox";
        fs::create_directories(inbox);
        // Registered before the shell launches, which keeps the inbox inside the test's own data
        // root.
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(ConfigService::kInboxRootToken, StorageFolder(inbox));
        // Picked at run time and stored as the hub's port setting, so the listener, the sending
        // tool and the socket that occupies the port in a later test all use the same number.
        port = HubTest::FreeLoopbackPort();
        Platform::Storage::ApplicationData::LocalSettings().Insert(DicomConfigService::DICOM_PORT_TOKEN,
                                                                   Platform::Storage::ApplicationDataContainer::Value(port));
        // The import itself (patients, cloud) is the processors' business: this one records
        // what the pipeline dispatched and takes it, as a processor does.
        CaptureMgr::ProcessorRoutes routes;
        routes.Dicom = [this](const StorageFile& file) {
            // The name is stored and announced under the lock that the waiting test holds while it
            // checks handed, so the dispatch cannot slip between that check and the wait.
            std::lock_guard guard(lock);
            handed.push_back(file.Name());
            fs::remove(file.Path());
            dispatched.notify_all();
        };
        CaptureMgr::SetProcessorRoutes(routes);

        AppShell::RegisterServices();
        window = std::make_unique<Platform::Xaml::Window>();
        // The shell is built on the window, so the window is made first and TearDown releases the
        // two in the opposite order.
        shell = std::make_unique<AppShell>(*window);
    }
    void TearDown() override {
        // Stops the services while the shell, window and hooks are still in place, also for a test
        // that ended early on a failed assertion.
        ClientRuntimeCoordinator::StopAsync(std::string("test"));
        // Work the pool hands back to the UI thread runs too, so no continuation is left
        // queued, holding what it resumes, when the dispatcher goes.
        Settle();
        shell.reset();
        window.reset();
        DicomReceiver::ResetInstance();
        DicomReceiver::SetCapturePipeline(nullptr);
        // The route installed in SetUp captures the fixture, so it must not stay behind in the
        // static CaptureMgr.
        CaptureMgr::SetProcessorRoutes({});
        CaptureMgr::mWatchFolder = std::nullopt;
        // The hooks from here on are process-wide as well; clearing them keeps a later test from
        // reaching this fixture's shell, validator or dialogs.
        GlobalHandlers::SetServicesStop(nullptr);
        DataStoreHooks::RegisterWindowContent(nullptr);
        DataStoreHooks::RegisterTokenValidator(nullptr);
        DataStoreHooks::RegisterLogout(nullptr);
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        Platform::AppModel::StartupTask::SetProgramForTesting(std::nullopt);
        DicomConfigService::ResetForTesting();
        ConfigService::ResetState();
        SuspensionManager::ResetForTesting();
        // The tests write these session values directly, and a leftover would make the next test
        // start signed in.
        App::aApiToken = std::nullopt;
        App::aMobileServiceUser = std::nullopt;
        App::aAuth0User = std::nullopt;
        App::aStorageCommitmentStartupReplayStarted = 0;
        App::aDiagnosticsFolder = std::nullopt;
    }
    void Settle() {
        // UI work can queue pool work and pool work can post back to the UI, so draining each once
        // is not enough. A navigation, for example, goes from the UI to the pool and its
        // continuation comes back. Five rounds are a fixed bound, to be raised if a chain of
        // hand-offs grows longer.
        for (int i = 0; i < 5; ++i) {
            rt.RunUntilIdle();
            Platform::Runtime::ThreadPool::Default()->WaitIdle();
        }
    }
    fs::path SupportLog() const { return root.Path() / "data" / "corlane-imaging" / "diagnostics" / "support.log"; }
};

TEST_F(StartupRoad, AStoreAfterASignedInNavigationReachesTheRepositoryTheIndexAndThePipeline) {
    rt.RunToCompletion(shell->OnLaunched({}));
    Settle();
    EXPECT_FALSE(DicomReceiver::IsRunning()) << "nothing listens before the sign-in";

    // The session is in place before the navigation because the coordinator checks it when the
    // navigation arrives; without it nothing would start.
    App::aApiToken = std::string("api-token");
    App::aMobileServiceUser = MobileServiceUser{"user-1", "mobile-token"};
    App::aAuth0User = Auth0User{"id-token", {}};
    shell->RootFrame()->Navigate(PageTypes::SelectPatientPage);
    Settle();
    ASSERT_TRUE(DicomReceiver::IsRunning()) << HubTest::ReadFile(SupportLog());
    EXPECT_TRUE(CaptureMgr::IsWatchingFolder());
    EXPECT_TRUE(DicomAutomationRuleRunnerService::Instance().IsPollSchedulerRunning());
    // The expected text stops at "ipAddress=", since what follows depends on the machine and on
    // the port picked for this run.
    EXPECT_THAT(LaunchTest::Messages(SupportLog(), "ClientRuntime"),
                Contains(HasSubstr("Authenticated DICOM service ensure completed. source=App.RootFrame_Navigated "
                                   "state=Running ipAddress=")));

    HubTest::Instance inst;
    // This UID is followed along the whole road: it goes out in the sent file, finds the index
    // row, and with ".dcm" added is the file name the pipeline must dispatch,
    // 1.2.826.0.1.3680043.10.1.45.dcm.
    inst.Sop = "1.2.826.0.1.3680043.10.1.45";
    const auto sent = HubTest::WriteDicom(scratch.Path() / "sent.dcm", inst);
    // storescu limits the connection, association and message waits to 60 seconds each, and the
    // outer timeout ends the whole process after 120, so a stuck listener gives a nonzero exit
    // code instead of a hang. The test thread pumps no UI work meanwhile, so the store has to be
    // answered without it.
    const auto r = HubTest::Run("timeout -k 1 120 storescu -to 60 -ta 60 -td 60 -aet FUNDUS -aec STORESCP 127.0.0.1 " +
                                std::to_string(port) + " '" + sent.string() + "'");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;

    // Looked up at once, with no wait: when the sender has its success reply, the row and the
    // retained file must already exist. Only the dispatch to the pipeline may come later, hence
    // the timed wait further down.
    const auto row = LocalDicomIndexStore::Instance()->TryGetInstanceAsync(inst.Sop);
    ASSERT_TRUE(row);
    EXPECT_TRUE(fs::is_regular_file(row->FilePath));
    EXPECT_THAT(row->FilePath, HasSubstr("dicom-store/instances"));
    {
        // The block gives the lock back before the stop below, because a route that is still
        // running needs it to finish. The predicate also accepts a dispatch that came before the
        // wait began.
        std::unique_lock guard(lock);
        ASSERT_TRUE(dispatched.wait_for(guard, std::chrono::seconds(60), [this] { return !handed.empty(); }))
            << HubTest::ReadFile(SupportLog());
        EXPECT_EQ(handed.front(), inst.Sop + ".dcm");
    }

    // The logout's stop (the slot the shell's logout calls) takes all three down.
    ClientRuntimeCoordinator::StopAsync(std::string("GlobalHandlers.GlobalLogoutButtonHandlerAsync"));
    EXPECT_FALSE(DicomReceiver::IsRunning());
    EXPECT_FALSE(CaptureMgr::IsWatchingFolder());
    EXPECT_FALSE(DicomAutomationRuleRunnerService::Instance().IsPollSchedulerRunning());
}

} // namespace

namespace {

TEST_F(StartupRoad, ATakenPortLeavesTheListenerFailedAndStillStartsTheScheduler) {
    // Something else holds the hub's port.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Bound on all local addresses, so the listener's own bind fails whichever of them it uses.
    // This has to be in place before the navigation that starts the listener.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    rt.RunToCompletion(shell->OnLaunched({}));
    App::aApiToken = std::string("api-token");
    App::aMobileServiceUser = MobileServiceUser{"user-1", "mobile-token"};
    App::aAuth0User = Auth0User{"id-token", {}};
    shell->RootFrame()->Navigate(PageTypes::SelectPatientPage);
    // The listener's attempt to take the port happens within this Settle, so the holder is closed
    // only afterwards; closing it sooner could let the start succeed.
    Settle();
    ::close(holder);

    EXPECT_FALSE(DicomReceiver::IsRunning());
    // The real listener reports the taken port as a Failed status and does not throw, which is why
    // the ensure reaches the scheduler.
    EXPECT_THAT(LaunchTest::Messages(SupportLog(), "ClientRuntime"),
                Contains(HasSubstr("Authenticated DICOM service ensure completed. source=App.RootFrame_Navigated "
                                   "state=Failed")));
    EXPECT_TRUE(DicomAutomationRuleRunnerService::Instance().IsPollSchedulerRunning());
    EXPECT_TRUE(CaptureMgr::IsWatchingFolder());
}

} // namespace

namespace {

// The user signs out while the first pass over a backlog in "working" still runs (its
// import waits for the UI thread, as every import's list changes do) and the identity
// provider takes the logout request and never answers. The window must go on answering,
// show that it is signing out, and end on the login page with nothing of the backlog lost.
TEST_F(StartupRoad, ALogoutDuringTheWorkingPassWithASilentProviderKeepsTheWindowLive) {
    // Declared ahead of the restore object below, so the server still exists while that object's
    // destructor resets the services pointed at it.
    TestKit::FakeIdentityProvider idp;
    const auto before = DeploymentSettings::Current();
    auto settings = before;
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
    // The vault is backed by a file under the data root, so the refresh token added later stays
    // within the test.
    Platform::Security::PasswordVault::SetInstance(std::make_shared<Platform::Security::PasswordVault>(
        std::make_shared<Platform::Security::FileCredentialStore>(root.Path() / "credential-locker.json")));
    struct Restore {
        DeploymentSettings settings;
        // A destructor, because a failed ASSERT returns from the middle of the test and the
        // settings must be put back then too. As a local it runs before the fixture's TearDown.
        ~Restore() {
            AuthenticationService::ResetForTests();
            Platform::Security::PasswordVault::SetInstance(nullptr);
            MobileServiceClient::InstallInstance(nullptr);
            ApiService::Clear();
            App::aApiUrl = std::string();
            App::auth0BaseUri = std::string();
            DeploymentSettings::Install(settings);
        }
    } restore{before};

    // Guards inPass and logoutClicked, which the pass and the test thread use to take turns.
    std::mutex gate;
    std::condition_variable changed;
    bool inPass = false;
    bool logoutClicked = false;
    // Set by work on the UI queue, which the test thread itself pumps, so it is written and read
    // on one thread and needs no lock.
    bool importServedByUi = false;
    CaptureMgr::ProcessorRoutes routes;
    routes.Dicom = [&](const StorageFile& file) {
        {
            std::unique_lock guard(gate);
            inPass = true;
            changed.notify_all();
            // The result is ignored on purpose: after 60 seconds the pass goes on anyway, so a
            // test that failed early does not leave a pool thread held for good.
            changed.wait_for(guard, std::chrono::seconds(60), [&] { return logoutClicked; });
        }
        // Waits until the UI thread has run the lambda. If the logout waited for the pass on the
        // UI thread, each would wait for the other, and that deadlock is what this test would
        // expose. The gate is already released here, since the test thread takes it too.
        StorageMgr::RunOnUiThreadAsync([&] { importServedByUi = true; });
        fs::remove(file.Path());
        std::lock_guard guard(lock);
        handed.push_back(file.Name());
    };
    CaptureMgr::SetProcessorRoutes(routes);

    rt.RunToCompletion(shell->OnLaunched({}));
    Settle();
    ASSERT_TRUE(App::aWorkingFolder.Get());
    // Written after the launch, which sets the working folder, and before the navigation, which
    // starts the watch, so the first pass finds it. The temporary stream closes at the end of the
    // statement, and plain text will do because the route never parses the file.
    std::ofstream(*App::aWorkingFolder.Get() / "backlog.dcm") << "waiting since yesterday";

    const auto user = idp.User();
    // The remembered user name and the vault entry carry the same email, which lets the refresh
    // find its token and sign in without the login page.
    App::mAppSettings().Insert("lastusername", user.Email);
    Platform::Security::PasswordVault::Instance()->Add(
        {AuthenticationService::RefreshTokenVaultResource, user.Email, idp.IssueRefreshToken(user)});
    ASSERT_TRUE(AuthenticationService::TryRefreshSessionAsync(std::string("test")));
    ASSERT_TRUE(App::aMobileServiceUser.Get());
    TestKit::ScriptedReply silent = TestKit::ScriptedReply::Text("never sent");
    // Ten minutes is far beyond the 60-second waits here, so for this test the provider never
    // answers.
    idp.Server().On("GET", "/v2/logout", silent.After(std::chrono::minutes(10)));

    shell->RootFrame()->Navigate(PageTypes::SelectPatientPage);
    {
        std::unique_lock guard(gate);
        // Waits without pumping the UI queue, as the pass needs nothing from it before reaching
        // the route. The logout below must be clicked while the pass is held there.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return inPass; }))
            << HubTest::ReadFile(SupportLog());
    }
    GlobalHandlers::GlobalLogoutButtonHandler(*shell->RootFrame());
    // The logout starts and leaves the UI thread to wait for the pass on the pool.
    rt.RunUntilIdle();
    EXPECT_EQ(App::LiveTower(), (App::LiveTowerState{true, "Signing out..."}));
    bool clicked = false;
    // A flag set through the UI queue serves as the probe: it turns true only if the UI thread is
    // free to take new work.
    rt.Ui().RunAsync([&] { clicked = true; });
    rt.RunUntilIdle();
    EXPECT_TRUE(clicked) << "the window answers while the logout waits for the pass";
    {
        std::lock_guard guard(gate);
        // Set only after the probe, so the pass is held for as long as the window is being tested.
        logoutClicked = true;
        changed.notify_all();
    }
    // Keeps the UI queue running while it waits, because the import in the pass and the steps of
    // the logout need it; a plain blocking wait would stall both. The short sleep leaves time to
    // the pool and server threads, and the last call to done() counts a condition met right at the
    // deadline.
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until) {
            rt.RunUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    // The pass's import is served and the stop goes on to the provider's logout.
    ASSERT_TRUE(pumpUntil([&] { return importServedByUi && !idp.LogoutRequests().empty(); }))
        << HubTest::ReadFile(SupportLog());
    // Cleared first, since the true left by the earlier probe would let this one pass without
    // proving anything.
    clicked = false;
    rt.Ui().RunAsync([&] { clicked = true; });
    rt.RunUntilIdle();
    EXPECT_TRUE(clicked) << "the window answers while the provider is silent";
    // Fixes the order of the logout: the services are already down while the provider is being
    // asked, but the login page comes only once that request has ended.
    EXPECT_EQ(shell->RootFrame()->CurrentSourcePageType(), PageTypes::SelectPatientPage);
    EXPECT_FALSE(CaptureMgr::IsWatchingFolder());
    EXPECT_FALSE(DicomReceiver::IsRunning());

    // The provider goes away without an answer: the local session ends all the same.
    idp.Server().Stop();
    // The wait allows 60 seconds and the scripted reply needs ten minutes, so it is the dropped
    // connection, not an answer, that lets the logout finish.
    ASSERT_TRUE(pumpUntil([&] { return shell->RootFrame()->CurrentSourcePageType() == PageTypes::LoginPage; }));
    EXPECT_FALSE(App::aMobileServiceUser.Get());
    EXPECT_FALSE(App::aApiToken.Get());
    EXPECT_EQ(App::LiveTower(), App::LiveTowerState{});
    std::lock_guard guard(lock);
    // An exact match: the backlog file was dispatched once, neither lost by the stop nor handed
    // out a second time.
    EXPECT_EQ(handed, (std::vector<std::string>{"backlog.dcm"}));
}

} // namespace
