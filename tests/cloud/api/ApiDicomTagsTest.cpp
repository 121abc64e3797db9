#include "cloud/EndpointTestSupport.h"

#include "cloud/api/ApiException.h"

using Platform::Runtime::Guid;
using TalWinRT::ApiException;
using TalWinRT::ApiService;
using TestKit::CloudFault;
using Json = nlohmann::ordered_json;

namespace {

class ApiDicomTagsTest : public CloudTest::EndpointFixture {
protected:
    Guid image = Guid::ParseOrEmpty("0000fa6e-0000-4000-8000-0000000000aa");
};

Json Tag(const std::string& id, const Json& value) { return Json{{"tagid", id}, {"value", value}}; }

TEST_F(ApiDicomTagsTest, IdentityIsReadFromTopLevelTagsFirstThenDepthFirst) {
    struct Case {
        const char* name;
        Json reply;
        std::optional<std::string> study, sopInstance;
        std::optional<int32_t> rows;
    } cases[] = {
        {"root object is the study tag", Tag("(0020,000D)", "1.2.3"), "1.2.3", std::nullopt, std::nullopt},
        {"array with lower-case hex", Json::array({Tag("(0020,000d)", "1.2"), Tag("(0008,0018)", "1.2.9")}), "1.2",
         "1.2.9", std::nullopt},
        {"uid object with and without uid",
         Json::array({Tag("(0020,000D)", Json{{"uid", "9.8"}}), Tag("(0008,0018)", Json{{"other", 1}})}), "9.8",
         std::nullopt, std::nullopt},
        {"top level beats an earlier nested one",
         Json{{"seq", Json::array({Json{{"tagid", "(0040,0275)"},
                                        {"sequenceitems", Json::array({Json::array({Tag("(0020,000D)", "nested")})})}},
                                  Tag("(0020,000D)", "top")})}},
         "top", std::nullopt, std::nullopt},
        {"only nested: first in document order",
         Json{{"a", Json{{"items", Json{{"x", Tag("(0008,0018)", "first")}}}}}, {"b", Tag("(0008,0018)", "second")}},
         std::nullopt, "first", std::nullopt},
        {"rows as number", Json::array({Tag("(0028,0010)", 512)}), std::nullopt, std::nullopt, 512},
        {"rows as text", Json::array({Tag("(0028,0010)", " 512 ")}), std::nullopt, std::nullopt, 512},
        {"rows as text with more than a number", Json::array({Tag("(0028,0010)", "512px")}), std::nullopt,
         std::nullopt, std::nullopt},
        {"rows that do not fit: nothing at all", Json::array({Tag("(0020,000D)", "1.2"), Tag("(0028,0010)", 1LL << 40)}),
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.SetDicomTags(image.ToString(), c.reply);
        const auto [study, sop, rows, columns] = Api()->GetDicomIdentityAsync(image);
        EXPECT_EQ(study, c.study);
        EXPECT_EQ(sop, c.sopInstance);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, std::nullopt);
    }
    EXPECT_EQ(cloud.RequestsTo("GET", "/image/dicomtags")[0].Target,
              "/image/dicomtags?imageId=" + image.ToString() + "&octOnly=false");
}

TEST_F(ApiDicomTagsTest, FullIdentityAndTheEndpointLine) {
    cloud.SetDicomTags(image.ToString(), Json::array({Tag("(0020,000D)", "1"), Tag("(0020,000E)", "2"),
                                                      Tag("(0008,0016)", "3"), Tag("(0008,0018)", "4"),
                                                      Tag("(0028,0010)", 10), Tag("(0028,0011)", "20")}));
    const auto id = Api()->GetDicomImageIdentityAsync(image);
    EXPECT_EQ(id.StudyInstanceUid, "1");
    EXPECT_EQ(id.SeriesInstanceUid, "2");
    EXPECT_EQ(id.SopClassUid, "3");
    EXPECT_EQ(id.SopInstanceUid, "4");
    EXPECT_EQ(id.Rows, 10);
    EXPECT_EQ(id.Columns, 20);
    EXPECT_EQ(LogMessages("support.log"),
              std::vector<std::string>{"source=GetDicomIdentityAsync stage=dicomtags-endpoint imageId=" +
                                       image.ToString() +
                                       " note=no-hdimgurl-field-or-reconciliation-hook-on-this-endpoint"});
}

TEST_F(ApiDicomTagsTest, NotFoundBlankAndBrokenRepliesGiveAnEmptyIdentityButFailuresFail) {
    const auto empty = [&] {
        const auto id = Api()->GetDicomImageIdentityAsync(image);
        return !id.StudyInstanceUid && !id.SeriesInstanceUid && !id.SopClassUid && !id.SopInstanceUid && !id.Rows &&
               !id.Columns;
    };
    EXPECT_TRUE(empty()); // the fake answers 404 for an image without tags
    cloud.InjectFault("GET", "/image/dicomtags", CloudFault::WithStatus(200, "  ", 1));
    EXPECT_TRUE(empty());
    EXPECT_TRUE(LogMessages("support.log").empty());
    cloud.InjectFault("GET", "/image/dicomtags", CloudFault::WithStatus(200, "not json", 1));
    EXPECT_TRUE(empty());
    EXPECT_EQ(LogMessages("support.log").size(), 1u);

    cloud.InjectFault("GET", "/image/dicomtags", CloudFault::WithStatus(500, "down", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->GetDicomIdentityAsync(image); }),
              "Unable to load DICOM identity tags");
    cloud.ExpireToken();
    cloud.ScriptRefresh(false);
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->GetDicomIdentityAsync(image); }), "Session expired");
}

