#include "ManageImgsPageFixture.h"

#include "model/Utils.h"
#include "platform/xaml/HeadlessDialogService.h"

#include <gtest/gtest.h>

namespace ManageImgsTest {
namespace {

using Answer = Platform::Xaml::HeadlessDialogService::Answer;

class ManageImgsPageMessagesTest : public PageFixture {
protected:
    void TearDown() override {
        App::slackWebhookUrl = std::string();
        PageFixture::TearDown();
    }
};

// A failed save says that support was alerted only when an alert went out, names each image
// as staff see it, and reaches the cloud's error log by what failed and the images' ids,
// never by the patient it was for.
TEST_F(ManageImgsPageMessagesTest, AFailedSaveClaimsAnAlertOnlyWhenOneWentAndLogsNoPatient) {
    SeedDevices();
    Img img;
    img.Id = Guid::NewGuid();
    img.Name = std::string("15_2");
    img.FileType = std::string("JPG");
    img.Eye = std::string("OD");
    img.CaptureDate = 1736157600000;
    img.DeviceId = IdOf(fundusDevice);
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(img));
    // The store takes the save and leaves the image waiting: it was not saved.
    StorageMgrTestAccess::SetOperation(*store, DataStoreMethod::UpsertImgAsync, [](StorageMgr&, const DataStoreMethodArgs&) {});
    auto page = Open(false);
    ASSERT_EQ(page->SliceGridView->ItemCount(), 1u);
    auto jane = std::make_shared<Patient>();
    jane->id = Guid::NewGuid().ToString();
    jane->Firstname = "Jane";
    jane->Lastname = "Doe";
    page->mPatients = std::make_shared<ManageImgsPage::PatientCollection>(std::vector<std::shared_ptr<Patient>>{jane});
    page->ShowPatients(page->mPatients->Snapshot());
    page->listViewResults->SelectedIndex(0);

    const struct {
        const char* what;
        std::string webhook;
        bool says;
    } cases[] = {{"alerts off", "", false}, {"alerts on", "http://127.0.0.1:9/alerts", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        App::slackWebhookUrl = c.webhook;
        if (page->SliceGridView->SelectedItems().empty()) page->SliceGridView->PerformItemClick(0);
        const size_t before = dialogs->Shown().size();
        dialogs->Script(Answer::PressEnter());
        Run(*page, page->btnTransferImgs_Click());
        ASSERT_EQ(dialogs->Shown().size(), before + 1);
        const auto told = dialogs->Shown().back();
        EXPECT_EQ(told.Title, "Save Failed");
        EXPECT_EQ(told.Content.find(Utils::AlertSentSentence) != std::string::npos, c.says) << told.Content;
        EXPECT_EQ(told.Content.find("15_2"), std::string::npos) << told.Content;
        EXPECT_NE(told.Content.find("FUNDUS OD "), std::string::npos) << told.Content;
    }
    Utils::WaitForStartedErrorLogs();
    size_t popups = 0;
    for (const auto& e : errors->Entries()) {
        if (e.Category != "Popup") continue;
        ++popups;
        EXPECT_EQ(e.Exception, "Image save failed saved=0 imageId=" + img.Id.ToString());
        for (const char* part : {"Jane", "Doe"}) EXPECT_EQ((e.Exception + e.Desc).find(part), std::string::npos);
    }
    EXPECT_EQ(popups, 2u);
}

} // namespace
} // namespace ManageImgsTest
