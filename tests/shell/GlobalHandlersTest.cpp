/*
 * Drives the global button handlers against a real Frame in which the pages they open are all
 * stubs, so a navigation ends as a line of text rather than a screen. A handler navigates the
 * frame, the frame calls StubPage::OnNavigatedTo, and the stub appends the page and its parameter
 * to the fixture's arrivals, which the tests compare. App, StorageMgr and gArrivals are shared by
 * the whole process, so the fixture sets them up before a test and puts them back afterwards. The
 * logout and import tests replace the outside steps with callbacks and headless services, and read
 * back the log files written to a temporary folder.
 */
#include "shell/GlobalHandlers.h"

#include "appcore/App.h"
#include "capture/CaptureMgr.h"
#include "model/ParamsDTO.h"
#include "model/Patient.h"
#include "platform/xaml/HeadlessCameraCaptureUI.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "platform/xaml/HeadlessFileOpenPicker.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/XamlTestKit.h"
#include "storage/StorageMgr.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <sstream>

namespace {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using Platform::Xaml::Frame;

// What each stub page was navigated to with.
std::vector<std::string>* gArrivals = nullptr;

// Turns a navigation parameter into comparable text. The pointer form of any_cast gives null when
// the held type differs, so an unexpected type ends as "?" and fails the comparison instead of
// throwing. An empty parameter gives "-", the string connections comes back in quotes, and a
// ParamsDTO for Doe sent from the settings page gives: patient=Doe from=TalWinRT.ConfigPage.
std::string Describe(const std::any& parameter) {
    if (!parameter.has_value()) return "-";
    if (const auto* text = std::any_cast<std::string>(&parameter)) return "\"" + *text + "\"";
    if (const auto* p = std::any_cast<ParamsDTO>(&parameter)) {
        // An empty id wins over the name, so "patient=Doe" shows that the parameter carries a
        // non-empty id as well as the last name. An id without a name would read "patient=?".
        std::string out = "patient=" + (p->PatientId().IsEmpty() ? std::string("empty") : p->Lastname().value_or("?")) +
                          " from=" + p->SendingPage().value_or("-");
        // The optional parts are added only when set, so a row that expects neither "img" nor
        // "transfer" also checks that neither was passed.
        if (!p->ImgId().IsEmpty()) out += " img";
        if (p->ModeSwitch()) out += " transfer";
        return out;
    }
    return "?";
}

// Stands in for every page type the fixture registers; which page was meant is known only from
// SourcePageType. It writes through gArrivals without a null check, so it may be navigated to only
// between SetUp and TearDown.
class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        // Cuts the namespace prefix by length, so TalWinRT.UploadPage is logged as UploadPage. The
        // sending page inside the parameter keeps its prefix, which is why the expected texts mix
        // both forms.
        gArrivals->push_back(e.SourcePageType.substr(std::string("TalWinRT.").size()) + " " + Describe(e.Parameter));
    }
};

