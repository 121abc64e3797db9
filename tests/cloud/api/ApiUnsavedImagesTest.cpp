/*
 * Checks how unassigned images are saved, auto-saved and listed, and how tolerant the client is of
 * differently shaped replies. Each test sends through the service to the fake cloud, which stores
 * the record or returns a scripted body, and then looks at the request, the changed image and the
 * support log. Auto-save updates the caller's image in place from the reply, while listing
 * converts objects one by one and leaves an empty slot where that fails.
 */
#include "cloud/EndpointTestSupport.h"

#include "cloud/api/ApiException.h"

using Platform::Runtime::Guid;
using TalWinRT::ApiException;
using TalWinRT::ApiService;
using TalWinRT::Img;
using TestKit::CloudFault;
using Json = nlohmann::ordered_json;

namespace {

// Supplies images that have an id but no patient, which is the starting point for both kinds of
// save.
class ApiUnsavedImagesTest : public CloudTest::EndpointFixture {
protected:
    Img Unassigned(const std::string& fileType) {
        Img img;
        img.Id = Guid::ParseOrEmpty(cloud.NextId());
        img.PatientId = Guid();
        img.FileType = fileType;
        // The names serve as markers: a test that still finds Old and Name afterwards knows that
        // the reply did not overwrite them.
        img.PatientFirstName = "Old";
        img.PatientLastName = "Name";
        return img;
    }
};

TEST_F(ApiUnsavedImagesTest, SaveSendsTheOneImageEnvelopeAndMapsADicomReply) {
    const Img img = Unassigned("DCM");
    ApiService::Instance()->SaveUnassignedImgAsync(img);

    const Json body = Json::parse(Only("POST", "/UnsavedImage").Body);
    // The envelope holds one key, and its list holds one image, even though a single image is
    // being saved.
    ASSERT_EQ(body.size(), 1u);
    ASSERT_EQ(body["UnsavedImages"].size(), 1u);
    EXPECT_EQ(body["UnsavedImages"][0], img.ToJson());
    ASSERT_EQ(reconciler->calls.size(), 1u); // the fake answers with the stored record
    EXPECT_EQ(reconciler->calls[0].source, "ApiService.SaveUnassignedImgAsync");
    // The reconciler is handed the id the image had in the app, which ties the stored record back
    // to the local image.
    EXPECT_EQ(reconciler->calls[0].appImageId, img.Id.ToString());
}

TEST_F(ApiUnsavedImagesTest, TheImageRecordIsFoundInEveryReplyEnvelope) {
    const Json record{{"Id", "rec"}, {"HdImgUrl", "https://blob.example.test/x.dcm"}};
    // What counts as an image record depends on its keys: FileType alone is enough, Name alone is
    // not. In the array case the number 1 and the Name object are skipped and the FileType object
    // is taken, although a fuller record follows. It has no Id, so the expected id is none.
    struct Case {
        const char* name;
        Json reply;
        bool found;
        std::optional<std::string> id; // of the record found
    } cases[] = {
        {"the object itself", record, true, "rec"},
        {"under image", Json{{"image", record}}, true, "rec"},
        {"under unsavedImage after a shapeless img", Json{{"img", Json{{"Name", "x"}}}, {"unsavedImage", record}},
         true, "rec"},
        {"first shaped element of UnsavedImages",
         Json{{"UnsavedImages", Json::array({1, Json{{"Name", "no shape"}}, Json{{"FileType", "DCM"}}, record})}}, true,
         std::nullopt},
        {"unsavedImages when UnsavedImages is absent", Json{{"unsavedImages", Json::array({record})}}, true, "rec"},
        {"UnsavedImages wins even when it is no array",
         Json{{"UnsavedImages", 3}, {"unsavedImages", Json::array({record})}}, false, std::nullopt},
        {"nothing shaped", Json{{"ok", true}}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = ApiService::TryExtractImgDtoForCloudMapping(&c.reply);
        // Asserted, so that the id is only compared when the find result is the expected one.
        ASSERT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(found->Id, c.id);
        }
    }
    // A null pointer is valid input and gives no record.
    EXPECT_FALSE(ApiService::TryExtractImgDtoForCloudMapping(nullptr));
}

TEST_F(ApiUnsavedImagesTest, AutoSaveCopiesThePatientAndTakesNamesOnlyFromTwoWords) {
    const auto patient = cloud.AddPatient(Json{{"firstname", "Ana"}, {"lastname", "Lima"}});
    // Blanks around the name are ignored, but the rest must be two words with one space between
    // them. "Ana  Lima" with two spaces already fails that, as does a three-word name, and the
    // image then keeps its old names instead of a guessed split.
    struct Case {
        std::optional<std::string> patientName;
        std::string first, last;
    } cases[] = {
        {"Ana Lima", "Ana", "Lima"},
        {"  Ana Lima  ", "Ana", "Lima"},
        {"Ana  Lima", "Old", "Name"},
        {"Ana Maria Lima", "Old", "Name"},
        {std::nullopt, "Old", "Name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patientName.value_or("(none)"));
        Img img = Unassigned("PNG");
        Json reply{{"Id", img.Id.ToString()}, {"PatientId", patient["id"]}, {"FileType", "PNG"}};
        // A missing name is sent as JSON null with the key present, not by leaving the key out.
        reply["PatientName"] = c.patientName ? Json(*c.patientName) : Json(nullptr);
        // The fault mechanism is used here to script a successful reply with a chosen body.
        cloud.InjectFault("POST", "/UnsavedImage/save", CloudFault::Json(200, reply, 1));
        ApiService::Instance()->AutoSaveUnassignedImgAsync(img);
        // Requests pile up over the passes, so the last one belongs to this image. Its body
        // carries the image id and nothing else.
        EXPECT_EQ(cloud.RequestsTo("POST", "/UnsavedImage/save").back().Body,
                  R"({"ImageId":")" + img.Id.ToString() + R"("})");
        // The patient id is taken over and the image marked as saved in every case, including
        // those where the name could not be split.
        EXPECT_EQ(img.PatientId.ToString(), patient["id"].get<std::string>());
        EXPECT_FALSE(img.IsDirty);
        EXPECT_EQ(img.PatientFirstName, c.first);
        EXPECT_EQ(img.PatientLastName, c.last);
    }
    EXPECT_TRUE(LogMessages("support.log").empty());
}

TEST_F(ApiUnsavedImagesTest, AutoSaveReplyFailuresAreLoggedAndAnImageWithoutPatientStaysDirty) {
    // An empty error means that the text is not pinned: for the body that is not JSON, only the
    // fact that the call fails is checked.
    struct Case {
        const char* body;
        std::string error;
        std::string stage;
    } cases[] = {
        {R"({"Id":"x","PatientId":"not-a-guid"})", "UnsavedImage/save returned success without a valid patient id.",
         "response-body-invalid-patient-id"},
        {R"({"Id":"x","PatientId":""})", "UnsavedImage/save returned success without a valid patient id.",
         "response-body-invalid-patient-id"},
        {"null", "UnsavedImage/save returned success without an image DTO.", "response-body-missing-image-dto"},
        {"<html>", "", "response-deserialize-failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The log file is removed on each pass so that the count of one line below refers to this
        // pass only.
        std::filesystem::remove(DiagnosticsFile("support.log"));
        Img img = Unassigned("PNG");
        // The status is 200 each time, so the failure can only come from what the body holds.
        cloud.InjectFault("POST", "/UnsavedImage/save", CloudFault::WithStatus(200, c.body, 1));
        const std::string failure = FailureOf([&] { ApiService::Instance()->AutoSaveUnassignedImgAsync(img); });
        if (!c.error.empty()) {
            EXPECT_EQ(failure, c.error);
        } else {
            EXPECT_NE(failure, "(no error)");
        }
        EXPECT_TRUE(img.IsDirty);
        // A rejected reply must leave the image without a patient, so nothing from a half-read
        // body may reach it.
        EXPECT_TRUE(img.PatientId.IsEmpty());
        const auto lines = LogMessages("support.log");
        ASSERT_EQ(lines.size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // check. Whatever follows the reason is left open, and the full line is printed on
        // failure.
        EXPECT_EQ(lines[0].rfind("source=AutoSaveUnassignedImgAsync stage=" + c.stage +
                                     " request=autosave unassigned image statusCode=200 statusName=OK reason=OK",
                                 0),
                  0u)
            << lines[0];
    }

    // A failed status writes the http-failure line, with the request body in telemetry.
    std::filesystem::remove(DiagnosticsFile("support.log"));
    telemetry.clear();
    Img img = Unassigned("PNG");
    cloud.InjectFault("POST", "/UnsavedImage/save", CloudFault::WithStatus(500, "busy", 1));
    // Here the exception type matters too: a bad status gives ApiException with the usual
    // description.
    EXPECT_EQ(FailureOf<ApiException>([&] { ApiService::Instance()->AutoSaveUnassignedImgAsync(img); }),
              "Unable to autosave unassigned image");
    EXPECT_EQ(telemetry,
              std::vector<std::string>{
                  "Unable to complete a cloud request: request=autosave unassigned image error=HTTP code=500"});
    ASSERT_EQ(LogMessages("support.log").size(), 1u);
    EXPECT_NE(LogMessages("support.log")[0].find("stage=http-failure"), std::string::npos);
}

TEST_F(ApiUnsavedImagesTest, ListedObjectsConvertOnlyWithEveryRequiredKey) {
    const std::string id = cloud.NextId(), guid = cloud.NextId();
    // Every value is text, including the flags and the capture date, and the keys are lower case.
    // There is no patient id, fatime or fainterval, and the object still has to convert.
    const Json complete{{"isfamarker", "TRUE"}, {"isdirty", "false"}, {"id", id},      {"locationid", guid},
                        {"deviceid", guid},     {"modalityid", guid},  {"name", "n"},   {"filetype", "PNG"},
                        {"eye", "OS"},          {"imgurl", "i"},       {"thumbnailurl", "t"}, {"hdimgurl", "h"},
                        {"capturedate", "1700000000000"}};
    // Works on a copy, so each case differs from the complete object in a single key.
    const auto with = [&](const std::string& key, const Json& value) {
        Json o = complete;
        o[key] = value;
        return o;
    };
    const auto without = [&](const std::string& key) {
        Json o = complete;
        o.erase(key);
        return o;
    };

    const auto img = ApiService::DeserializeImageDTO(complete);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Id.ToString(), id);
    // The flag was given as TRUE in capitals, so letter case does not matter.
    EXPECT_TRUE(img->IsFAMarker);
    EXPECT_FALSE(img->IsDirty);
    EXPECT_TRUE(img->PatientId.IsEmpty());
    // The text of the date becomes a whole number, with all 13 digits kept.
    EXPECT_EQ(img->CaptureDate, 1700000000000);
    EXPECT_EQ(img->FATime(), std::nullopt);

    // A missing required key stops the conversion, but a key that is present with null does not
    // when it is a text such as the name. Numbers must be whole, so 1.5 is refused, and an id may
    // stand in braces.
    struct Case {
        const char* name;
        Json object;
        bool converts;
    } cases[] = {
        {"no fatime or fainterval", complete, true},
        {"no eye", without("eye"), false},
        {"capture date 1.5", with("capturedate", "1.5"), false},
        {"braced id", with("id", "{" + id + "}"), true},
        {"id no guid", with("id", "abc"), false},
        {"null name reads as empty text", with("name", nullptr), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ApiService::DeserializeImageDTO(c.object) != nullptr, c.converts);
    }
    // Flag text that is not understood reads as false and does not stop the conversion, unlike a
    // bad id or date.
    EXPECT_FALSE(ApiService::DeserializeImageDTO(with("isfamarker", "yes"))->IsFAMarker);
    EXPECT_EQ(ApiService::DeserializeImageDTO(with("name", nullptr))->Name, "");

    // The list endpoint: one entry per object, none where it does not convert.
    cloud.InjectFault("GET", "/UnsavedImage", CloudFault::Json(200, Json::array({complete, without("eye")}), 1));
    const auto list = ApiService::Instance()->GetUnassignedImgsAsync();
    // The failed object keeps its place as an empty entry, so the list is as long as the reply and
    // callers must test each entry before using it.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0]);
    EXPECT_FALSE(list[1]);
    cloud.InjectFault("GET", "/UnsavedImage", CloudFault::WithStatus(200, "null", 1));
    // A body of null is an error and not an empty list, so it cannot be mistaken for having no
    // images.
    EXPECT_THROW(ApiService::Instance()->GetUnassignedImgsAsync(), std::exception);
}

} // namespace
