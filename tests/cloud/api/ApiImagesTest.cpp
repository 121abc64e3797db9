/*
 * Drives the image calls of ApiService against the fixture's fake cloud and checks both ends of
 * each call: the request that went out and what came back. A test first stores records in the fake
 * or injects a reply for a route, then calls through Api(), then reads the recorded requests. Side
 * effects are read from shared fixture state: the support log, the telemetry lines, the alerts and
 * the reconciler's recorded calls. That state builds up within a test, so a test that makes
 * several calls either clears it between them or counts on the running total.
 */
#include "cloud/EndpointTestSupport.h"

#include "cloud/api/ApiException.h"
#include "platform/runtime/ThreadPool.h"

using Platform::Runtime::Guid;
using TalWinRT::ApiException;
using TalWinRT::ApiService;
using TalWinRT::Img;
using TalWinRT::UnauthorizedAccessException;
using TestKit::CloudFault;
using Json = nlohmann::ordered_json;

namespace {

class ApiImagesTest : public CloudTest::EndpointFixture {
protected:
    // Takes new ids from the fake on each call, so two images made in one test never stand for the
    // same record. The file type is the only parameter because it decides whether the DICOM
    // mapping is expected. The capture date is non-zero on purpose: the update test can then show
    // that null is sent although the image has a date.
    Img MakeImg(const std::string& fileType) {
        Img img;
        img.Id = Guid::ParseOrEmpty(cloud.NextId());
        img.PatientId = Guid::ParseOrEmpty(cloud.NextId());
        img.FileType = fileType;
        img.CaptureDate = 1717000000000;
        img.Name = "fundus";
        return img;
    }
};

// Each of the six rows covers one mapping rule. The first has an id that is no Guid and is
// dropped, so row n of the reply becomes imgs[n - 2]: g2 is imgs[0] and g6 is imgs[4].
TEST_F(ApiImagesTest, ListingMapsRowsResolvesModalityNamesAndMapsDicomRowsToTheRepository) {
    const std::string patient = cloud.NextId();
    const std::string g2 = cloud.NextId(), g3 = cloud.NextId(), g4 = cloud.NextId(), g5 = cloud.NextId(),
                      g6 = cloud.NextId();
    const Guid modality = Guid::ParseOrEmpty(cloud.NextId()), device = Guid::ParseOrEmpty(cloud.NextId());
    // Modality and device names are looked up in the store, so both lists must be filled before
    // the listing is loaded.
    store->modalities = {{modality, "OCT"}};
    store->devices = {{device, "Fundus"}};
    cloud.InjectFault("GET", "/Image",
                      CloudFault::Json(200, Json::array({
                          {{"Id", "abc"}, {"FileType", "DCM"}},
                          {{"Id", g2}, {"PatientId", "abc"}, {"FileType", "dcm"}, {"ModalityId", modality.ToString()},
                           {"HdImgUrl", "https://blob.example.test/c/x.dcm"}, {"CaptureDate", 1700000000000},
                           {"Eye", "OD"}, {"patientdob", -86400000}},
                          {{"Id", g3}, {"FileType", "PNG"}, {"DeviceId", device.ToString()}, {"modalityname", ""}},
                          {{"Id", g4}, {"FileType", "Dcm"}, {"HdImgUrl", "https://blob.example.test/c/y.dcm?sv=1&sig=s"}},
                          {{"Id", g5}, {"FileType", "DCM"}, {"HdImgUrl", "ftp://files.example.test/z.dcm"}},
                          {{"Id", g6}, {"FileType", "DCM"}, {"modalityname", "Topography"}},
                      })));

    const auto imgs = Api()->LoadImgsAsync(Guid::ParseOrEmpty(patient));

    EXPECT_EQ(Only("GET", "/Image").Target, "/Image?patientid=" + patient);
    // A bad row id costs only that row; the other five are still returned.
    ASSERT_EQ(imgs.size(), 5u);
    const Img& a = *imgs[0];
    EXPECT_EQ(a.Id.ToString(), g2);
    // The PatientId "abc" of this row is no Guid either, but here only the field is left empty and
    // the row stays. Only the image's own id decides whether a row is kept.
    EXPECT_TRUE(a.PatientId.IsEmpty());
    EXPECT_EQ(a.ModalityName, "OCT");
    EXPECT_EQ(a.CaptureDate, 1700000000000);
    EXPECT_EQ(a.PatientDob, -86400000);
    EXPECT_EQ(a.Eye, "OD");
    // Filling the fields from a reply must not leave the image marked as changed.
    EXPECT_FALSE(a.IsDirty);
    // This is the g3 row. Its modalityname is an empty string, which counts as no name, so the
    // lookup goes on to the device id. The fields the row lacks show what a loaded image gets in
    // place of the defaults of a new one.
    const Img& b = *imgs[1];
    EXPECT_EQ(b.ModalityName, "Fundus"); // from the loaded device
    EXPECT_EQ(b.Eye, std::nullopt);      // not the "OU" of a new image
    EXPECT_EQ(b.CaptureDate, 0);
    EXPECT_EQ(b.PatientDob, 0);
    EXPECT_TRUE(b.CreatedAt.EqualsExact(Platform::Runtime::DateTimeOffset()));
    EXPECT_EQ(b.LocationId, Guid());
    // g4 carries no name, no modality id and no device id, so nothing is left to resolve from.
    EXPECT_EQ(imgs[2]->ModalityName, std::nullopt);
    // A name in the row itself is used without any id to look up.
    EXPECT_EQ(imgs[4]->ModalityName, "Topography");

    // One route line is expected for each DICOM row that was kept, whatever the case of its file
    // type. dtoIndex counts from 1 over all rows of the reply, including the dropped one and the
    // PNG: g2 is 2, g3 writes nothing, and g4 is 4 of 6.
    const std::string route = "source=LoadImgsAsync stage=dicom-cloud-mapping-route appImageId=";
    // The URL state follows from the address: plain https is durable, https with a query can be
    // canonicalized, ftp is rejected and no URL is missing. Those are one row each, which add up
    // to dicomDtos=4; the dropped "abc" row is in totalDtos only. The comparison is exact, down to
    // hasQuery=false in the missing case against False in the others. Of the URL only scheme and
    // host are logged, so the signature in g4's query stays out.
    EXPECT_EQ(LogMessages("support.log"),
              (std::vector<std::string>{
                  route + g2 + " fileType=dcm hdUrlState=durable-http scheme=https host=blob.example.test "
                               "hasQuery=False dtoIndex=2 dtoTotal=6",
                  route + g4 + " fileType=Dcm hdUrlState=query-token-canonicalizable scheme=https "
                               "host=blob.example.test hasQuery=True dtoIndex=4 dtoTotal=6",
                  route + g5 + " fileType=DCM hdUrlState=non-http-scheme scheme=ftp host=files.example.test "
                               "hasQuery=False dtoIndex=5 dtoTotal=6",
                  route + g6 + " fileType=DCM hdUrlState=missing scheme=(none) host=(none) hasQuery=false "
                               "dtoIndex=6 dtoTotal=6",
                  "source=LoadImgsAsync stage=dicom-cloud-mapping-summary patientId=" + patient +
                      " totalDtos=6 dicomDtos=4 hdImgUrlMissingDtos=1 hdImgUrlDirectDtos=1 "
                      "hdImgUrlCanonicalizedDtos=1 hdImgUrlRejectedDtos=1",
              }));
    // All four DICOM rows reach the reconciler, including the one whose ftp address the log counts
    // as rejected.
    ASSERT_EQ(reconciler->calls.size(), 4u);
    EXPECT_EQ(reconciler->calls[0].source, "ApiService.LoadImgsAsync");
    EXPECT_EQ(reconciler->calls[0].appImageId, g2);
    EXPECT_EQ(reconciler->calls[0].url, "https://blob.example.test/c/x.dcm");
    EXPECT_EQ(reconciler->calls[3].url, std::nullopt); // a missing URL is still passed on
}

TEST_F(ApiImagesTest, EmptyListingsStillWriteTheSummaryAndANullRowFails) {
    const std::string patient = cloud.NextId();
    // An empty array, a JSON null and an empty body all mean that the patient has no images.
    for (const char* body : {"[]", "null", ""}) {
        SCOPED_TRACE(body);
        cloud.InjectFault("GET", "/Image", CloudFault::WithStatus(200, body, 1));
        EXPECT_TRUE(Api()->LoadImgsAsync(Guid::ParseOrEmpty(patient)).empty());
    }
    const std::string summary = "source=LoadImgsAsync stage=dicom-cloud-mapping-summary patientId=" + patient +
                                " totalDtos=0 dicomDtos=0 hdImgUrlMissingDtos=0 hdImgUrlDirectDtos=0 "
                                "hdImgUrlCanonicalizedDtos=0 hdImgUrlRejectedDtos=0";
    // The log is not cleared between the three calls, so each must have added its own summary with
    // every count at zero.
    EXPECT_EQ(LogMessages("support.log"), (std::vector<std::string>{summary, summary, summary}));

    // A null inside the array differs from a null body: the row cannot be mapped and the whole
    // load fails.
    cloud.InjectFault("GET", "/Image", CloudFault::WithStatus(200, "[null]", 1));
    EXPECT_THROW(Api()->LoadImgsAsync(Guid::ParseOrEmpty(patient)), std::exception);
    // The caller gets a fixed message for a failed status; the body "nope" does not appear in it.
    cloud.InjectFault("GET", "/Image", CloudFault::WithStatus(404, "nope", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->LoadImgsAsync(Guid::ParseOrEmpty(patient)); }),
              "Unable to load images");
}

