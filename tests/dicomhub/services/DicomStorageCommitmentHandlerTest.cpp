/*
 * Runs storage commitment end to end over loopback: requests go to a real listener, and a local
 * receiver collects the event reports that come back. Each test compares the N-ACTION status with
 * what is reported, logged or journalled. Reports are delivered in the background, so a test first
 * waits for the expected number of reports and then for the thread pool to go idle before it reads
 * log lines or rows that the delivery may still be writing.
 */
#include "dicomhub/services/StorageCommitmentFixture.h"

#include "dicomhub/DicomPdu.h"

#include "cloud/settings/ConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/DicomStorageCommitmentHandler.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "support/HostileDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace TalWinRT;
using HubTest::EventReportReceiver;
using HubTest::NActionArgs;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

// The real listener with the handler registered as the launch sequence registers it.
class StorageCommitmentFrontEnd : public HubTest::StorageCommitmentFixture {
protected:
    // Settings, inbox folder, capture pipeline and handler are all in place before the listener
    // starts, so no association can meet a half-configured one. The receiver is a member and
    // already exists here, which is why its port can be registered at the end.
    void SetUp() override {
        StorageCommitmentFixture::SetUp();
        DicomReceiver::ResetInstance();
        ConfigService::ResetState();
        App::aLimitDicomTraffic = false;
        port = HubTest::FreeLoopbackPort();
        Platform::Storage::ApplicationData::LocalSettings().Insert(DicomConfigService::DICOM_PORT_TOKEN,
                                                                   Platform::Storage::ApplicationDataContainer::Value(port));
        std::filesystem::create_directories(scratch.Path() / "inbox");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(
            ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(scratch.Path() / "inbox"));
        DicomReceiver::SetCapturePipeline(std::make_shared<HubTest::AcceptingCapture>());
        DicomStorageCommitmentHandler::Register();
        // A fatal failure here makes the test framework skip the test body, so no test talks to a
        // port without a listener; TearDown still runs.
        ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        RegisterRequestor(receiver.Port());
    }
    // Stops the listener and drains the pool before it clears the handler and pipeline, so
    // background work has ended when they go. The static settings are put back for whichever test
    // runs next.
    void TearDown() override {
        DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomReceiver::SetServiceHandler(DicomServiceKind::StorageCommitment, nullptr);
        DicomReceiver::SetCapturePipeline(nullptr);
        App::aLimitDicomTraffic = true;
        ConfigService::ResetState();
        StorageCommitmentFixture::TearDown();
    }
    // Gives the handler's messages, oldest first, so the tests can use back() for the latest
    // outcome.
    std::vector<std::string> Lines() { return LogMessages("DicomStorageCommitment"); }

    int port = 0;
    EventReportReceiver receiver;
};

