#include "shell/GlobalHandlers.h"

#include "appcore/App.h"
#include "model/ParamsDTO.h"
#include "model/Patient.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/XamlTestKit.h"
#include "storage/StorageMgr.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using Platform::Xaml::Frame;

// What each stub page was navigated to with.
std::vector<std::string>* gArrivals = nullptr;

std::string Describe(const std::any& parameter) {
    if (!parameter.has_value()) return "-";
    if (const auto* text = std::any_cast<std::string>(&parameter)) return "\"" + *text + "\"";
    if (const auto* p = std::any_cast<ParamsDTO>(&parameter)) {
        std::string out = "patient=" + (p->PatientId().IsEmpty() ? std::string("empty") : p->Lastname().value_or("?")) +
                          " from=" + p->SendingPage().value_or("-");
        if (!p->ImgId().IsEmpty()) out += " img";
        if (p->ModeSwitch()) out += " transfer";
        return out;
    }
    return "?";
}

class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        gArrivals->push_back(e.SourcePageType.substr(std::string("TalWinRT.").size()) + " " + Describe(e.Parameter));
    }
};

class GlobalHandlersTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::TempDir logs;
    std::vector<std::string> arrivals;
    Frame frame;

    void SetUp() override {
        gArrivals = &arrivals;
        for (const char* type : {PageTypes::LoginPage, PageTypes::SelectPatientPage, PageTypes::GalleryGridPage,
                                 PageTypes::SaveImgsPage, PageTypes::ManageImgsPage, PageTypes::UploadPage,
                                 PageTypes::ExportPage, PageTypes::ConfigPage, PageTypes::DicomHubSummaryPage,
                                 PageTypes::ConnectionsDashboardPage}) {
            Frame::RegisterPageType<StubPage>(type);
        }
        App::aDiagnosticsFolder = logs.Path();
        App::aLocationId = Guid::NewGuid().ToString();
        App::aMobileServiceUser = MobileServiceUser{"user-1", "token"};
        StorageMgr::InstallFreshInstance();
    }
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
    std::string SignInLog() const {
        std::ifstream in(logs / "auth-session.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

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
        App::aMobileServiceUser = MobileServiceUser{"user-1", "token"};
        StorageMgr::Instance()->CurrentPatient(nullptr);
        if (c.patient) OpenPatient(c.patient);
        frame.Navigate(c.shown);
        if (!c.signedIn) App::aMobileServiceUser = std::nullopt;
        arrivals.clear();
        c.act(frame);
        EXPECT_EQ(arrivals, c.arrivals);
    }
}

TEST_F(GlobalHandlersTest, ALogoutWhoseStepsFailStillSignsOutAndOpensTheLoginPage) {
    struct Case {
        const char* what;
        bool stopFails;
        bool preserve;
        bool failureLogged;
    };
    for (const auto& c : std::vector<Case>{{"services stop fails", true, false, true}, {"all steps work", false, true, false}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(logs / "auth-session.log");
        App::aMobileServiceUser = MobileServiceUser{"user-1", "token"};
        App::aPendingSessionRecoveryLogin = true;
        App::aTenantStatus = 2;
        App::aLocationId = Guid::NewGuid().ToString();
        OpenPatient("Doe");
        frame.Navigate(PageTypes::GalleryGridPage);
        std::vector<std::string> order;
        GlobalHandlers::SetServicesStop([&](const std::string& source) {
            order.push_back("stop from " + source);
            if (c.stopFails) throw std::runtime_error("coordinator refused");
        });
        arrivals.clear();
        GlobalHandlers::GlobalLogoutButtonHandlerAsync(&frame, c.preserve, false);
        EXPECT_EQ(order, (std::vector<std::string>{"stop from GlobalHandlers.GlobalLogoutButtonHandlerAsync"}));
        EXPECT_EQ(arrivals, (std::vector<std::string>{"LoginPage -"}));
        EXPECT_FALSE(App::aMobileServiceUser.Get().has_value());
        EXPECT_EQ(StorageMgr::Instance()->CurrentPatient(), nullptr);
        EXPECT_EQ(App::aTenantStatus.load(), 0);
        EXPECT_FALSE(App::aLocationId.Get().has_value());
        EXPECT_EQ(App::aPendingSessionRecoveryLogin.load(), c.preserve);
        const std::string log = SignInLog();
        const auto start = log.find("Clearing local auth/session state for timeout recovery");
        const auto signOut = log.find("Clearing local auth state without signing out");
        ASSERT_NE(start, std::string::npos) << log;
        ASSERT_NE(signOut, std::string::npos) << log;
        EXPECT_LT(start, signOut);
        EXPECT_EQ(log.find("coordinator refused") != std::string::npos, c.failureLogged) << log;
    }
}

TEST_F(GlobalHandlersTest, TheLogoutButtonReturnsAtOnceAndTheLogoutRunsOnTheUiThread) {
    frame.Navigate(PageTypes::SelectPatientPage);
    arrivals.clear();
    GlobalHandlers::GlobalLogoutButtonHandler(frame);
    EXPECT_TRUE(arrivals.empty());
    rt.RunUntilIdle();
    EXPECT_EQ(arrivals, (std::vector<std::string>{"LoginPage -"}));
    EXPECT_NE(SignInLog().find("with full identity-provider logout"), std::string::npos);
}

} // namespace
