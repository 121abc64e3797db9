/*
 * Exercises the connections view model against the real dashboard service and hub services, with a
 * listener of its own running and DCMTK's storescp as the remote peer. The fixture brings up the
 * listener before it builds the view model, and a test starts storescp only if it needs one. Tests
 * await the view model's tasks through the runtime, then check the text shown to the user and,
 * separately, what reached the stored configuration or the database.
 */
#include "dashboard/viewmodels/ConnectionsDashboardViewModel.h"

#include "dashboard/service/DashboardFixture.h"
#include "platform/runtime/Text.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>

namespace {

using namespace DashboardTest;
using VM = TalWinRT::ViewModels::ConnectionsDashboardViewModel;
using Hub = TalWinRT::ViewModels::ConnectionsDashboardHubServices;

// The real dashboard service and hub services behind the view model, with our listener up.
class ConnectionsDashboardEndToEnd : public DashboardFixture {
protected:
    void SetUp() override {
        DashboardFixture::SetUp();
        listenerPort = HubTest::FreeLoopbackPort();
        ConfigureListener(listenerPort, "TALVANE");
        // A fatal failure here leaves SetUp before vm exists and GoogleTest skips the test body;
        // TearDown still runs and copes with a null vm and an empty pid.
        ASSERT_EQ(StartListener().State, ListenerState::Running);
        vm = std::make_shared<VM>(std::make_shared<TalWinRT::ConnectionDashboardService>(), Hub::ProcessWide());
    }
    void TearDown() override {
        // The pid stays empty in tests that never start storescp, so there is nothing to kill.
        if (!storescpPid.empty()) HubTest::Run("kill " + storescpPid);
        vm.reset();
        DashboardFixture::TearDown();
    }
    // DCMTK's storescp on a port of its own; answers echoes once it listens.
    int StartStorescp(const std::string& aeTitle) {
        const int p = HubTest::FreeLoopbackPort();
        const auto dir = scratch.Path() / "storescp";
        std::filesystem::create_directories(dir);
        // The server's own output goes to the log file, so the shell prints just the background
        // process's pid from "echo $!".
        const auto r = HubTest::Run("storescp -aet " + aeTitle + " -od '" + dir.string() + "' " + std::to_string(p) +
                                    " > '" + (scratch.Path() / "storescp.log").string() + "' 2>&1 & echo $!");
        storescpPid = r.Output.substr(0, r.Output.find('\n'));
        // An ASSERT cannot be used in a function that returns a value, so a timeout is recorded
        // and the test goes on.
        EXPECT_TRUE(HubTest::WaitForLoopbackPort(p, 120)) << "storescp did not come up";
        return p;
    }
    // Loads the entities anew for each lookup, so a test sees what was stored, not what the view
    // model holds. Entities without an AE title are passed over.
    static std::optional<Entity> Stored(const std::string& ae) {
        for (auto& e : DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true)) {
            if (e.AETitle && Platform::Runtime::Text::EqualsIgnoreCase(*e.AETitle, ae)) return e;
        }
        return std::nullopt;
    }
    static TalWinRT::ConnectionDashboardConnectionDraft Draft(const std::string& ae, int port) {
        TalWinRT::ConnectionDashboardConnectionDraft d;
        d.RoleKind = "pacs";
        d.AETitle = ae;
        d.FriendlyName = ae;
        d.Host = "127.0.0.1";
        d.Port = port;
        d.AllowedServices = {"verification"};
        return d;
    }

    int listenerPort = 0;
    std::string storescpPid;
    std::shared_ptr<VM> vm;
};

TEST_F(ConnectionsDashboardEndToEnd, VerifyAllReachesStorescpAndAClosedPortAndStoresBothOutcomes) {
    const int storescp = StartStorescp("ARCHIVE");
    // Requested once storescp has taken its own port, and nothing is started on it, so the echo to
    // GONE finds no listener.
    const int closed = HubTest::FreeLoopbackPort();
    for (const auto& draft : {Draft("ARCHIVE", storescp), Draft("GONE", closed)}) {
        const auto saved = runtime.RunToCompletion(vm->CreateConnectionAsync(draft));
        ASSERT_TRUE(saved.Succeeded) << saved.Detail.value_or("");
    }
    runtime.RunToCompletion(vm->RefreshAsync());
    ASSERT_TRUE(vm->CanVerifyAll()) << vm->LoadError().value_or("");
    runtime.RunToCompletion(vm->VerifyAllAsync());
    // ARCHIVE answers and GONE does not, hence 1 of 2; an unreachable peer is a result and leaves
    // LoadError empty.
    EXPECT_EQ(vm->ConnectionActionDetail(), "Verify all finished: 1 of 2 remote connection(s) verified.");
    EXPECT_EQ(vm->LoadError(), std::nullopt);

    const auto archive = Stored("ARCHIVE");
    const auto gone = Stored("GONE");
    ASSERT_TRUE(archive && gone);
    EXPECT_EQ(archive->LastVerificationStatus, "verified");
    // Needed before the comparison below: an empty optional also differs from "verified", so a
    // status that was never stored would pass it.
    ASSERT_TRUE(gone->LastVerificationStatus.has_value());
    EXPECT_NE(gone->LastVerificationStatus, "verified");
    EXPECT_TRUE(gone->LastVerificationAt.has_value());
}

TEST_F(ConnectionsDashboardEndToEnd, FolderImportRegistersNewInstancesOnceAndSkipsWhatIsNoDicom) {
    const auto media = scratch.Path() / "media";
    for (int n = 1; n <= 2; ++n) {
        HubTest::Instance i;
        i.Sop = fmt::format("1.2.826.0.1.3680043.10.1.{}", n);
        i.InstanceNumber = std::to_string(n);
        HubTest::WriteDicom(media / fmt::format("IMG000{}.dcm", n), i);
        // The second instance is written twice, once in a subfolder, under the same SOP instance
        // UID: three DICOM files but two instances.
        if (n == 2) HubTest::WriteDicom(media / "copy" / "IMG0002-again.dcm", i);
    }
    scratch.WriteFile("media/readme.txt", "not a DICOM file");
    scratch.WriteFile("media/plain", "no preamble either");

    const auto first = runtime.RunToCompletion(vm->ImportLooseDicomFolderAsync(media));
    EXPECT_TRUE(first.Attempted);
    EXPECT_EQ(first.ImportedInstanceCount, 2);
    const std::string detail = vm->ConnectionActionDetail().value_or("");
    // The candidates are IMG0001, IMG0002 and IMG0002-again; the two text files are not counted,
    // and the copy adds no new instance.
    EXPECT_NE(detail.find("3 valid DICOM candidate(s)"), std::string::npos) << detail;
    EXPECT_NE(detail.find("2 new instance(s)"), std::string::npos) << detail;
    EXPECT_EQ(Sql("SELECT sop_instance_uid, source_kind FROM dicom_instances ORDER BY 1;"),
              "1.2.826.0.1.3680043.10.1.1|filesystem-dicom\n"
              "1.2.826.0.1.3680043.10.1.2|filesystem-dicom\n");

    // Again: nothing new, both already retained.
    const auto again = runtime.RunToCompletion(vm->ImportLooseDicomFolderAsync(media));
    EXPECT_EQ(again.ImportedInstanceCount, 0);
    EXPECT_NE(vm->ConnectionActionDetail().value_or("").find("0 new instance(s)"), std::string::npos);
    // Counts the rows themselves, so a duplicate stored behind a correct message would still show.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM dicom_instances;"), "2\n");
}

} // namespace