TEST_F(ApiImagesTest, InsertPostsTheRecordAndMapsDicomReplies) {
    // The expected log lines also tell whether the reconciler should be called, so the table needs
    // no column for that.
    struct Case {
        const char* name;
        std::string fileType;
        std::optional<Json> reply; // none: the fake's own reply (the stored record)
        std::vector<std::string> lines;
    };
    // All cases share this image's id, which lets the expected lines be built before the loop
    // runs.
    const Img dcm = MakeImg("DCM");
    const std::string id = dcm.Id.ToString();
    const Case cases[] = {
        {"png reply for a png image writes nothing", "PNG", std::nullopt, {}},
        {"null reply for a dicom image", "DCM", Json(nullptr),
         {"source=InsertImgAsync stage=dicom-cloud-mapping-hook-skipped appImageId=" + id + " reason=null-image-dto"}},
        {"blank reply file type takes the image's", "DCM",
         Json{{"Id", id}, {"FileType", ""}, {"HdImgUrl", "https://blob.example.test/c/" + id + ".dcm"}},
         {"source=InsertImgAsync stage=dicom-cloud-mapping-route appImageId=" + id +
          " fileType=DCM hdUrlState=durable-http scheme=https host=blob.example.test hasQuery=False"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log file, the requests, the telemetry and the reconciler calls all pile up over the
        // fixture's life. Without this reset, the exact comparisons below would also see the
        // previous case.
        std::filesystem::remove(DiagnosticsFile("support.log"));
        cloud.Server().ClearRequests();
        telemetry.clear();
        reconciler->calls.clear();
        // Works on a copy, so the PNG case does not change the type of the shared image, which is
        // used again after the loop.
        Img img = dcm;
        img.FileType = c.fileType;
        if (c.reply) {
            cloud.InjectFault("POST", "/Image/new", CloudFault::Json(200, *c.reply, 1));
        }
        Api()->InsertImgAsync(img);
        const auto request = Only("POST", "/Image/new");
        // Compares serialized text, so the order of the properties counts as well as their values.
        EXPECT_EQ(request.Body, TalWinRT::ImgDTO(img).ToJson().dump());
        EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(telemetry, std::vector<std::string>{"Inserting new image imageId=" + id});
        EXPECT_EQ(LogMessages("support.log"), c.lines);
        // The right side is a bool compared with a count: true asks for exactly one call, false
        // for none. The null reply also has one expected line, but it is a hook-skipped line
        // without "route", so no call is expected there.
        EXPECT_EQ(reconciler->calls.size(), c.lines.size() == 1 && c.lines[0].find("route") != std::string::npos);
    }

    // A failed insert's telemetry names the request and its status, neither body.
    telemetry.clear();
    cloud.InjectFault("POST", "/Image/new", CloudFault::WithStatus(500, "down", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->InsertImgAsync(dcm); }), "Unable to insert image");
    EXPECT_EQ(telemetry.back(), "Unable to complete a cloud request: request=insert image error=HTTP code=500");
}

TEST_F(ApiImagesTest, UpdateSendsTheIdInTheBodyAndANullCaptureDate) {
    Img img = MakeImg("PNG");
    // The record must be in the fake first, so that the changed name can be read back from it at
    // the end.
    cloud.AddImage(Json{{"Id", img.Id.ToString()}, {"PatientId", img.PatientId.ToString()}});
    img.Name = "renamed";
    Api()->UpdateImgAsync(img);
    // The route ends in a slash with no id behind it, so the body is the only place that names the
    // image to change.
    const Json body = Json::parse(Only("PUT", "/Image/").Body);
    EXPECT_EQ(body["Id"], img.Id.ToString());
    // MakeImg set a capture date, so this null comes from the update request and not from an image
    // without a date.
    EXPECT_TRUE(body["CaptureDate"].is_null());
    EXPECT_EQ(cloud.Images()[0]["Name"], "renamed");
}

TEST_F(ApiImagesTest, DeleteTellsAnotherProvidersImageAndAMissingOneApart) {
    // Three outcomes need three images: one stored, one stored and marked as another provider's,
    // and one the fake has never seen.
    const Img mine = MakeImg("PNG"), theirs = MakeImg("PNG"), gone = MakeImg("PNG");
    cloud.AddImage(Json{{"Id", mine.Id.ToString()}});
    cloud.AddImage(Json{{"Id", theirs.Id.ToString()}});
    cloud.MarkOtherProvider(theirs.Id.ToString());

    Api()->DeleteImgAsync(mine);
    // The one left is the other provider's image.
    EXPECT_EQ(cloud.Images().size(), 1u);

    // The refusal has its own exception type, so a caller can tell it from the ApiException of a
    // missing image. It also raises an alert naming the image.
    EXPECT_EQ(FailureOf<UnauthorizedAccessException>([&] { Api()->DeleteImgAsync(theirs); }),
              "This image was uploaded by another provider.");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("> *Delete image failed*\r\n> User is not authorized to delete this image: imageId=" +
                             theirs.Id.ToString()),
              std::string::npos);
    // The refusal is not taken for an expired session, so no token refresh is started.
    EXPECT_EQ(cloud.RefreshCount(), 0);

    // The missing image is reported to the caller only: the alert count stays at the one from the
    // refusal, though the request did go out once.
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->DeleteImgAsync(gone); }), "Image not found");
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(cloud.RequestsTo("DELETE", "/Image/" + gone.Id.ToString()).size(), 1u);
}