// The order of the members matters: they are destroyed from last to first, so the frame goes while
// the arrivals, the runtime and the QApplication still exist.
class GlobalHandlersTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::TempDir logs;
    std::vector<std::string> arrivals;
    Frame frame;

    void SetUp() override {
        gArrivals = &arrivals;
        // A handler that starts opening another page type needs that type added here, or its
        // arrival will not be recorded by the stub.
        for (const char* type : {PageTypes::LoginPage, PageTypes::SelectPatientPage, PageTypes::GalleryGridPage,
                                 PageTypes::SaveImgsPage, PageTypes::ManageImgsPage, PageTypes::UploadPage,
                                 PageTypes::ExportPage, PageTypes::ConfigPage, PageTypes::DicomHubSummaryPage,
                                 PageTypes::ConnectionsDashboardPage}) {
            Frame::RegisterPageType<StubPage>(type);
        }
        // From here on a test begins signed in, with a location and no patient opened by the
        // fixture; tests that need something else change it themselves.
        App::aDiagnosticsFolder = logs.Path();
        App::aLocationId = Guid::NewGuid().ToString();
        App::aMobileServiceUser = MobileServiceUser{"user-1", "token"};
        StorageMgr::InstallFreshInstance();
    }
    // The stop callback goes first because tests pass lambdas that refer to their own locals,
    // which no longer exist here. A test that leaves early through an ASSERT is covered by this
    // too.
    void TearDown() override {
        GlobalHandlers::SetServicesStop(nullptr);
        StorageMgr::InstallFreshInstance();
        App::aMobileServiceUser = std::nullopt;
        App::aLocationId = std::nullopt;
        App::aDiagnosticsFolder = std::nullopt;
        gArrivals = nullptr;
    }
    void OpenPatient(const std::string& lastName) {
        auto patient = std::make_shared<Patient>();
        patient->Lastname = lastName;
        StorageMgr::Instance()->CurrentPatient(patient);
    }
    // Reads the whole log at once. A log that was not written gives an empty string, so searches
    // in it find nothing rather than fail.
    std::string SignInLog() const {
        std::ifstream in(logs / "auth-session.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Runs one table of handler calls through one frame. The expected arrivals are compared as a whole
// list, so an extra navigation fails a row just as a missing or misplaced one does.
TEST_F(GlobalHandlersTest, PageChangesFollowTheGuardThePatientAndThePageShown) {
    struct Case {
        const char* what;
        bool signedIn;
        const char* patient; // null: no current patient
        const char* shown;   // the page the frame shows first (null: none)
        std::function<void(Frame&)> act;
        std::vector<std::string> arrivals; // after the first page
    };
    using G = GlobalHandlers;
    // The first row calls three handlers and expects three logins, so the login page is opened
    // again although it is already shown. The settings row expects the opposite for its own page:
    // no arrival at all.
    const std::vector<Case> cases = {
        {"signed out: login, whatever the target", false, "Doe", PageTypes::SelectPatientPage,
         [](Frame& f) { G::GlobalConfigButtonHandler(f); G::GlobalDicomHubButtonHandler(f); G::NavToManageImgsPage(f, PageTypes::ManageImgsPage, true, true); },
         {"LoginPage -", "LoginPage -", "LoginPage -"}},
        {"the page shown is not opened again", true, "Doe", PageTypes::ConfigPage,
         [](Frame& f) { G::GlobalConfigButtonHandler(f); }, {}},
        {"the gallery is opened again with a fresh parameter", true, "Doe", PageTypes::GalleryGridPage,
         [](Frame& f) { G::GlobalGridViewButtonHandler(f); },
         {"GalleryGridPage patient=Doe from=TalWinRT.GalleryGridPage"}},
        {"patient required, none open: patient selection", true, nullptr, PageTypes::UploadPage,
         [](Frame& f) { G::GlobalTopAppBarImgSave(f); }, {"SelectPatientPage -"}},
        {"uploads without a patient: empty id and the sending page", true, nullptr, PageTypes::ConfigPage,
         [](Frame& f) { G::GlobalUploadButtonHandler(f); }, {"UploadPage patient=empty from=TalWinRT.ConfigPage"}},
        {"an image to open", true, "Doe", PageTypes::SelectPatientPage,
         [](Frame& f) { G::GlobalNavToPage(f, PageTypes::GalleryGridPage, true, Guid::NewGuid()); },
         {"GalleryGridPage patient=Doe from=TalWinRT.SelectPatientPage img"}},
        {"search on the patient page does nothing", true, "Doe", PageTypes::SelectPatientPage,
         [](Frame& f) { G::GlobalSearchButtonHandler(f); }, {}},
        {"connections: exactly \"connections\", also when shown", true, nullptr, PageTypes::ConnectionsDashboardPage,
         [](Frame& f) { G::GlobalDicomConnectionsButtonHandler(f); }, {"ConnectionsDashboardPage \"connections\""}},
        {"image management: only the sending page and the mode", true, "Doe", PageTypes::GalleryGridPage,
         [](Frame& f) { G::NavToManageImgsPage(f, PageTypes::ManageImgsPage, true, true); },
         {"ManageImgsPage patient=empty from=TalWinRT.GalleryGridPage transfer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame and the App state carry over from row to row, so user and patient are set
        // again before the row's own conditions are applied.
        App::aMobileServiceUser = MobileServiceUser{"user-1", "token"};
        StorageMgr::Instance()->CurrentPatient(nullptr);
        if (c.patient) OpenPatient(c.patient);
        frame.Navigate(c.shown);
        // Signing out comes after the first page is shown, and the arrivals are cleared after
        // that, so the list holds only what the handler under test caused.
        if (!c.signedIn) App::aMobileServiceUser = std::nullopt;
        arrivals.clear();
        c.act(frame);
        EXPECT_EQ(arrivals, c.arrivals);
    }
}

// Logs out once with a stop step that throws and once with everything working, and expects the
// same signed-out state from both. What differs is whether the failure is logged and whether the
// pending recovery flag survives.
TEST_F(GlobalHandlersTest, ALogoutWhoseStepsFailStillSignsOutAndOpensTheLoginPage) {
    struct Case {
        const char* what;
        bool stopFails;
        bool preserve;
        bool failureLogged;
    };
    for (const auto& c : std::vector<Case>{{"services stop fails", true, false, true}, {"all steps work", false, true, false}}) {
        SCOPED_TRACE(c.what);
        // Both rounds write to the same log. Without the removal the second round would find the
        // first round's "coordinator refused" and fail.
        std::filesystem::remove(logs / "auth-session.log");
        App::aMobileServiceUser = MobileServiceUser{"user-1", "token"};
        // The values set here differ from those a logout leaves behind, so the checks below can
        // tell a real reset from a value that was never touched.
        App::aPendingSessionRecoveryLogin = true;
        App::aTenantStatus = 2;
        App::aLocationId = Guid::NewGuid().ToString();
        OpenPatient("Doe");
        frame.Navigate(PageTypes::GalleryGridPage);
        std::vector<std::string> order;
        GlobalHandlers::SetServicesStop([&](const std::string& source) {
            // Recorded before the throw, so the failing round also proves that the stop was
            // called, once and with the expected source.
            order.push_back("stop from " + source);
            if (c.stopFails) throw std::runtime_error("coordinator refused");
        });
        arrivals.clear();
        rt.RunToCompletion(GlobalHandlers::LogoutAsync(&frame, c.preserve, false));
        EXPECT_EQ(order, (std::vector<std::string>{"stop from GlobalHandlers.GlobalLogoutButtonHandlerAsync"}));
        EXPECT_EQ(arrivals, (std::vector<std::string>{"LoginPage -"}));
        EXPECT_FALSE(App::aMobileServiceUser.Get().has_value());
        EXPECT_EQ(StorageMgr::Instance()->CurrentPatient(), nullptr);
        EXPECT_EQ(App::aTenantStatus.load(), 0);
        EXPECT_FALSE(App::aLocationId.Get().has_value());
        // The flag was true before the logout, so it must stay true when preserve is true and
        // become false when it is false.
        EXPECT_EQ(App::aPendingSessionRecoveryLogin.load(), c.preserve);
        const std::string log = SignInLog();
        const auto start = log.find("Clearing local auth/session state for timeout recovery");
        const auto signOut = log.find("Clearing local auth state without signing out");
        // Both positions must be found before they are compared: npos is the largest value, so a
        // missing sign-out line would otherwise pass the less-than check.
        ASSERT_NE(start, std::string::npos) << log;
        ASSERT_NE(signOut, std::string::npos) << log;
        EXPECT_LT(start, signOut);
        EXPECT_EQ(log.find("coordinator refused") != std::string::npos, c.failureLogged) << log;
    }
}

// Holds the services stop open on purpose to look at the logout halfway through. The stop callback
// and the test share two flags under one mutex: stopping tells the test that the stop has begun,
// release lets it finish.
TEST_F(GlobalHandlersTest, TheLogoutButtonReturnsAtOnceAndTheStopWaitsOffTheUiThread) {
    frame.Navigate(PageTypes::SelectPatientPage);
    arrivals.clear();
    std::mutex gate;
    std::condition_variable changed;
    bool stopping = false;
    bool release = false;
    GlobalHandlers::SetServicesStop([&](const std::string&) {
        std::unique_lock guard(gate);
        stopping = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test thread take it to read stopping and set
        // release. The time limit ends the wait if the test fails before releasing it.
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return release; });
    });
    GlobalHandlers::GlobalLogoutButtonHandler(frame);
    EXPECT_TRUE(arrivals.empty());
    // If the stop ran on this thread, this call would sit in the wait above until its limit, since
    // release is set only further down.
    rt.RunUntilIdle();
    {
        std::unique_lock guard(gate);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return stopping; }));
    }
    // The UI thread is free while the stop waits, and a second click joins the logout.
    EXPECT_EQ(App::LiveTower(), (App::LiveTowerState{true, "Signing out..."}));
    // The login page must arrive once in the end, so a second logout started by this click would
    // show up as an additional arrival.
    GlobalHandlers::GlobalLogoutButtonHandler(frame);
    rt.RunUntilIdle();
    EXPECT_TRUE(arrivals.empty());
    {
        std::lock_guard guard(gate);
        release = true;
        changed.notify_all();
    }
    // The stop ends on another thread at a moment the test cannot know, so the runtime is run
    // again and again until the rest of the logout has opened the login page, or the limit passes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (arrivals.empty() && std::chrono::steady_clock::now() < until) {
        rt.RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(arrivals, (std::vector<std::string>{"LoginPage -"}));
    EXPECT_EQ(App::LiveTower(), App::LiveTowerState{});
    // The button takes the full sign-out path, unlike the LogoutAsync call with false as its last
    // argument, which logs that it clears the state without signing out.
    EXPECT_NE(SignInLog().find("with full identity-provider logout"), std::string::npos);
    GlobalHandlers::SetServicesStop(nullptr);
}

} // namespace

