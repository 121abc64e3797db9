/*
 * Tests the upload page against a fake blob store, and the page shown when a print preview is
 * unavailable. The upload fixture installs a real transfer service with its journal in a temporary
 * folder, and tests create uploads through it before opening the page, which then lists what the
 * service has registered. Opening alternates between Qt events and the test runtime until the page
 * has no work left. The percentage test and the print preview test do without that fixture.
 */
#include "pages/printpreview/PrintPreviewUnavailable.h"
#include "pages/upload/UploadPage.h"

#include "appcore/App.h"
#include "fakes/FakeBlobStore.h"
#include "platform/net/NetworkInformation.h"
#include "platform/transfer/BackgroundTransfer.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace UploadPageTest {
namespace {

using namespace TalWinRT;
using namespace std::chrono_literals;
using namespace Platform::Transfer;

// The percentage is cut, not rounded: 999 of 1000 gives 99%. A total of zero gives 0% even with
// 500 bytes sent, so nothing is divided by zero. The largest 64-bit pair must still give 100%,
// which rules out multiplying sent by 100 in 64 bits, since that would wrap.
TEST(UploadProgressRow, PercentOfTheBytesSentAndZeroBeforeTheSizeIsKnown) {
    struct Case {
        uint64_t sent, total;
        const char* text;
    };
    for (const Case& c : {Case{0, 0, "0%"}, Case{500, 0, "0%"}, Case{0, 1000, "0%"}, Case{999, 1000, "99%"},
                          Case{1000, 1000, "100%"}, Case{1, 3, "33%"},
                          Case{18446744073709551615u, 18446744073709551615u, "100%"}}) {
        EXPECT_EQ(UploadPage::SentPercentage(c.sent, c.total), c.text) << c.sent << "/" << c.total;
    }
}

class UploadPageTest : public StorageTest::StorageFixture {
protected:
    // The base fixture comes first. The resource folder, page type and transfer service must be in
    // place before a test creates an upload or navigates to the page.
    void SetUp() override {
        StorageFixture::SetUp();
        App::aAppFolder = TestKit::SourceDir() / "resources";
        Platform::Xaml::Frame::RegisterPageType<UploadPage>(PageTypes::UploadPage);
        BackgroundTransferService::Options options;
        options.JournalFile = dir / "data" / BackgroundTransferService::kJournalFileName;
        options.Http.IdleTimeout = 30s;
        BackgroundTransferService::Install(options);
        file = dir.WriteFile("hd_a.jpg", std::string(150000, 'h'));
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
    }
    void TearDown() override {
        // Work the page has queued runs out while the page still exists.
        if (frame && frame->Content()) rt.RunUntilIdle();
        frame.reset();
        window.reset();
        // A test may leave a PUT held by the store. It is released before Shutdown, so the service
        // is not stopped while that request still waits for its answer.
        blobs.ReleaseHeld();
        BackgroundTransferService::Shutdown();
        // The folder is static and would otherwise carry over into later tests.
        App::aAppFolder = std::nullopt;
        StorageFixture::TearDown();
    }
    // Only creates the operation. The caller starts it and decides whether to wait for its end or
    // leave it in flight.
    std::shared_ptr<UploadOperation> Create(const std::string& path) {
        BackgroundUploader uploader;
        uploader.Method = "PUT";
        uploader.SetRequestHeader("Filename", "hd_a.jpg");
        uploader.SetRequestHeader("x-ms-version", "2020-10-02");
        uploader.SetRequestHeader("x-ms-blob-type", "BlockBlob");
        uploader.SetRequestHeader("sv", "2020-10-02");
        return uploader.CreateUpload(blobs.UploadUrl(path), Platform::Storage::StorageFile(file));
    }
    std::shared_ptr<UploadPage> Open() {
        window->Widget()->resize(1280, 800);
        window->Activate();
        frame->Navigate(PageTypes::UploadPage);
        auto page = std::dynamic_pointer_cast<UploadPage>(frame->Content());
        // One pass may not be enough, because finished work can post Qt events and those can start
        // more work; hence several rounds of events, page work and idle running.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            rt.Ui().RunUntil([&] { return !page->HasWorkRunning(); });
            rt.RunUntilIdle();
        }
        return page;
    }

    TestKit::TempDir dir;
    std::filesystem::path file;
    TestKit::FakeBlobStore blobs;
    // Declared before the window and frame, so it is built before them and destroyed after them;
    // widgets need a living QApplication.
    XamlTest::QtApp qtApp;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
};

TEST_F(UploadPageTest, NoUploadsLeaveBothListsEmpty) {
    auto page = Open();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->listViewRunningUploads->ItemCount(), 0u);
    EXPECT_EQ(page->listViewNotRunningUploads->ItemCount(), 0u);
    EXPECT_EQ(page->txtActionBarUsername->Text(), "ana@clinic.test");
}

TEST_F(UploadPageTest, RunningAndEndedUploadsAreListedApart) {
    // One finished but still registered, one held by the store mid-send.
    Create("/images/done.jpg")->StartAsync()->Get();
    // Added only after the first upload has finished, so that the fault meets the second one.
    blobs.AddFault({TestKit::BlobFaultKind::NoAnswer, "PUT", "", 1});
    auto held = Create("/images/held.jpg");
    held->StartAsync();
    // Waits until the request has reached the store; otherwise the page could open before the
    // upload is really under way.
    ASSERT_TRUE(blobs.WaitForHeld(1, 30s));
    auto page = Open();
    ASSERT_EQ(page->mRunningUploads->Size(), 1u);
    ASSERT_EQ(page->mNotRunningUploads->Size(), 1u);
    const auto done = page->mNotRunningUploads->GetAt(0);
    EXPECT_EQ(done.Filename, "hd_a.jpg");
    // The file has 150000 bytes and shows as 150, so these fields count units of 1000 bytes.
    EXPECT_EQ(done.MbSent, 150u);
    EXPECT_EQ(done.TotalMbToSend, 150u);
    EXPECT_EQ(done.SentPercentage, "100%");
    EXPECT_FALSE(done.HasRestarted);
    EXPECT_EQ(page->mRunningUploads->GetAt(0).TotalMbToSend, 150u);
    window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile("uploads.png").string()));
}

TEST(PrintPreviewUnavailablePage, TakesThePaperAndPrintableSizes) {
    // This test has no fixture, so it brings its own QApplication and runtime and must clear the
    // static resource folder at its end.
    XamlTest::QtApp qtApp;
    TestKit::VirtualRuntime rt;
    App::aAppFolder = TestKit::SourceDir() / "resources";
    // Letter paper at 1/96 inch with a quarter inch printer margin.
    PrintPreviewUnavailable page(Platform::Xaml::Size{816, 1056}, Platform::Xaml::Size{768, 1008});
    EXPECT_EQ(page.page->Width(), 816);
    EXPECT_EQ(page.page->Height(), 1056);
    EXPECT_EQ(page.printablePage->Width(), 768);
    EXPECT_EQ(page.printablePage->Height(), 1008);
    // The printable area is centred on the paper: (816 - 768) / 2 = 24.
    EXPECT_EQ(page.printablePage->Margin().Left, 24);
    EXPECT_FALSE(page.text->Text().empty());
    page.Widget()->resize(816, 1056);
    page.Widget()->show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    page.Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile("printpreview-unavailable.png").string()));
    // The default constructor takes no sizes but must still build the page's elements.
    PrintPreviewUnavailable plain;
    EXPECT_TRUE(plain.border != nullptr);
    App::aAppFolder = std::nullopt;
}

} // namespace
} // namespace UploadPageTest