TEST_F(ApiImagesTest, PreparingAnUploadChangesOnlyTheThreeUploadUrls) {
    Img img = MakeImg("DCM");
    // Recognizable old addresses make it visible if preparing an upload were to overwrite the URLs
    // of the stored files.
    img.ImgUrl = "https://old/img.png";
    img.HdImgUrl = "https://old/hd.dcm";
    Api()->PrepareImgUpload(img);
    EXPECT_EQ(Only("GET", "/Image/upload").Target, "/Image/upload?id=" + img.Id.ToString() + "&filetype=DCM");
    const std::string blob = cloud.BaseUrl() + "/blob/" + img.Id.ToString();
    const std::string sas = "?sv=2020-10-02&se=2099-01-01&sp=cw&sig=fake";
    // Only the HD file takes its extension from the image's file type; the display image and the
    // thumbnail are PNG even for a DICOM image.
    EXPECT_EQ(img.HdImgUploadUrl, blob + ".dcm" + sas);
    EXPECT_EQ(img.ImgUploadUrl, blob + ".png" + sas);
    EXPECT_EQ(img.ThumbnailUploadUrl, blob + "_thumb.png" + sas);
    EXPECT_EQ(img.ImgUrl, "https://old/img.png");
    EXPECT_EQ(img.HdImgUrl, "https://old/hd.dcm");

    // A null reply holds no URLs and throws. The URLs from the earlier call must survive, so the
    // image is not left half changed.
    cloud.InjectFault("GET", "/Image/upload", CloudFault::WithStatus(200, "null", 1));
    EXPECT_THROW(Api()->PrepareImgUpload(img), std::exception);
    EXPECT_EQ(img.HdImgUploadUrl, blob + ".dcm" + sas);
}