namespace {

using Platform::Xaml::HeadlessCameraCaptureUI;
using Platform::Xaml::HeadlessDialogService;
using Platform::Xaml::HeadlessFileOpenPicker;

// Follows a file from the camera or the picker to the import callback, and a failure to the dialog
// and the support log. Every round gets new fakes, so nothing scripted or shown in one round
// reaches the next.
TEST_F(GlobalHandlersTest, CameraAndFileButtonsHandTheirFileToTheImportAndShowWhatFails) {
    TestKit::ScopedDataRoot root;
    TestKit::TempDir userFiles;
    // Writes the file's own name as its content, so the text that reaches the import tells which
    // file was handed over. The temporary stream closes at the end of its statement, so the
    // content is on disk before the path is used.
    const auto file = [&](const std::string& name) {
        const auto path = userFiles.Path() / name;
        std::ofstream(path) << name;
        return path;
    };
    struct Case {
        const char* what;
        std::function<void(HeadlessCameraCaptureUI&, HeadlessFileOpenPicker&)> script;
        bool camera;
        bool importFails;
        std::vector<std::string> imported;    // the contents handed to the import
        std::vector<std::string> shown;       // title: content of each dialog
        const char* logged;                   // in the support log, or null for nothing
    };
    const std::vector<Case> cases = {
        {"a photo", [&](auto& cam, auto&) { cam.ScriptPhoto(file("shot.jpg")); }, true, false, {"shot.jpg"}, {}, nullptr},
        {"a cancelled photo", [](auto& cam, auto&) { cam.ScriptCancel(); }, true, false, {}, {}, nullptr},
        {"no camera", [](auto&, auto&) {}, true, false, {}, {"Camera"}, "GlobalHandlers.GlobalCameraButtonHandler"},
        {"a picked file", [&](auto&, auto& pick) { pick.ScriptFile(file("4711_DOE_JANE.png")); }, false, false,
         {"4711_DOE_JANE.png"}, {}, nullptr},
        {"a picked file the import refuses", [&](auto&, auto& pick) { pick.ScriptFile(file("a.png")); }, false, true, {},
         {"Import Image: disk full"}, "GlobalHandlers.GlobalGetFileButtonHandler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto camera = std::make_shared<HeadlessCameraCaptureUI>();
        auto picker = std::make_shared<HeadlessFileOpenPicker>();
        auto dialogs = std::make_shared<HeadlessDialogService>();
        Platform::Xaml::ICameraCaptureUI::SetInstance(camera);
        Platform::Xaml::IFileOpenPicker::SetInstance(picker);
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        // Scripted in every round, though only the failing ones show a dialog.
        dialogs->Script(HeadlessDialogService::Answer::Click("OK"));
        std::vector<std::string> imported;
        CaptureMgr::SetImportRoutes({[&](const std::filesystem::path& f) {
                                         // Thrown before anything is read, so the refused file
                                         // leaves the imported list empty and its message, "disk
                                         // full", must turn up in the dialog.
                                         if (c.importFails) throw std::runtime_error("disk full");
                                         std::ifstream in(f);
                                         imported.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                                         // Closed before the removal, because some platforms
                                         // refuse to delete a file that is still open.
                                         in.close();
                                         std::filesystem::remove(f);
                                     },
                                     {}});
        std::filesystem::remove(logs.Path() / "support.log");
        // The table's files are created here, when the script runs, not when the table is built.
        c.script(*camera, *picker);

        auto task = c.camera ? GlobalHandlers::GlobalCameraButtonHandler() : GlobalHandlers::GlobalGetFileButtonHandler();
        // The import error and the missing camera must both end inside the handler; an exception
        // leaving the task fails the round.
        EXPECT_NO_THROW(rt.RunToCompletion(task));

        EXPECT_EQ(imported, c.imported);
        std::vector<std::string> shown;
        for (const auto& d : dialogs->Shown()) {
            // For the camera dialog only the title is compared, so its wording may change without
            // breaking the test.
            shown.push_back(d.Title == "Camera" ? d.Title : d.Title + ": " + d.Content);
        }
        EXPECT_EQ(shown, c.shown);
        std::ifstream in(logs.Path() / "support.log");
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        } else {
            // A log file that does not exist also reads as empty, so this holds whether or not the
            // file was created.
            EXPECT_EQ(log, "");
        }
    }
    // The import callback refers to locals of the last round, so it must not stay installed after
    // the test.
    CaptureMgr::SetImportRoutes({});
    Platform::Xaml::ICameraCaptureUI::SetInstance(nullptr);
    Platform::Xaml::IFileOpenPicker::SetInstance(nullptr);
    Platform::Xaml::IDialogService::SetInstance(nullptr);
}

} // namespace
