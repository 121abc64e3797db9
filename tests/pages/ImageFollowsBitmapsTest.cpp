#include "pages/common/ImageFollowsBitmaps.h"

#include "platform/imaging/BitmapImage.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using TalWinRT::Img;

// A list makes its element while the loaders run on the pool: a bitmap that arrives before
// the element follows its record is shown as surely as one that arrives after.
TEST(ImageFollowsBitmaps, TheElementShowsABitmapThatArrivedBeforeOrAfterItFollowedItsRecord) {
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    const auto pickThumbnail = [](const Img& i) { return i.ThumbnailBitmap(); };

    // Arrived while the element was being made, after its maker last looked at the record.
    auto early = std::make_shared<Img>();
    const auto before = std::make_shared<Platform::Imaging::BitmapImage>();
    early->ThumbnailBitmap(before);
    auto first = std::make_shared<Platform::Xaml::Image>();
    TalWinRT::ImageFollowsBitmaps(first, early, pickThumbnail);
    rt.RunUntilIdle();
    EXPECT_EQ(first->Source(), before);

    // Arrives on a pool thread once the element follows.
    auto late = std::make_shared<Img>();
    auto second = std::make_shared<Platform::Xaml::Image>();
    TalWinRT::ImageFollowsBitmaps(second, late, pickThumbnail);
    EXPECT_EQ(second->Source(), nullptr);
    const auto after = std::make_shared<Platform::Imaging::BitmapImage>();
    std::thread([&] { late->ThumbnailBitmap(after); }).join();
    rt.RunUntilIdle();
    EXPECT_EQ(second->Source(), after);
}

} // namespace
