#include "dicomhub/OrthancPeer.h"
#include "dicomhub/services/CloudBridgeTestSupport.h"
#include "platform/imaging/ImagingFixtures.h"

#include "cloud/settings/ConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/DicomQueryRetrieveServices.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"

#include <gmock/gmock.h>

namespace {

using namespace CloudBridgeTest;
using TalWinRT::DicomConfigService;
using TalWinRT::DicomReceiver;
using ::testing::HasSubstr;

// The cloud bridge behind the real listener: what a modality sees with the two cloud
// switches on.
class CloudBridgeOverTheListenerTest : public CloudBridgeFixture {
protected:
    void SetUp() override {
        CloudBridgeFixture::SetUp();
        DicomReceiver::ResetInstance();
        TalWinRT::ConfigService::ResetState();
        // The fixture's switch has already loaded the hub settings; the listener's port goes in first.
        DicomConfigService::ResetForTesting();
        port = HubTest::FreeLoopbackPort();
        Platform::Storage::ApplicationData::LocalSettings().Insert(
            DicomConfigService::DICOM_PORT_TOKEN, Platform::Storage::ApplicationDataContainer::Value(port));
        fs::create_directories(scratch.Path() / "watched");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(
            TalWinRT::ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(scratch.Path() / "watched"));
        DicomReceiver::SetCapturePipeline(std::make_shared<HubTest::AcceptingCapture>());
        TalWinRT::DicomQueryRetrieveServices::Register();
        ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(true);
        DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(true);
    }
    void TearDown() override {
        DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        TalWinRT::DicomQueryRetrieveServices::Unregister();
        DicomReceiver::SetCapturePipeline(nullptr);
        TalWinRT::ConfigService::ResetState();
        CloudBridgeFixture::TearDown();
    }
    std::string Tool(const std::string& tool, const std::string& args) const {
        return "timeout -k 1 120 " + tool + " -v -to 60 -ta 60 -td 60 -aet MODALITY -aec STORESCP " + args +
               " 127.0.0.1 " + std::to_string(port);
    }

    int port = 0;
    TestKit::TempDir scratch{"talvane-bridge-wire"};
};

TEST_F(CloudBridgeOverTheListenerTest, AModalityFindsACloudStudyAndGetsItsGeneratedWrapper) {
    const std::string study = "1.2.826.0.1.3680043.10.91.1";
    const std::string patient = AddPatient("Cloud", "Carla", "EMR-C");
    AddRecent(patient, "Cloud");
    const std::string jpeg = Encoded(ImagingFixtures::Quadrants(40, 30), "jpeg");
    const std::string image = AddImage(patient, "DCM", {{"ImgUrl", Serve("wrap.jpg", jpeg)}});
    SetTags(image, study, study + ".1", study + ".1.1");

    const auto [findStatus, found] =
        RunTool(Tool("findscu", "-S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k PatientName"));
    EXPECT_EQ(findStatus, 0) << found;
    const auto answers = found.substr(std::min(found.size(), found.find("Find Response:")));
    EXPECT_THAT(answers, HasSubstr(study));
    EXPECT_THAT(answers, HasSubstr("(0010,0010) PN [Cloud^R ]")) << "the name as the activity feed gives it";
    EXPECT_THAT(answers, HasSubstr("(0008,0056) CS [ONLINE]"));

    const fs::path received = scratch.Path() / "received";
    fs::create_directories(received);
    const auto [getStatus, got] = RunTool(
        Tool("getscu", "-S -od '" + received.string() + "' -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + study));
    EXPECT_EQ(getStatus, 0) << got;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(received)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << got;
    const auto [dumpStatus, dump] = RunTool("dcmdump -q '" + files[0].string() + "'");
    EXPECT_THAT(dump, HasSubstr("(0008,0016) UI =SecondaryCaptureImageStorage"));
    EXPECT_THAT(dump, HasSubstr(study));
}

} // namespace