// A requester that sends the N-ACTION command, announces its data set and then says nothing
// loses the association at the listener's DIMSE time-out.
TEST_F(StorageCommitmentFrontEnd, ARequesterSilentAfterItsCommandIsDroppedAtTheTimeOut) {
    // SetUp has already started a listener with the usual limits; it is dropped so that the one
    // started below runs with the one-second time-out.
    DicomReceiver::ResetInstance();
    const auto previous = DicomReceiver::ListenerLimits();
    auto limits = previous;
    limits.DimseTimeoutSeconds = 1;
    DicomReceiver::SetListenerLimits(limits);
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    Platform::Runtime::ThreadPool::Default()->WaitIdle();

    HubTest::RawPeer peer(port);
    // Offers a single presentation context with ID 1. The reply must be an associate accept, type
    // 0x02, with result 0 for that context, or the command below would travel on a context that
    // was never agreed.
    ASSERT_TRUE(peer.Send(HubTest::AssociateRequest(
        "STORESCP", "SILENT", {{1, UID_StorageCommitmentPushModelSOPClass, {UID_LittleEndianImplicitTransferSyntax}}})));
    const auto ac = peer.Read();
    ASSERT_EQ(ac.Type, 0x02);
    ASSERT_THAT(ac.ContextResults, ElementsAre(Pair(1, 0)));

    // The command set in implicit little endian: its elements, then its group length first.
    std::vector<uint8_t> elements;
    // Appends one element of group 0000: tag, four-byte length, value, with the low byte first.
    // For example, element(0x0110, us(1)) adds 00 00 10 01 02 00 00 00 01 00.
    const auto element = [&](uint16_t tag, const std::string& value) {
        for (const uint16_t v : {uint16_t{0x0000}, tag}) elements.insert(elements.end(), {uint8_t(v), uint8_t(v >> 8)});
        const auto size = static_cast<uint32_t>(value.size());
        for (int i = 0; i < 4; ++i) elements.push_back(uint8_t(size >> (8 * i)));
        elements.insert(elements.end(), value.begin(), value.end());
    };
    const auto us = [](uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    // DICOM values have even length, so a UID with an odd number of characters gets one trailing
    // NUL, which the element length then counts.
    const auto ui = [](std::string uid) { return uid.size() % 2 ? uid + '\0' : uid; };
    element(0x0003, ui(UID_StorageCommitmentPushModelSOPClass));
    element(0x0100, us(0x0130)); // N-ACTION-RQ
    element(0x0110, us(1));
    element(0x0800, us(0x0000)); // a data set follows
    element(0x1001, ui(UID_StorageCommitmentPushModelSOPInstance));
    element(0x1008, us(1));
    std::vector<uint8_t> command;
    const auto length = static_cast<uint32_t>(elements.size());
    // The group length element counts only the bytes after itself, so it can be built only once
    // the others are complete. The six elements here take 28 + 10 + 10 + 10 + 30 + 10 = 98 bytes,
    // and these 12 bring the command to 110.
    command = {0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
               uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    command.insert(command.end(), elements.begin(), elements.end());
    // The PDV length covers the context ID, the control byte and the command: 110 + 2 = 112. The
    // PDU length adds the PDV's own four-byte length field: 116.
    const auto pdv = static_cast<uint32_t>(command.size() + 2);
    const auto pdu = pdv + 4;
    // PDU and PDV lengths are big endian, unlike the command set inside. The closing 0x01 is the
    // context ID, and 0x03 marks a command fragment that is also the last one, so the listener
    // takes the command as complete and waits for the data set.
    std::vector<uint8_t> pData = {0x04, 0x00, uint8_t(pdu >> 24), uint8_t(pdu >> 16), uint8_t(pdu >> 8), uint8_t(pdu),
                                  uint8_t(pdv >> 24), uint8_t(pdv >> 16), uint8_t(pdv >> 8), uint8_t(pdv), 0x01, 0x03};
    pData.insert(pData.end(), command.begin(), command.end());
    ASSERT_TRUE(peer.Send(pData));

    // An abort or the closed connection; a listener still waiting answers nothing.
    const auto answer = peer.Read(30);
    EXPECT_TRUE(answer.Type == 0x07 || answer.Type == 0) << "answer type " << answer.Type;
    // TearDown does not restore the listener limits, so the one-second time-out is taken back
    // here.
    DicomReceiver::SetListenerLimits(previous);
}

TEST_F(StorageCommitmentFrontEnd, RefusedRequestsGetTheirStatus) {
    // One valid request goes through first, so that its transaction UID is already journalled when
    // the repeated case sends it again.
    Retain("1.9.1");
    const auto item = std::make_pair(std::optional<std::string>(HubTest::Instance().SopClass),
                                     std::optional<std::string>("1.9.1"));
    NActionArgs first;
    first.TransactionUid = "1.5.1";
    first.Items = {item};
    ASSERT_EQ(HubTest::SendNAction(port, first), 0x0000);
    // Its report is delivered in the background; the lines below are the refusals' own.
    ASSERT_TRUE(receiver.WaitForReports(1));
    Platform::Runtime::ThreadPool::Default()->WaitIdle();

    struct Case {
        std::string what;
        NActionArgs args;
        int status;
        std::string line; // the start of the last line, or its end for a rejection
    };
    // Each copy differs from the accepted request in what it tests, while the repeated one stays
    // identical. The copies without items and from the stranger also get new transaction UIDs,
    // since 1.5.1 would make them duplicates as well and blur which check refused them.
    NActionArgs actionType2 = first, otherInstance = first, blankUid = first, noItems = first, repeated = first,
                stranger = first;
    actionType2.ActionTypeId = 2;
    otherInstance.SopInstance = "1.2.840.10008.1.20.1.2";
    blankUid.TransactionUid = " ";
    noItems.TransactionUid = "1.5.2";
    noItems.Items.clear();
    stranger.TransactionUid = "1.5.3";
    stranger.CallingAe = "STRANGER";
    // The first two cases still carry 1.5.1 but must get their own status, not the duplicate's
    // 0x0210, and their log lines show no transaction UID.
    for (const auto& c : std::vector<Case>{
             {"action type 2", actionType2, 0x0123,
              "stage=invalid-request requestorAe=MODALITY transactionUid=(none) actionTypeId=2 "
              "callbackDestination=n/a detail=unsupported-action-type"},
             {"other instance", otherInstance, 0x0112,
              "stage=invalid-request requestorAe=MODALITY transactionUid=(none) actionTypeId=1 "
              "callbackDestination=n/a detail=unsupported-sop-instance"},
             {"blank UID", blankUid, 0x0121, "detail=failureDetail=missing-transaction-uid"},
             {"no items", noItems, 0x0121, "detail=failureDetail=missing-referenced-sops"},
             {"repeated UID", repeated, 0x0210, "detail=failureDetail=duplicate-transaction-uid"},
             {"unregistered requestor", stranger, 0x0110,
              "detail=failureDetail=untrusted-callback-destination callbackResolution=unknown-destination "
              "operatorAction=register-enable-requestor-ae-with-storage-commitment-callback-host-port-and-listener"}}) {
        EXPECT_EQ(HubTest::SendNAction(port, c.args), c.status) << c.what;
        const auto last = Lines().back();
        // Finding the prefix at position 0 means the case gives the whole line, which is compared
        // exactly. Otherwise only the stage at the start and the detail at the end are checked,
        // leaving the fields between them free.
        if (c.line.rfind("stage=", 0) == 0) {
            EXPECT_EQ(last, c.line) << c.what;
        } else {
            EXPECT_THAT(last, StartsWith("stage=rejected ")) << c.what;
            EXPECT_THAT(last, EndsWith(c.line)) << c.what;
        }
    }
    // Only the first, accepted request has a row; a refusal must not leave one.
    EXPECT_EQ(JournalSql("SELECT COUNT(*) FROM storage_commitment_transactions;"), "1\n");
}

// A data set of 8,000 nested sequences would overflow the stack of DCMTK's recursive parser.
// It arrives whole before it is refused, so the requester is answered "processing failure" on
// its association, nothing of it is journalled or reported, and the next request on that
// association is served.
TEST_F(StorageCommitmentFrontEnd, ADeeplyNestedRequestIsAnsweredProcessingFailureAndTheAssociationGoesOn) {
    Retain("1.9.1");
    NActionArgs nested;
    nested.DataSetFile = TestKit::HostileDicom::WriteNestedSequences(scratch.Path() / "nested.dcm", 8000);
    NActionArgs next;
    next.TransactionUid = "1.5.1";
    next.Items = {{HubTest::Instance().SopClass, std::string("1.9.1")}};
    // Both requests go over one association and the statuses come back in sending order, so the
    // 0x0000 shows that the refusal left the association usable.
    ASSERT_THAT(HubTest::SendNActions(port, {nested, next}), ElementsAre(0x0110, 0x0000));
    ASSERT_TRUE(receiver.WaitForReports(1));
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    ASSERT_EQ(receiver.Reports().size(), 1u);
    EXPECT_EQ(receiver.Reports()[0].TransactionUid, "1.5.1");
    EXPECT_EQ(receiver.Associations(), 1);
    EXPECT_EQ(JournalSql("SELECT transaction_uid FROM storage_commitment_transactions;"), "1.5.1\n");
    const auto lines = Lines();
    // Stops the test before the indexing below could run past the end of a shorter log.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[0], AllOf(StartsWith("stage=request-data-set-refused detail=refused before parsing: "),
                                HasSubstr("sequences nested deeper than 32 levels")));
    // The refused request leaves a single line, so the second line already belongs to the request
    // that followed it.
    EXPECT_THAT(lines[1], StartsWith("stage=request requestorAe=MODALITY transactionUid=1.5.1 "));
}