TEST_F(ApiDicomTagsTest, OctFramesComeFromThePerFrameSequence) {
    const Json frame0{{"tagid", "(0020,9111)"},
                      {"sequenceitems",
                       Json::array({Json::array({Tag("(0020,9056)", "stack-1"), Tag("(0020,9057)", "7"),
                                                 Tag("(0020,0032)", Json::array({-1.5, "2", 3.25})),
                                                 Tag("(0008,1155)", Json{{"uid", "1.2.840.1"}}),
                                                 Tag("(0022,0032)", Json::array({1, "2.5", "x", 4}))})})}};
    const Json reply = Json::array(
        {Tag("(0020,000D)", "1.2.3"),
         Json{{"tagid", "(5200,9230)"},
              {"sequenceitems", Json::array({Json::array({frame0}), Json::object(),
                                             Json::array({Tag("(0020,0032)", Json::array({1, 2}))})})}}});
    cloud.SetDicomTags(image.ToString(), reply);

    const auto oct = Api()->GetOctImageMetadataAsync(image);
    EXPECT_EQ(cloud.RequestsTo("GET", "/image/dicomtags")[0].Target,
              "/image/dicomtags?imageId=" + image.ToString() + "&octOnly=true");
    EXPECT_EQ(oct.StudyInstanceUid, "1.2.3");
    ASSERT_EQ(oct.Frames.size(), 3u);
    const auto& f0 = oct.Frames[0];
    EXPECT_EQ(f0.FrameZeroBasedIndex, 0);
    EXPECT_EQ(f0.StackId, "stack-1");
    EXPECT_EQ(f0.InStackPositionNumber, 7);
    EXPECT_EQ(f0.ImagePositionPatientZ, 3.25);
    EXPECT_EQ(f0.ReferencedSopInstanceUid, "1.2.840.1");
    EXPECT_EQ(f0.ReferenceCoordinates, (std::vector<float>{1.0f, 2.5f, 4.0f}));
    const auto& f1 = oct.Frames[1];
    EXPECT_EQ(f1.FrameZeroBasedIndex, 1);
    EXPECT_FALSE(f1.StackId || f1.InStackPositionNumber || f1.ImagePositionPatientZ || f1.ReferencedSopInstanceUid);
    EXPECT_TRUE(f1.ReferenceCoordinates.empty());
    EXPECT_EQ(oct.Frames[2].ImagePositionPatientZ, std::nullopt); // only two numbers

    cloud.SetDicomTags(image.ToString(), Json::array({Tag("(0020,000D)", "4.5")}));
    const auto noFrames = Api()->GetOctImageMetadataAsync(image);
    EXPECT_EQ(noFrames.StudyInstanceUid, "4.5");
    EXPECT_TRUE(noFrames.Frames.empty());

    cloud.InjectFault("GET", "/image/dicomtags", CloudFault::WithStatus(200, "{broken", 1));
    EXPECT_FALSE(Api()->GetOctImageMetadataAsync(image).StudyInstanceUid);
    cloud.InjectFault("GET", "/image/dicomtags", CloudFault::WithStatus(404, "", 1));
    EXPECT_FALSE(Api()->GetOctImageMetadataAsync(image).StudyInstanceUid);
    EXPECT_TRUE(LogMessages("support.log").empty());
}

TEST_F(ApiDicomTagsTest, FrameUrlsInOrderAndEmptyForNothing) {
    cloud.SetFrameUrls(image.ToString(), Json::array({"https://f/0.png", "https://f/1.png"}));
    EXPECT_EQ(Api()->GetAllFrameUrlsAsync(image), (std::vector<std::string>{"https://f/0.png", "https://f/1.png"}));
    EXPECT_EQ(Only("GET", "/image/allframes").Target, "/image/allframes?imageId=" + image.ToString());
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{{200, "null"}, {200, ""}, {404, "x"}}) {
        SCOPED_TRACE(body);
        cloud.InjectFault("GET", "/image/allframes", CloudFault::WithStatus(status, body, 1));
        EXPECT_TRUE(Api()->GetAllFrameUrlsAsync(image).empty());
    }
    cloud.InjectFault("GET", "/image/allframes", CloudFault::WithStatus(200, "<html>", 1));
    EXPECT_THROW(Api()->GetAllFrameUrlsAsync(image), std::exception);
    EXPECT_TRUE(alerts.empty());
}

} // namespace
