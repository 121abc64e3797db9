#include "pages/gallery/GalleryActionRules.h"

#include "platform/xaml/DataPackage.h"

#include <gtest/gtest.h>

namespace {

using namespace TalWinRT;
using namespace TalWinRT::GalleryActionRules;
using Platform::Xaml::DataPackage;
using ImgList = Platform::Xaml::ObservableCollection<std::shared_ptr<Img>>;

class GalleryActionRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        CameraMgr::ResetForTests();
        for (int i = 0; i < 5; ++i) imgs.Append(std::make_shared<Img>());
    }
    void TearDown() override { CameraMgr::ResetForTests(); }
    ImgList imgs;
};

TEST_F(GalleryActionRulesTest, DragPayloadPrefersIdOverIndexOverPlainText) {
    const std::string id3 = imgs.GetAt(3)->Id.ToString();
    struct Case {
        std::optional<std::string> imgId, imgIndex, text;
        std::string payload;
    };
    const Case cases[] = {
        {id3, "1", "2", id3},
        {" ", "1", "2", "1"},
        {std::nullopt, "", "2", "2"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        DataPackage package;
        if (c.imgId) package.SetData(ImgIdFormat, *c.imgId);
        if (c.imgIndex) package.SetData(ImgIndexFormat, *c.imgIndex);
        if (c.text) package.SetText(*c.text);
        EXPECT_EQ(ReadDragPayload(&package), c.payload);
    }
    EXPECT_EQ(ReadDragPayload(nullptr), "");
}

TEST_F(GalleryActionRulesTest, PayloadResolvesByIdThenByPositionInRange) {
    const auto all = imgs.Snapshot();
    struct Case {
        std::string payload;
        std::shared_ptr<Img> img;
    };
    const Case cases[] = {
        {all[2]->Id.ToString(), all[2]}, {"3", all[3]},   {" 0 ", all[0]},   {"4", all[4]},
        {"5", nullptr},                  {"7", nullptr},  {"-1", nullptr},   {"1.5", nullptr},
        {"", nullptr},                   {"hello", nullptr}, {Platform::Runtime::Guid::NewGuid().ToString(), nullptr},
        {"99999999999", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveDraggedImg(&imgs, c.payload), c.img) << "'" << c.payload << "'";
    EXPECT_EQ(ResolveDraggedImg(nullptr, "1"), nullptr);
}

TEST_F(GalleryActionRulesTest, CameraListPositionsPerFamily) {
    auto camera = CameraMgr::Instance();
    EXPECT_EQ(GetISOIndex(*camera, "400"), 0);  // no list yet
    EXPECT_EQ(GetPictureStyleIndex(*camera, "MONOCHROME"), 0);

    camera->CameraAPI(CameraMgr::CameraAPIs::EDSDK);
    camera->ISOList(std::make_shared<CameraMgr::TextList>(std::vector<std::string>{"ISO 100", "ISO 400", "ISO 800"}));
    camera->PictureStyleList(std::make_shared<CameraMgr::TextList>(
        std::vector<std::string>{"PictureStyle_Standard", "PictureStyle_Portrait", "PictureStyle_Monochrome"}));
    EXPECT_EQ(GetISOIndex(*camera, "400"), 1);
    EXPECT_EQ(GetISOIndex(*camera, "1600"), -1);
    EXPECT_EQ(GetPictureStyleIndex(*camera, "MONOCHROME"), 2);
    EXPECT_EQ(GetPictureStyleIndex(*camera, "VIVID"), -1);

    camera->CameraAPI(CameraMgr::CameraAPIs::MAID3);
    camera->ISOList(std::make_shared<CameraMgr::TextList>(std::vector<std::string>{"100", "400", "800"}));
    camera->PictureStyleList(std::make_shared<CameraMgr::TextList>(std::vector<std::string>{"0", "1", "4"}));
    EXPECT_EQ(GetISOIndex(*camera, "800"), 2);
    EXPECT_EQ(GetPictureStyleIndex(*camera, "monochrome"), 2);
    EXPECT_EQ(GetPictureStyleIndex(*camera, "Sepia"), 0); // unknown styles map to "0"

    struct Key {
        CameraMgr::CameraAPIs api;
        const char *style, *key;
    };
    for (const Key& k : {Key{CameraMgr::CameraAPIs::MAID3, "Standard", "1"}, Key{CameraMgr::CameraAPIs::MAID3, "FAITHFUL", "0"},
                         Key{CameraMgr::CameraAPIs::EDSDK, "NEUTRAL", "PictureStyle_Neutral"},
                         Key{CameraMgr::CameraAPIs::EDSDK, "Neutral", "Unknown"},
                         Key{CameraMgr::CameraAPIs::EDSDK, "VIVID", "Unknown"},
                         Key{CameraMgr::CameraAPIs::UNSUPPORTED, "STANDARD", ""}}) {
        EXPECT_EQ(PictureStyleKey(k.api, k.style), k.key) << k.style;
    }
}

TEST(GalleryCropSetting, OnlyWholeNumbersThatFitThirtyTwoBitsAreStored) {
    struct Case {
        const char* text;
        std::optional<std::string> stored;
    };
    const Case cases[] = {{"", "0"},          {"  ", "0"},          {"12", "12"},           {"0", "0"},
                          {"2147483647", "2147483647"}, {"2147483648", std::nullopt}, {"12a", std::nullopt},
                          {"-3", std::nullopt}, {"1.5", std::nullopt}, {" 4", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(CropSettingValue(c.text), c.stored) << "'" << c.text << "'";
}

TEST(GalleryFACounters, TicksCarryMinutesAndTextsPadSeconds) {
    CameraMgr camera;
    for (int i = 0; i < 59; ++i) AdvanceFACounters(camera);
    EXPECT_EQ(FAMinutesText(camera.FAMinutesTotal), "0");
    EXPECT_EQ(FASecondsText(camera.FASecondsTotal), " : 59");
    AdvanceFACounters(camera);
    EXPECT_EQ(FAMinutesText(camera.FAMinutesTotal), "1");
    EXPECT_EQ(FASecondsText(camera.FASecondsTotal), " : 00");
    EXPECT_EQ(FAMinutesText(camera.FAMinutesInterval), "1");
    EXPECT_EQ(FASecondsText(camera.FASecondsInterval), " : 00");
    for (int i = 0; i < 127; ++i) AdvanceFACounters(camera);
    EXPECT_EQ(FAMinutesText(camera.FAMinutesTotal) + FASecondsText(camera.FASecondsTotal), "3 : 07");
}

} // namespace