TEST_F(StorageCommitmentFrontEnd, AnAcceptedRequestIsAnsweredThenReported) {
    Retain("1.9.1");
    NActionArgs args;
    args.TransactionUid = "1.5.1";
    // One item is retained and the other has neither UID, which gives the counts in the log below:
    // requested 2, success 1, failure 1.
    args.Items = {{HubTest::Instance().SopClass, std::string("1.9.1")}, {std::nullopt, std::nullopt}};
    ASSERT_EQ(HubTest::SendNAction(port, args), 0x0000);
    ASSERT_TRUE(receiver.WaitForReports(1));
    // The receiver can hold the report before the sender has logged the response, so the last
    // expected line is certain only once the pool is idle.
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    const auto report = receiver.Reports()[0];
    // Type 2 says that at least one instance failed; a report where everything succeeded would
    // carry type 1.
    EXPECT_EQ(report.EventTypeId, 2);
    EXPECT_THAT(report.Succeeded, ElementsAre("1.9.1"));
    // The blank item is reported without UIDs, as an invalid instance.
    EXPECT_THAT(report.Failed, ElementsAre(Pair("", 279)));
    const std::string destination = "MODALITY@127.0.0.1:" + std::to_string(receiver.Port());
    // The match is exact in number and order. The request line has no callback destination yet; it
    // appears from the journaled line onwards, once it has been resolved.
    EXPECT_THAT(Lines(),
                ElementsAre("stage=request requestorAe=MODALITY transactionUid=1.5.1 actionTypeId=1 requestedCount=2 "
                            "callbackDestination=n/a detail=n/a",
                            "stage=journaled requestorAe=MODALITY transactionUid=1.5.1 actionTypeId=1 "
                            "requestedCount=2 successCount=1 failureCount=1 callbackDestination=" + destination +
                                " detail=callbackResolution=resolved durabilityPolicy=local-retained",
                            "stage=event-report-attempt requestorAe=MODALITY transactionUid=1.5.1 requestedCount=2 "
                            "successCount=1 failureCount=1 callbackDestination=" + destination +
                                " detail=journal-driven-dispatch durabilityPolicy=local-retained",
                            "stage=event-report-succeeded requestorAe=MODALITY transactionUid=1.5.1 requestedCount=2 "
                            "successCount=1 failureCount=1 callbackDestination=" + destination +
                                " detail=responseStatus=Success durabilityPolicy=local-retained"));
}

