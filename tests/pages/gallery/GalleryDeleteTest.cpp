#include "GalleryActFixture.h"
#include "fakes/FakeBlobStore.h"
#include "fakes/RealUploads.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <QTest>
#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

namespace GalleryActTest {
namespace {

using Answer = Platform::Xaml::HeadlessDialogService::Answer;

// The sync of the uploads on the pool, as the app runs it.
Platform::Runtime::UiTask<> SyncUploads(StorageMgr* store) {
    co_await Platform::Runtime::Background([store] { store->SyncImgUploads(); });
}

class GalleryDeleteTest : public GalleryActFixture {
protected:
    std::filesystem::path UnsavedFile(const Img& img) const { return folders.Unsaved / (img.Id.ToString() + ".SER"); }
    size_t CloudDeletes() const {
        size_t n = 0;
        for (const auto& r : cloud.Requests()) n += r.Method == "DELETE" && r.Path.rfind("/Image/", 0) == 0;
        return n;
    }
    // The real background transfers against a blob store; they outlive the page, which
    // follows them while it is open.
    struct Uploads {
        explicit Uploads(TestKit::FakeCloud& cloud) : real(cloud, blobs, transfers.Path()) {}
        TestKit::FakeBlobStore blobs;
        TestKit::TempDir transfers{"talvane-delete-transfers"};
        TestKit::RealUploads real;
    };
    std::unique_ptr<Uploads> uploads;

    // A right click on the image in its viewer, then "Delete" of its menu, with it the one
    // image selected, opens "Delete this image?".
    void AskToDelete(const std::shared_ptr<Img>& img) {
        auto* image = page->GetGalleryImageElement(img);
        ASSERT_NE(image, nullptr);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        frame->UpdateLayout();
        QWidget* widget = page->GetImageScrollViewer(image)->Widget();
        ASSERT_TRUE(widget->isVisible());
        QTest::mouseClick(widget, Qt::RightButton, {}, widget->rect().center());
        Settle();
        ASSERT_EQ(page->mSelectedImg, img);
        ASSERT_EQ(page->GallerySelectedItems().Size(), 1u);
        page->ImageActionsDeleteMenuChoice->PerformClick();
        Settle();
        ASSERT_TRUE(page->ImageDeleteConfirmationFlyout->IsOpen());
    }
    // A press on the flyout's button, or (once the flyout has closed) the button's click.
    void ClickConfirm() {
        QWidget* button = page->btnImageDeleteConfirmed->Widget();
        if (page->ImageDeleteConfirmationFlyout->IsOpen()) {
            ASSERT_TRUE(button->isVisible());
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        } else {
            page->btnImageDeleteConfirmed->PerformClick();
        }
        Settle();
    }
};

TEST_F(GalleryDeleteTest, ConfirmedDeleteOfANewImageRemovesItsFileAndCallsNoCloud) {
    Open();
    auto img = AddDirtyImg();
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*img));
    ASSERT_TRUE(std::filesystem::exists(UnsavedFile(*img)));
    OpenAndSelect({img});
    AskToDelete(img);
    ClickConfirm();
    EXPECT_FALSE(page->mImgs->Contains(img));
    EXPECT_FALSE(page->mSelectedImgs->Contains(img));
    EXPECT_FALSE(std::filesystem::exists(UnsavedFile(*img)));
    EXPECT_EQ(CloudDeletes(), 0u);
    EXPECT_FALSE(page->ImageDeleteConfirmationFlyout->IsOpen());
}

// The question is about the image it was opened on: one that arrives meanwhile and becomes
// the selected image is not what the answer deletes.
TEST_F(GalleryDeleteTest, TheConfirmationDeletesTheImageItAskedAboutNotOneThatArrivedMeanwhile) {
    Open();
    auto chosen = AddDirtyImg();
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*chosen));
    OpenAndSelect({chosen});
    AskToDelete(chosen);

    auto arrived = AddDirtyImg();
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*arrived));
    Settle();
    OpenAndSelect({arrived});
    ASSERT_EQ(page->mSelectedImg, arrived);
    ASSERT_TRUE(page->ImageDeleteConfirmationFlyout->IsOpen());

    ClickConfirm();
    EXPECT_FALSE(page->mImgs->Contains(chosen));
    EXPECT_FALSE(std::filesystem::exists(UnsavedFile(*chosen)));
    EXPECT_TRUE(page->mImgs->Contains(arrived));
    EXPECT_TRUE(std::filesystem::exists(UnsavedFile(*arrived)));
    EXPECT_FALSE(page->ImageDeleteConfirmationFlyout->IsOpen());
}

TEST_F(GalleryDeleteTest, TheConfirmationClosesWhenItsImageLeavesThePage) {
    Open();
    auto chosen = AddDirtyImg();
    auto other = AddDirtyImg();
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*other));
    OpenAndSelect({chosen});
    AskToDelete(chosen);
    page->mImgs->Remove(chosen);
    Settle();
    EXPECT_FALSE(page->ImageDeleteConfirmationFlyout->IsOpen());
    // A later confirmation, asked about nothing, deletes nothing.
    ClickConfirm();
    EXPECT_TRUE(page->mImgs->Contains(other));
    EXPECT_TRUE(std::filesystem::exists(UnsavedFile(*other)));
}

