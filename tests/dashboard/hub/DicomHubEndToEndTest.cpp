/*
 * Stores one object into a loopback listener with storescu, then loads a hub view model on the
 * real dashboard service and looks for that store in the activity list, a stat tile and the
 * inbound card. The modality is registered before the listener starts, and the refresh runs after
 * both tools have exited with 0. The AE title OCTROOM ties the steps together: it is registered,
 * given to both tools and searched for at the end.
 */
#include "dashboard/viewmodels/DicomHubViewModel.h"

#include "dashboard/service/ConnectionDashboardService.h"
#include "dashboard/service/DashboardHubFixture.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

namespace {

using namespace TalWinRT;

class HubEndToEndTest : public DashboardTest::DashboardHubFixture {};

// Our listener on loopback, DCMTK's storescu and echoscu as the modality, and the real
// dashboard service reading the support log the listener wrote.
TEST_F(HubEndToEndTest, AStoreFromARegisteredModalityShowsOnTheHub) {
    Entities::DicomRemoteApplicationEntity modality;
    modality.FriendlyName = "Exam room OCT";
    modality.AETitle = "OCTROOM";
    modality.Host = "192.0.2.20";
    modality.Port = 104;
    modality.SourceRole = "modality-device";
    modality.AllowedServices = {"verification"};
    DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities({modality});
    const auto running = StartListening();
    ASSERT_EQ(running.State, DicomReceiver::ListenerState::Running) << running.Message;

    const auto sent = Store("OCTROOM", {Fixture("exam.dcm", HubTest::Instance{})});
    ASSERT_EQ(sent.ExitCode, 0) << sent.Output;
    // timeout ends echoscu after 180 s and kills it one second later if it is still there, so a
    // hung tool gives a non-zero exit code instead of a hung test.
    const auto echo = HubTest::Run("timeout -k 1 180 echoscu -to 60 -ta 60 -td 60 -aet OCTROOM -aec STORESCP 127.0.0.1 " +
                                   std::to_string(mPort));
    ASSERT_EQ(echo.ExitCode, 0) << echo.Output;

    TestKit::VirtualRuntime rt;
    DicomHubViewModel vm(ConnectionDashboardService::Instance());
    rt.RunToCompletion(vm.RefreshAsync());
    ASSERT_EQ(vm.LoadError(), std::nullopt);

    ASSERT_EQ(vm.InboundConnections()->Size(), 1u);
    EXPECT_EQ(vm.SelectedConnection()->SourceAETitle, "OCTROOM") << "the only inbound source is picked";
    bool accepted = false;
    for (const auto& row : vm.ActivityEvents()->Snapshot()) {
        // rfind with position 0 is a prefix test, so whatever follows "accepted" in the summary
        // may vary.
        if (row->Summary.rfind("OCTROOM - C-STORE accepted", 0) == 0) accepted = true;
    }
    EXPECT_TRUE(accepted) << "the activity shows the store for that peer";
    EXPECT_NE(vm.ReceivedTodayStat()->Value, "0");
    EXPECT_EQ(vm.ReceivedTodayStat()->StatusLabel, "Observed");
    const auto card = vm.VisibleInboundConnections()->GetAt(0);
    EXPECT_EQ(card->Name, "Exam room OCT");
    EXPECT_EQ(card->PrimaryCapabilityLabel, "C-STORE");
    EXPECT_EQ(card->RecentActivityText.rfind("Receiving - ", 0), 0u) << card->RecentActivityText;
}

} // namespace