// A re-send of an instance with other bytes is quarantined while its C-STORE says
// Success; committing it would vouch for bytes other than those just sent.
TEST_F(StorageCommitmentFrontEnd, AQuarantinedLastCopyFailsAndTheReportProposesTheScpRole) {
    // This instance is never sent again, so it stays committed throughout and any failure below
    // concerns 1.9.1 alone.
    Retain("1.9.2");
    HubTest::Instance inst;
    inst.Sop = "1.9.1";
    // The prefix ends with an open quote that each use closes after the file path. The timeout
    // command ends a store that hangs, so the test fails instead of blocking.
    const std::string store = "timeout -k 1 120 storescu -to 60 -aet MODALITY -aec STORESCP 127.0.0.1 " +
                              std::to_string(port) + " '";
    // The comment changes the file's bytes while the SOP instance UID stays 1.9.1, which is what
    // makes a later copy a conflict and not a new instance.
    inst.Comment = "first";
    ASSERT_EQ(HubTest::Run(store + HubTest::WriteDicom(scratch.Path() / "a.dcm", inst).string() + "'").ExitCode, 0);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    NActionArgs args;
    args.TransactionUid = "1.5.1";
    args.Items = {{inst.SopClass, std::string("1.9.1")}, {inst.SopClass, std::string("1.9.2")}};
    ASSERT_EQ(HubTest::SendNAction(port, args), 0x0000);
    ASSERT_TRUE(receiver.WaitForReports(1));
    EXPECT_THAT(receiver.Reports()[0].Succeeded, ElementsAre("1.9.1", "1.9.2"));
    // The hub opens this association itself, and a requester is SCU by default. It acts as
    // provider of the commitment service, so it has to propose the SCP role for its report.
    EXPECT_EQ(receiver.Reports()[0].ContextRole, static_cast<int>(ASC_SC_ROLE_SCP));

    inst.Comment = "second";
    const auto resent = HubTest::Run(store + HubTest::WriteDicom(scratch.Path() / "b.dcm", inst).string() + "'");
    ASSERT_EQ(resent.ExitCode, 0) << resent.Output;
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    // Shows that the second copy really was quarantined; without this row the failed commitment
    // below would prove nothing about conflicts.
    ASSERT_EQ(Sql("SELECT COUNT(*) FROM dicom_instance_conflicts;"), "1\n");
    // Each round needs a new transaction UID, because a repeated one is refused as a duplicate.
    // Round n is therefore 1.5.n, and its report sits at index n - 1.
    args.TransactionUid = "1.5.2";
    ASSERT_EQ(HubTest::SendNAction(port, args), 0x0000);
    ASSERT_TRUE(receiver.WaitForReports(2));
    EXPECT_THAT(receiver.Reports()[1].Succeeded, ElementsAre("1.9.2"));
    // 272 is 0x0110, processing failure. The first copy is still retained, but it is no longer the
    // last one sent.
    EXPECT_THAT(receiver.Reports()[1].Failed, ElementsAre(Pair("1.9.1", 272)));

    // The retained bytes sent again are committed again.
    inst.Comment = "first";
    const auto again = HubTest::Run(store + HubTest::WriteDicom(scratch.Path() / "c.dcm", inst).string() + "'");
    ASSERT_EQ(again.ExitCode, 0) << again.Output;
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    args.TransactionUid = "1.5.3";
    ASSERT_EQ(HubTest::SendNAction(port, args), 0x0000);
    ASSERT_TRUE(receiver.WaitForReports(3));
    EXPECT_THAT(receiver.Reports()[2].Succeeded, ElementsAre("1.9.1", "1.9.2"));

    // Once the cloud holds the instance, the retained bytes sent after another quarantined
    // copy are a duplicate that writes nothing, and still the last copy sent: committed.
    Sql("UPDATE dicom_instances SET cloud_original_state='confirmed', cloud_hd_img_url='https://blob/x.dcm', "
        "cloud_mapping_last_seen_utc='2025-01-01T00:00:00Z' WHERE sop_instance_uid='1.9.1';");
    inst.Comment = "second";
    // Sends the file already on disk again, so the bytes are exactly those quarantined earlier.
    ASSERT_EQ(HubTest::Run(store + (scratch.Path() / "b.dcm").string() + "'").ExitCode, 0);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    args.TransactionUid = "1.5.4";
    ASSERT_EQ(HubTest::SendNAction(port, args), 0x0000);
    ASSERT_TRUE(receiver.WaitForReports(4));
    EXPECT_THAT(receiver.Reports()[3].Failed, ElementsAre(Pair("1.9.1", 272)));
    // Read after the quarantined copy and before the duplicate. The receive time is included
    // because a new import could keep the same path and would otherwise go unnoticed.
    const std::string heldRow = Sql("SELECT file_path, received_utc FROM dicom_instances WHERE sop_instance_uid='1.9.1';");
    const auto held = HubTest::Run(store + (scratch.Path() / "c.dcm").string() + "'");
    ASSERT_EQ(held.ExitCode, 0) << held.Output;
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_EQ(Sql("SELECT file_path, received_utc FROM dicom_instances WHERE sop_instance_uid='1.9.1';"), heldRow)
        << "a held duplicate is not imported again";
    args.TransactionUid = "1.5.5";
    ASSERT_EQ(HubTest::SendNAction(port, args), 0x0000);
    ASSERT_TRUE(receiver.WaitForReports(5));
    EXPECT_THAT(receiver.Reports()[4].Succeeded, ElementsAre("1.9.1", "1.9.2"));
}

TEST_F(StorageCommitmentFrontEnd, ADeliveryWaitingForTheCloudIsLoggedAsPending) {
    // Registers the requestor with another durability policy, under which a locally retained copy
    // alone is not enough to send the report.
    RegisterRequestor(receiver.Port(), "corlane-cloud");
    Retain("1.9.1");
    NActionArgs args;
    args.TransactionUid = "1.5.1";
    args.Items = {{HubTest::Instance().SopClass, std::string("1.9.1")}};
    // The request is still accepted with 0x0000; only its report is held back. The test waits for
    // the pool and not for a report, since none is due.
    ASSERT_EQ(HubTest::SendNAction(port, args), 0x0000);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_THAT(Lines().back(), StartsWith("stage=event-report-pending-durability "));
    EXPECT_THAT(Lines().back(), EndsWith("detail=attempted=false pendingDurability=true pendingReferences=1 "
                                         "durabilityPolicy=corlane-cloud failureDetail=pending-corlane-cloud-durability"));
    // The receiver saw no connection at all, which agrees with attempted=false in the log line.
    EXPECT_EQ(receiver.Associations(), 0);
}

} // namespace
