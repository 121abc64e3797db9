/*
 * Checks the cloud form of an image record, ImgDTO, and the error record TalError. An ImgDTO is
 * built from an Img or from JSON; keys match ignoring case, and what matches no member is kept and
 * written back after the known members. Gender comes from the member first and then from aliases
 * among those extra keys. TalError takes its location from a global in App when it is constructed,
 * so the test sets that global first and resets it afterwards.
 */
#include "model/Img.h"
#include "model/ImgDTO.h"
#include "model/TalError.h"
#include "appcore/App.h"

#include <gtest/gtest.h>

namespace TalWinRT {
namespace {

TEST(ImgDTO, BuiltFromANewImageCarriesIdsAsTextAndNoUrls) {
    Img img;
    img.ImgUrl = "file:///local.jpg";
    const ImgDTO dto(img);
    EXPECT_EQ(dto.PatientId, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(dto.Id, img.Id.ToString());
    EXPECT_EQ(dto.DeviceTypeId, std::nullopt);
    // The image has a local ImgUrl, yet it must not be carried over.
    EXPECT_EQ(dto.ImgUrl, std::nullopt);
    EXPECT_EQ(dto.CaptureDate, img.CaptureDate);
    EXPECT_EQ(dto.FATime, "");
    const Json j = dto.ToJson();
    // The creation time goes out under both names, so a reader meets it twice; the alias test
    // below covers two that differ.
    EXPECT_EQ(j["__createdAt"], j["CreatedAt"]);
    EXPECT_EQ(j.begin().key(), "Id");
    EXPECT_EQ((--j.end()).key(), "FAInterval");
}

TEST(ImgDTO, ReadsTheCloudsLowerCaseKeysAndKeepsUnknownOnesInOrder) {
    const ImgDTO dto = ImgDTO::FromJson(Json::parse(
        R"({"id":"a","capturedate":5,"imgurl":"u","PATIENTGENDER":null,"__createdAt":"2024-01-02T03:04:05Z",)"
        R"("gender":"F","Extra":{"k":1},"hidden":true})"));
    EXPECT_EQ(dto.Id, "a");
    EXPECT_EQ(dto.CaptureDate, 5);
    EXPECT_EQ(dto.ImgUrl, "u");
    ASSERT_TRUE(dto.CreatedAt);
    EXPECT_EQ(dto.CreatedAt->Year(), 2024);
    // PATIENTGENDER is null and does not decide, so the extra key gender with F does. False means
    // female and true means male.
    EXPECT_EQ(dto.ResolvePatientGender(), false);
    // "hidden" is not "IsHidden" ignoring case, so it is extension data like the others.
    EXPECT_EQ(Json(*dto.AdditionalData).dump(), R"({"gender":"F","Extra":{"k":1},"hidden":true})");
    const std::string out = dto.ToJson().dump();
    EXPECT_NE(out.find(R"("FAInterval":"","gender":"F","Extra":{"k":1},"hidden":true})"), std::string::npos) << out;
    EXPECT_EQ(ImgDTO::FromJson(dto.ToJson()).ToJson(), dto.ToJson());
}

TEST(ImgDTO, CreatedAtAliasAndGenderAliases) {
    // A year 1 date is how an unset CreatedAt looks in JSON, so it is read as no date.
    EXPECT_EQ(ImgDTO::FromJson(Json::parse(R"({"__createdAt":"0001-01-01T00:00:00+00:00"})")).CreatedAt, std::nullopt);
    const ImgDTO later = ImgDTO::FromJson(
        Json::parse(R"({"createdat":"2020-01-01T00:00:00Z","__createdAt":"2021-01-01T00:00:00Z"})"));
    // Both spellings fill CreatedAt; __createdAt, which also comes second here, wins.
    EXPECT_EQ(later.CreatedAt->Year(), 2021);
    const struct {
        const char* json;
        std::optional<bool> gender;
    } cases[] = {
        {R"({"PatientSex":"n/a","sex":"M"})", std::nullopt}, // explicit unknown stops the search
        {R"({"patientsex":2,"sex":"m"})", true},              // 2 is not recognised; next alias
        {R"({"patientgender":true,"sex":"F"})", true},         // the member itself, ignoring case
        {R"({"sex":" female "})", false},
        {R"({"other":"M"})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImgDTO::FromJson(Json::parse(c.json)).ResolvePatientGender(), c.gender) << c.json;
    }
}

TEST(TalError, NewRecordJsonAndLocation) {
    App::aLocationId = std::nullopt;
    const TalError e;
    EXPECT_EQ(e.LocationId, std::nullopt);
    EXPECT_EQ(e.Id().ToString(), e.id);
    const std::string json = e.ToJson().dump();
    EXPECT_EQ(json, R"({"id":")" + e.id +
                        R"(","locationid":null,"category":null,"os":"Win 8.1","exception":null,"desc":null,"tracefile":null})");
    App::aLocationId = std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    EXPECT_EQ(TalError().LocationId, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    App::aLocationId = std::nullopt;
    // Ids made together share their time stamp (the last 12 digits) and differ elsewhere.
    const TalError a, b;
    EXPECT_NE(a.id, b.id);
    // Position 24 is where the last 12 digits begin, after four groups and their dashes. The
    // second id is made later, so its stamp may be equal or larger but not smaller.
    EXPECT_LE(a.id.substr(24), b.id.substr(24));
}

} // namespace
} // namespace TalWinRT
