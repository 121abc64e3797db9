/*
 * Checks the connection editor and the verify, save and create commands behind it. Most tests load
 * a listener and one remote through LoadOne, edit the Detail properties, then run a command and
 * compare the service's recorded calls and drafts with the texts shown. A successful check of an
 * edited endpoint is held by the view model and travels with the next save, until the endpoint
 * changes. Other tests cover status labels, verifying every remote, refusal while a check is
 * running, and selection after a create.
 */
#include "ConnectionsDashboardFixture.h"

#include <gmock/gmock.h>

namespace ConnDashTest {
namespace {

using ::testing::ElementsAre;

class DetailEditor : public ViewModelFixture {
protected:
    // Puts the listener at index 0 and the given remote after it, and expects the refresh to
    // select the remote. A failed ASSERT here returns from this helper only, so the calling test
    // would go on.
    void LoadOne(ConnectionDashboardRow row = Remote("PACS1", "Office PACS", "pacs.local", 104)) {
        // The row is captured by copy because the service keeps the lambda for later refreshes,
        // after this parameter is gone.
        service->snapshot = [row] { return SnapshotOf({Listener(), row}); };
        Refresh();
        ASSERT_NE(vm->SelectedConnection(), nullptr);
        ASSERT_EQ(vm->SelectedConnection()->SourceAETitle, row.SourceAETitle);
    }
};

TEST_F(DetailEditor, VerifyingAnEditedPortStoresNothingAndTheSaveCarriesItUntilTheEndpointChanges) {
    LoadOne();
    // Only the notes edited: the stored connection is verified by its AE title, then reloaded.
    vm->DetailNotes(std::string("front desk"));
    Run(vm->VerifySelectedAsync());
    EXPECT_THAT(service->Calls(), ElementsAre("GetSnapshot()", "VerifyRemoteSource(PACS1)", "GetSnapshot()"));
    // The reload after verifying a stored connection discards unsaved edits, so the typed note is
    // gone.
    EXPECT_EQ(vm->DetailNotes(), std::nullopt);

    // An edited port: the draft endpoint is verified, nothing is stored or refreshed.
    vm->DetailPort(std::string("11112"));
    Run(vm->VerifySelectedAsync());
    EXPECT_EQ(service->Calls().back(), "VerifyDraft(PACS1)");
    // Still the two refreshes from the first part. A reload here would throw away the typed port,
    // which must survive for the save.
    EXPECT_EQ(service->CountOf("GetSnapshot"), 2u);
    EXPECT_EQ(service->CountOf("Create"), 0u);
    EXPECT_EQ(vm->DetailPort(), "11112");
    EXPECT_EQ(vm->VerifyActionDetail(), "C-ECHO verified | draft echo ok");

    Run(vm->SaveSelectedDetailAsync());
    ASSERT_EQ(service->Drafts().size(), 1u);
    const auto saved = service->Drafts()[0];
    EXPECT_EQ(saved.Port, 11112);
    // The title the connection was loaded under goes along with the draft, so a save can be tied
    // to the existing entry.
    EXPECT_EQ(saved.PreviousAETitle, "PACS1");
    EXPECT_EQ(saved.LastVerificationStatus, "verified");
    EXPECT_EQ(saved.LastVerificationDetail, "draft echo ok");
    ASSERT_TRUE(saved.LastVerificationAt.has_value());
    // Status and observed capabilities come from the same check and so share one timestamp.
    EXPECT_EQ(saved.ObservedCapabilitiesAt, saved.LastVerificationAt);
    EXPECT_THAT(saved.ObservedServices, ElementsAre("verification"));
    EXPECT_THAT(saved.ObservedQueryModels, ElementsAre("study-root"));
    EXPECT_EQ(vm->ConnectionActionDetail(), "Connection updated | Updated PACS1.");

    // Verify again, then move the port away and back: the capture is gone.
    vm->DetailPort(std::string("11112"));
    Run(vm->VerifySelectedAsync());
    // Changing the port drops the captured result at once. Typing 11112 again does not bring it
    // back, although the final endpoint equals the verified one, so the second draft has no
    // verification status and no observed services.
    vm->DetailPort(std::string("11113"));
    vm->DetailPort(std::string("11112"));
    Run(vm->SaveSelectedDetailAsync());
    ASSERT_EQ(service->Drafts().size(), 2u);
    EXPECT_EQ(service->Drafts()[1].LastVerificationStatus, std::nullopt);
    EXPECT_TRUE(service->Drafts()[1].ObservedServices.empty());
}

// Shows how editor text becomes draft values: the label "Peer workstation" becomes the kind
// "peer", and a port that is not a number becomes 0 instead of throwing. "verification" is listed
// although the test sets no switch for it.
TEST_F(DetailEditor, TheDraftCarriesTheEditorsFieldsServicesAndParsedPort) {
    LoadOne();
    vm->DetailRole(std::string("Peer workstation"));
    vm->DetailPort(std::string("ab"));
    vm->DetailAllowsRemoteRetrieve(true);
    vm->DetailAllowsStorageCommitmentCallback(true);
    const auto draft = vm->BuildSelectedDetailDraft();
    EXPECT_EQ(draft.RoleKind, "peer");
    EXPECT_EQ(draft.Port, 0);
    EXPECT_THAT(draft.AllowedServices, ElementsAre("verification", "remote-retrieve", "storage-commitment-callback"));
    EXPECT_THAT(draft.PreferredQueryModels, ElementsAre("study-root"));
}

TEST_F(DetailEditor, PolicySwitchesGiveTheStatusLabelsAndGateVerification) {
    LoadOne();
    const struct {
        bool enabled;
        bool offline;
        StatusKind kind;
        const char* label;
        bool canVerify;
    } cases[] = {{true, false, StatusKind::Ok, "Online", true},
                 {true, true, StatusKind::Warn, "Offline draft", false},
                 {false, false, StatusKind::Idle, "Disabled draft", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Returns to the stored values, so a row does not inherit the switches of the one before.
        vm->CancelSelectedDetailEdit();
        // Set before the enabled switch, because a disabled connection does not accept the offline
        // mark.
        vm->DetailMarkedOffline(c.offline);
        vm->DetailConnectionEnabled(c.enabled);
        EXPECT_EQ(vm->SelectedDetailStatusKind(), c.kind);
        EXPECT_EQ(vm->SelectedDetailStatusLabel(), c.label);
        EXPECT_EQ(vm->CanVerifySelected(), c.canVerify);
    }
    // Turning the enabled switch off cleared the offline switch; a disabled one takes no offline.
    vm->CancelSelectedDetailEdit();
    vm->DetailMarkedOffline(true);
    vm->DetailConnectionEnabled(false);
    EXPECT_FALSE(vm->DetailMarkedOffline());
    vm->DetailMarkedOffline(true);
    EXPECT_FALSE(vm->DetailMarkedOffline());
    // The offline mark was refused above, so enabling the connection again does not give "Offline
    // draft". The remaining TLS edit makes it a pending "Policy draft".
    vm->DetailUseTls(true);
    vm->DetailConnectionEnabled(true);
    EXPECT_EQ(vm->SelectedDetailStatusLabel(), "Policy draft");
    EXPECT_EQ(vm->SelectedDetailStatusKind(), StatusKind::Pending);

    // The workstation's own row is read-only and explains itself.
    vm->SelectedConnection(vm->Connections()->GetAt(0));
    EXPECT_TRUE(vm->DetailFieldsReadOnly());
    EXPECT_EQ(vm->VerifyActionLabel(), "Verify unavailable");
    EXPECT_EQ(vm->VerifyActionDetail(),
              "This workstation is the Talvane local DICOM server (SCP). It accepts inbound C-STORE from trusted modalities.");
}

TEST_F(DetailEditor, VerifyAllSkipsDisabledRowsCountsOutcomesAndReportsAFailure) {
    auto disabled = Remote("OFF", "Old PACS");
    // The status label alone marks this row as disabled here; verifying all must leave it out of
    // both the calls and the total.
    disabled.StatusLabel = "Disabled";
    service->snapshot = [disabled] {
        return SnapshotOf({Listener(), Remote("A", "Alpha"), disabled, Remote("B", "Beta"), Remote("C", "Gamma")});
    };
    Refresh();
    service->verifySource = [](const Text& ae) {
        ConnectionDashboardVerifyResult r;
        r.Attempted = true;
        // Only B fails, and as a returned result. The run goes on to C, and the count is 2 of 3.
        r.Succeeded = ae != Text("B");
        r.Status = r.Succeeded ? "verified" : "connect-failed";
        r.SourceAETitle = ae;
        r.AuditFolderPath = "/audit/" + ae.value_or("");
        return r;
    };
    Run(vm->VerifyAllAsync());
    EXPECT_THAT(service->Calls(), ElementsAre("GetSnapshot()", "VerifyRemoteSource(A)", "VerifyRemoteSource(B)",
                                              "VerifyRemoteSource(C)", "GetSnapshot()"));
    EXPECT_EQ(vm->ConnectionActionDetail(), "Verify all finished: 2 of 3 remote connection(s) verified.");
    // The line names A's audit folder although C was checked last, so a later result in the run
    // does not replace it.
    EXPECT_EQ(vm->VerifyActionDetail(), "C-ECHO verified | Audit: /audit/A");
    EXPECT_EQ(vm->VerifyBannerKind(), StatusKind::Ok);

    service->verifySource = [](const Text& ae) -> ConnectionDashboardVerifyResult {
        // Unlike a failed result, an exception ends the run: C is not called and no refresh
        // follows, so B is the last recorded call.
        if (ae == Text("B")) throw std::runtime_error("socket closed");
        return {};
    };
    Run(vm->VerifyAllAsync());
    EXPECT_EQ(vm->ConnectionActionDetail(), "Verify all failed before all remotes completed: socket closed");
    EXPECT_EQ(vm->LoadError(), "socket closed");
    EXPECT_EQ(service->Calls().back(), "VerifyRemoteSource(B)");
    EXPECT_FALSE(vm->IsVerifyingAll());

    // Only a disabled remote: nothing to verify.
    service->snapshot = [disabled] { return SnapshotOf({Listener(), disabled}); };
    Refresh();
    EXPECT_FALSE(vm->CanVerifyAll());
}

TEST_F(DetailEditor, WizardCommandsRefuseWhileBusyAndReportFailures) {
    LoadOne();
    // Holds the first check inside the service, so that the second request surely arrives while it
    // is running.
    service->verifyGate.Close();
    ConnectionDashboardConnectionDraft draft;
    draft.AETitle = " NEWAE ";
    auto first = vm->VerifyConnectionDraftAsync(draft);
    // Waits until the first call has reached the service; without this the busy checks below would
    // depend on timing.
    ASSERT_TRUE(service->verifyGate.WaitEntered());
    EXPECT_EQ(vm->VerifyActionLabel(), "Verifying...");
    EXPECT_FALSE(vm->CanImportDicomFolder());
    const auto busy = Run(vm->VerifyConnectionDraftAsync(draft));
    EXPECT_FALSE(busy.Attempted);
    EXPECT_EQ(busy.Status, "verification-busy");
    EXPECT_EQ(busy.Detail, "Another C-ECHO check is already running.");
    // Must be opened before the first task is awaited, which could not finish otherwise. The
    // single VerifyDraft call then shows that the refused request did not reach the service.
    service->verifyGate.Open();
    EXPECT_TRUE(Run(std::move(first)).Succeeded);
    EXPECT_EQ(service->CountOf("VerifyDraft"), 1u);

    service->verifyDraft = [](const ConnectionDashboardConnectionDraft*) -> ConnectionDashboardVerifyResult {
        throw std::runtime_error("no route");
    };
    const auto failed = Run(vm->VerifyConnectionDraftAsync(draft));
    EXPECT_EQ(failed.Status, "verify-failed");
    EXPECT_EQ(failed.Detail, "no route");
    // The title is returned exactly as the draft had it, spaces included.
    EXPECT_EQ(failed.SourceAETitle, " NEWAE ");
    EXPECT_EQ(vm->LoadError(), "no route");

    service->create = [](const ConnectionDashboardConnectionDraft*) -> ConnectionDashboardConnectionActionResult {
        throw std::runtime_error("registry locked");
    };
    const auto notSaved = Run(vm->CreateConnectionAsync(draft));
    EXPECT_FALSE(notSaved.Succeeded);
    EXPECT_EQ(notSaved.Status, "Connection save failed");
    EXPECT_EQ(vm->ConnectionActionDetail(), "Connection save failed: registry locked");

    // A rejected save shows the service's words and refreshes nothing.
    service->create = [](const ConnectionDashboardConnectionDraft*) {
        ConnectionDashboardConnectionActionResult r;
        r.Status = "Connection not saved";
        r.Detail = "Port must be between 1 and 65535.";
        return r;
    };
    const size_t snapshots = service->CountOf("GetSnapshot");
    Run(vm->CreateConnectionAsync(draft));
    EXPECT_EQ(vm->ConnectionActionDetail(), "Connection not saved | Port must be between 1 and 65535.");
    EXPECT_EQ(service->CountOf("GetSnapshot"), snapshots);
}

TEST_F(DetailEditor, ASuccessfulCreateSelectsTheSavedConnectionAfterTheRefresh) {
    LoadOne();
    // The new list is installed before the create, so the refresh that follows finds NEWAE. PACS1
    // comes before it and was selected, so ending on NEWAE shows that the saved title decides the
    // selection.
    service->snapshot = [] { return SnapshotOf({Listener(), Remote("PACS1", "Office PACS"), Remote("NEWAE", "New one")}); };
    ConnectionDashboardConnectionDraft draft;
    draft.AETitle = "NEWAE";
    Run(vm->CreateConnectionAsync(draft));
    EXPECT_EQ(vm->SelectedConnection()->SourceAETitle, "NEWAE");
    EXPECT_FALSE(vm->IsCreatingConnection());
}

} // namespace
} // namespace ConnDashTest