TEST_F(ApiImagesTest, ThumbnailRequestNeverFailsAndItsFailureIsStillAlerted) {
    // Gives the test a pool of its own that it can wait on, in force for as long as the scoped
    // object lives.
    auto pool = std::make_shared<Platform::Runtime::ThreadPool>(1);
    Platform::Runtime::ScopedThreadPool usePool(pool);
    const Img img = MakeImg("PNG");
    Api()->CreateThumbnailsAsync(img);
    // Read before the second call adds another PUT to the same route.
    EXPECT_EQ(Only("PUT", "/Image/thumbnails").Body,
              R"({"PatientId":")" + img.PatientId.ToString() + R"(","ImageIds":[")" + img.Id.ToString() + R"("]})");

    cloud.InjectFault("PUT", "/Image/thumbnails", CloudFault::WithStatus(500, "no thumbnails"));
    EXPECT_NO_THROW(Api()->CreateThumbnailsAsync(img));
    // The call returns without reporting the failure, and the alert may still be on its way in the
    // pool. Reading alerts before the pool is idle would be a race.
    pool->WaitIdle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(
        alerts[0].find("> *Cloud request failed*\r\n> Unable to complete a cloud request: request=create thumbnails "
                       "error=HTTP code=500"),
        std::string::npos);
}

} // namespace