TEST_F(GalleryDeleteTest, ASavedImageStaysOnThePageUnlessTheCloudDeletedIt) {
    enum class Cloud { Deletes, Refuses, NotFound, Offline };
    struct Case {
        Cloud cloud;
        bool deleted;
        std::vector<std::string> dialogs;
    };
    const Case cases[] = {
        {Cloud::Deletes, true, {}},
        {Cloud::Refuses, false, {"Delete Failed"}},
        {Cloud::NotFound, false, {"Delete Failed"}},
        {Cloud::Offline, false, {"Internet Connection Lost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cloud));
        const std::string id = AddSavedImg();
        Open();
        auto img = ImgById(id);
        ASSERT_TRUE(img);
        OpenAndSelect({img});
        const size_t before = dialogs->Shown().size();
        if (c.cloud == Cloud::Refuses) cloud.MarkOtherProvider(id);
        if (c.cloud == Cloud::NotFound) cloud.Images(); // the id below is unknown to the cloud
        if (c.cloud == Cloud::Offline) {
            Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::None);
        }
        if (c.cloud == Cloud::NotFound) img->Id = Guid::NewGuid();
        for (size_t i = 0; i < c.dialogs.size(); ++i) dialogs->Script(Answer::Click("OK"));
        const bool deleted = Run(page->Delete(img));
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_EQ(page->mImgs->Contains(img), !c.deleted);
        EXPECT_EQ(img->IsHidden, c.deleted);
        const auto shown = dialogs->Shown();
        std::vector<std::string> titles;
        for (size_t i = before; i < shown.size(); ++i) titles.push_back(shown[i].Title);
        EXPECT_EQ(titles, c.dialogs);
    }
}

TEST_F(GalleryDeleteTest, SeveralSelectedShowAllSixteenFirstAndCancelKeepsThem) {
    std::vector<std::string> ids = {AddSavedImg(), AddSavedImg(), AddSavedImg()};
    Open();
    std::vector<std::shared_ptr<Img>> imgs;
    for (const auto& id : ids) imgs.push_back(ImgById(id));
    OpenAndSelect(imgs);

    dialogs->Script(Answer::Click("Cancel"));
    page->ImageActionsDelete_Click();
    Settle();
    EXPECT_EQ(page->StatusBarItemsPerPageSlider->Value(), 4);
    EXPECT_EQ(page->StatusBarLayoutButton->Label(), "Layout: 16x");
    ASSERT_FALSE(dialogs->Shown().empty());
    EXPECT_EQ(dialogs->Shown().back().Title, "Delete 3 images?");
    EXPECT_EQ(dialogs->Shown().back().Content, "Are you sure you want to delete these 3 selected images?");
    EXPECT_EQ(page->mSelectedImgs->Size(), 3u);
    EXPECT_EQ(CloudDeletes(), 0u);

    // The cloud refuses the second: it comes back, the others go.
    cloud.MarkOtherProvider(ids[1]);
    dialogs->Script(Answer::Click("Continue"));
    dialogs->Script(Answer::Click("OK"));
    page->ImageActionsDelete_Click();
    Settle();
    EXPECT_EQ(CloudDeletes(), 3u);
    EXPECT_FALSE(page->mImgs->Contains(imgs[0]));
    EXPECT_TRUE(page->mImgs->Contains(imgs[1]));
    EXPECT_FALSE(page->mImgs->Contains(imgs[2]));
    EXPECT_FALSE(page->mSelectedImgs->Contains(imgs[0]));
    EXPECT_FALSE(page->mSelectedImgs->Contains(imgs[2]));
    EXPECT_EQ(cloud.Images().size(), 1u);
    EXPECT_EQ(DialogTitles().back(), "Delete Failed");
}

// An image deleted while its save runs (the upload holds the image's claim, its record in
// "uploading") is deleted once that save has ended, with every record it has: none is left
// for the sync of the uploads to send, and the image does not come back.
TEST_F(GalleryDeleteTest, AnImageDeletedDuringItsUploadDoesNotComeBack) {
    uploads = std::make_unique<Uploads>(cloud);
    App::aCreateLocalThumbnails = false;
    struct Thumbnails {
        ~Thumbnails() { App::aCreateLocalThumbnails = true; }
    } thumbnails;
    Open();
    auto img = AddDirtyImg();
    img->FileType = std::string("JPG");
    img->HdImgUrl = (folders.ImgInbox / ("HD_" + img->Id.ToString() + ".JPG")).string();
    std::ofstream(*img->HdImgUrl, std::ios::binary) << std::string(3000, 'h');
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*img));
    const std::string record = img->Id.ToString() + ".SER";
    std::filesystem::rename(folders.Unsaved / record, folders.Uploading / record);
    OpenAndSelect({img});

    // The upload: it holds the image's claim until it is let go.
    std::atomic<bool> claimed{false}, letGo{false};
    std::thread upload([&] {
        const StorageMgr::UploadClaim claim(img->Id);
        claimed = claim.Held();
        while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!claimed) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    AskToDelete(img);
    QWidget* button = page->btnImageDeleteConfirmed->Widget();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    rt.RunUntilIdle();
    // Asked while the upload runs, the delete has not happened yet.
    EXPECT_TRUE(std::filesystem::exists(folders.Uploading / record));
    letGo = true;
    upload.join();
    Settle();
    EXPECT_FALSE(page->mImgs->Contains(img));
    EXPECT_FALSE(std::filesystem::exists(folders.Unsaved / record));
    EXPECT_FALSE(std::filesystem::exists(folders.Uploading / record));

    // The sync of the uploads finds nothing of it to send.
    rt.RunToCompletion(SyncUploads(store.get()));
    for (const auto& r : cloud.Images()) EXPECT_NE(r.value("Id", ""), img->Id.ToString());
}

} // namespace
} // namespace GalleryActTest
