/*
 * Drives the store's upload of a new image from start to end against a fake cloud and a fake blob
 * store, and checks what is left on both sides. A test makes an image with its files and record
 * file, sets a fault or an option, runs the upload or a save, then reads the blob requests, the
 * cloud's records, the error log and the record file's folder. That folder is the main sign of the
 * outcome: an empty name for a stored image, "unsaved" or "uploading" for one still to be saved.
 * The fakes gather requests over a whole test, so tables of cases either clear them or compare
 * with a count taken beforehand.
 */
#include "UploadTestSupport.h"

#include "ImageCacheTestSupport.h"

#include <future>
#include <set>

using namespace UploadTest;
using TestKit::BlobFault;
using TestKit::BlobFaultKind;
using TestKit::CloudFault;

namespace {

// Content-Type has to stay last: the header check below drops the last name for blobs that are
// sent without it.
const std::vector<std::string> kUploadHeaderNames = {"Filename", "x-ms-version", "x-ms-blob-type", "sv", "Content-Type"};

class UploadThenInsert : public UploadFixture {};

// Each row gives a file type and the thumbnail setting, and from these the blobs that must arrive.
// A TIF without local thumbnails sends ".tif" and ".png" and leaves the thumbnail to the cloud; a
// PDF with them sends three blobs and makes no thumbnails request. Of the names given, only the
// PDF's "report" is expected to survive; "kept?" and "scan" give way to a number pattern.
TEST_F(UploadThenInsert, AssignedImageUploadsItsFilesWithTheHeadersInOrderAndIsRecordedWithTheStatisticName) {
    struct Case {
        std::string fileType;
        bool localThumbnails;
        std::optional<std::string> name;
        std::vector<std::string> blobs;  // suffixes of the blob paths sent
        std::string expectedName;        // regex
        bool thumbnailsRequested;
    } cases[] = {
        {"JPG", true, std::nullopt, {".jpg", "_thumb.png"}, R"(5_\d+)", false},
        {"JPG", false, std::string("kept?"), {".jpg"}, R"(4_\d+)", true},
        {"PDF", true, std::string("report"), {".pdf", ".png", "_thumb.png"}, "report", false},
        {"TIF", false, std::nullopt, {".tif", ".png"}, R"(6_\d+)", true},
        {"TIFF", false, std::nullopt, {".tiff", ".png"}, R"(\d+_\d+)", true},
        {"DCM", true, std::string("scan"), {".dcm", ".png", "_thumb.png"}, R"(7_\d+)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileType + (c.localThumbnails ? " with local thumbnails" : " without"));
        App::aCreateLocalThumbnails = c.localThumbnails;
        // Both request lists are emptied for each row, as the blob count and the thumbnails
        // request below are judged for this image alone.
        blobs.ClearRequests();
        cloud.Server().ClearRequests();
        auto img = NewImg(c.fileType);
        img->Name = c.name;
        // The count runs on across rows, so the check is on the step from here, not on a total.
        const uint64_t saves = TalWinRT::StorageMgr::OwnSavesCount();
        Upload(img);

        EXPECT_FALSE(img->IsDirty);
        EXPECT_EQ(TalWinRT::StorageMgr::OwnSavesCount(), saves + 1) << "a stored image is counted";
        EXPECT_EQ(RecordFolder(*img), "");
        // The cloud keeps the images of earlier rows, hence the search by id; a size of exactly
        // one also rules out a double record.
        const auto recorded = CloudImagesWithId(*img);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_TRUE(std::regex_match(recorded[0].value("Name", ""), std::regex(c.expectedName)))
            << recorded[0].value("Name", "");

        const auto requests = blobs.Requests();
        // The count together with the lookup of each path shows that the expected blobs arrived
        // and nothing else did.
        ASSERT_EQ(requests.size(), c.blobs.size());
        for (const auto& suffix : c.blobs) {
            const std::string path = "/images/" + img->Id.ToString() + suffix;
            EXPECT_TRUE(blobs.Blob(path)) << path;
        }
        for (const auto& r : requests) {
            // Only the full rendition matches here: "<id>_thumb.png" is a different path, so
            // thumbnails are checked as files without a Content-Type.
            const bool png = r.Path == "/images/" + img->Id.ToString() + ".png";
            // For the rendition the whole list of five names is expected, for the other blobs the
            // first four. The comparison is of vectors, so the order counts as well as the
            // presence.
            auto expected = std::vector<std::string>(kUploadHeaderNames.begin(), kUploadHeaderNames.end() - (png ? 0 : 1));
            EXPECT_EQ(r.HeaderOrder(kUploadHeaderNames), expected) << r.Path;
            if (png) { EXPECT_EQ(r.Header("Content-Type"), "image/png"); }
            EXPECT_EQ(r.Status, 201);
        }
        EXPECT_EQ(!cloud.RequestsTo("PUT", "/Image/thumbnails").empty(), c.thumbnailsRequested);
    }
    App::aCreateLocalThumbnails = true;
}

// An image without a patient ends in the cloud's list of unsaved images, not in its list of
// images, yet its local record file goes just the same.
TEST_F(UploadThenInsert, UnassignedImageIsNotRewrittenAndIsRecordedAsUnassignedWithTheCloudThumbnail) {
    App::aCreateLocalThumbnails = false;
    auto img = NewImg("JPG", false);
    const std::string before = TestKit::ReadFile(UnsavedFile(*img).Path());
    img->ModalityName = "changed after the file was written";
    Upload(img);
    EXPECT_FALSE(img->IsDirty);
    EXPECT_EQ(RecordFolder(*img), "");
    ASSERT_EQ(cloud.UnsavedImages().size(), 1u);
    // Looks in the other list too, since an image held in both would show up twice.
    EXPECT_TRUE(CloudImagesWithId(*img).empty());
    EXPECT_EQ(cloud.RequestsTo("PUT", "/Image/thumbnails").size(), 1u);
    EXPECT_FALSE(before.empty());
}

// Each row breaks one step and names the folder where the record file must then lie. A failure
// before the files go, or one after they have all arrived, leaves it in "unsaved"; a file that
// fails on its way leaves it in "uploading". In every row the image stays dirty and the cloud has
// no record of it.
TEST_F(UploadThenInsert, EachFailingStepLeavesTheRecordFileWhereTheNextSaveOrSyncFindsIt) {
    struct Case {
        const char* name;
        std::function<void(Img&)> arrange;
        // True only for the refused upload URLs: that failure reaches the caller as an exception,
        // while the others end in the log and the folder.
        bool raises;
        std::string folder;
        bool dirty;
        std::vector<std::string> logged;  // descriptions in the error log
    } cases[] = {
        {"upload URLs refused",
         [this](Img&) { cloud.InjectFault("GET", "/Image/upload", CloudFault::WithStatus(500, "", 1)); },
         true, "unsaved", true, {}},
        {"HD file missing",
         [](Img& img) { fs::remove(*img.HdImgUrl); },
         false, "unsaved", true, {"Unable to find image file for upload"}},
        {"store refuses the HD file",
         [this](Img& img) { blobs.AddFault({BlobFaultKind::Status500, "PUT", ".jpg", 1}); (void)img; },
         false, "uploading", true, {"Image upload interrupted", "HD file failed to upload", "Some uploads failed"}},
        {"connection dropped after the whole thumbnail",
         [this](Img&) { blobs.AddFault({BlobFaultKind::DropAfterBody, "PUT", "_thumb", 1}); },
         false, "uploading", true, {"Thumbnail file failed to upload", "Some uploads failed"}},
        {"record and fall-back refused",
         [this](Img&) {
             // Two refusals are needed here. With the first alone the insert falls back to the
             // legacy table and the image is stored, as the next test shows; the changed token
             // makes the fall-back fail too.
             cloud.InjectFault("POST", "/Image/new", CloudFault::WithStatus(500, "", 1));
             cloud.SetMobileServiceToken("another token");
         },
         false, "unsaved", true, {"UploadThenInsertNewImgAsync: DB insert failed but upload completed "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = NewImg("JPG");
        // Entries of the row before would otherwise satisfy this row's log checks.
        errors->Clear();
        c.arrange(*img);
        const uint64_t saves = TalWinRT::StorageMgr::OwnSavesCount();
        if (c.raises) {
            EXPECT_ANY_THROW(Upload(img));
        } else {
            EXPECT_NO_THROW(Upload(img));
        }
        EXPECT_EQ(TalWinRT::StorageMgr::OwnSavesCount(), saves) << "nothing stored, nothing counted";
        EXPECT_EQ(RecordFolder(*img), c.folder);
        EXPECT_EQ(img->IsDirty, c.dirty);
        EXPECT_TRUE(CloudImagesWithId(*img).empty());
        for (std::string desc : c.logged) {
            // A trailing space marks a description that ends with the record file's name, known
            // only at run time: "... upload completed " becomes "... upload completed <id>.SER".
            // The loop variable is a copy, so the table stays as it is.
            if (desc.back() == ' ') desc += img->Id.ToString() + ".SER";
            EXPECT_TRUE(Logged(desc)) << desc;
        }
        // Only the row in which the store refuses the HD file logs this entry, so the category and
        // exception checks run there and are passed over elsewhere.
        if (const auto failed = LoggedEntry("HD file failed to upload")) {
            EXPECT_EQ(failed->Category, "Save");
            EXPECT_EQ(failed->Exception, "Error");
        }
        // Faults and token go back to the working state, or the next row would fail at a step it
        // does not mean to test.
        cloud.ClearFaults();
        blobs.ClearFaults();
        cloud.SetMobileServiceToken("mobile-token");
    }
}

// The legacy path counts as a full success: the image is clean, its record file is gone and
// exactly one legacy update was made. The user still gets an alert about the refused call.
TEST_F(UploadThenInsert, RefusedRestInsertFallsBackToTheLegacyTableAndCountsAsStored) {
    cloud.InjectFault("POST", "/Image/new", CloudFault::WithStatus(500, "", 1));
    auto img = NewImg("JPG");
    Upload(img);
    EXPECT_FALSE(img->IsDirty);
    EXPECT_EQ(RecordFolder(*img), "");
    const auto updates = cloud.LegacyImageUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].ImageId, img->Id.ToString());
    // The parameters are compared as a list of pairs, so "tenantid" must come before "action".
    EXPECT_EQ(updates[0].Parameters,
              (std::vector<std::pair<std::string, std::string>>{{"tenantid", "1"}, {"action", "save"}}));
    EXPECT_TRUE(Alerted("Failed to insert image to new API"));
}

// Turning local thumbnails off as well keeps the thumbnail out of the upload, which shows that the
// deletion covers the files that were sent and not everything the image points to.
TEST_F(UploadThenInsert, WithTheCacheOffTheUploadedSourceFilesAreDeletedAfterTheRecord) {
    App::aCacheEnabled = false;
    App::aCreateLocalThumbnails = false;
    auto img = NewImg("PDF");
    Upload(img);
    EXPECT_FALSE(fs::exists(*img->HdImgUrl));
    EXPECT_FALSE(fs::exists(*img->ImgUrl));
    EXPECT_TRUE(fs::exists(*img->ThumbnailUrl)) << "not uploaded, so not deleted";
}

// Four passes cover both thumbnail settings with the rendition missing and with it present at 0
// bytes. In each one the store has to log the gap, make the PNG from the HD file and send it.
TEST_F(UploadThenInsert, AMissingOrEmptyPngIsMadeAgainFromTheHdFileWhateverTheThumbnailSetting) {
    // With local thumbnails off the capture leaves an empty rendition: it is no more an
    // image than a missing one, and going up as a 0-byte "image/png" would lose the view.
    for (const bool localThumbnails : {true, false}) {
        for (const bool empty : {false, true}) {
            SCOPED_TRACE(std::string(localThumbnails ? "thumbnails on" : "thumbnails off") + (empty ? ", empty" : ", missing"));
            App::aCreateLocalThumbnails = localThumbnails;
            errors->Clear();
            auto img = NewImg("DCM");
            // The HD file written by NewImg is filler text that cannot be decoded. A real picture
            // is converted to DICOM in its place, so that there is something to render from.
            const fs::path jpeg = root / "source.jpg";
            ImagingFixtures::SaveWithQt(ImagingFixtures::Quadrants(16, 16), jpeg, "JPG");
            fs::remove(*img->HdImgUrl);
            ImagingFixtures::RunTool({"img2dcm", jpeg.string(), *img->HdImgUrl});
            fs::remove(*img->ImgUrl);
            // Without this the rendition stays removed, which is the "missing" pass.
            if (empty) WriteFile(*img->ImgUrl, "");
            Upload(img);
            EXPECT_EQ(RecordFolder(*img), "");
            EXPECT_TRUE(Logged("Failed to find converted image immediately prior to upload"));
            const auto png = blobs.Blob("/images/" + img->Id.ToString() + ".png");
            ASSERT_TRUE(png.has_value());
            EXPECT_FALSE(png->empty());
        }
    }
    // The requests are not cleared between passes, so this one loop covers the uploads of all
    // four.
    for (const auto& r : blobs.Requests()) {
        if (r.Method == "PUT") { EXPECT_FALSE(r.Body.empty()) << r.Path; }
    }
}

// Local thumbnails are on here, so the thumbnails request comes from the 0-byte file and not from
// the setting.
TEST_F(UploadThenInsert, AnEmptyThumbnailIsLeftToTheCloudToMake) {
    auto img = NewImg("JPG");
    WriteFile(*img->ThumbnailUrl, "");
    Upload(img);
    EXPECT_EQ(RecordFolder(*img), "");
    EXPECT_FALSE(blobs.Blob("/images/" + img->Id.ToString() + "_thumb.png").has_value());
    EXPECT_EQ(cloud.RequestsTo("PUT", "/Image/thumbnails").size(), 1u);
}

// Three record files stand for two images: one left in "uploading" by a failed upload, and one
// with a record in both folders. Counting, listing and saving must all treat the pair as a single
// image.
TEST_F(UploadThenInsert, AFailedUploadStaysAmongTheUnsavedImagesWithRetriesOffAndIsSavedFromThere) {
    App::aRetryUploads = false;
    auto failed = NewImg("JPG");
    blobs.AddFault({BlobFaultKind::Status500, "PUT", ".jpg", 1});
    Upload(failed);
    ASSERT_EQ(RecordFolder(*failed), "uploading");
    blobs.ClearFaults();
    // An earlier attempt's record beside a newer one in "unsaved" is one image.
    auto twin = NewImg("JPG");
    WriteFile(uploading / (twin->Id.ToString() + ".SER"), twin->ToDataContractXml());

    // As after a restart: a new store that knows only the folders.
    store = TalWinRT::StorageMgr::InstallFreshInstance();
    EXPECT_EQ(OffUi([&] { return store->CountUnsavedFiles(); }), 2);
    OffUi([&] { store->Load30UnsavedImgsAsync(); });
    rt.RunUntilIdle();
    std::set<Guid> listed;
    for (const auto& i : store->UnsavedImgs()->Snapshot()) listed.insert(i->Id);
    // Comparing sets of ids shows that both images are listed; the count of 2 above is what rules
    // out the pair being counted twice.
    EXPECT_EQ(listed, (std::set<Guid>{failed->Id, twin->Id}));

    for (const auto& img : store->UnsavedImgs()->Snapshot()) {
        OffUi([&] { store->UpsertImgAsync(img); });
        EXPECT_EQ(RecordFolder(*img), "") << "the stale twin in uploading goes with the stored image";
        EXPECT_EQ(CloudImagesWithId(*img).size(), 1u);
    }
    EXPECT_EQ(OffUi([&] { return store->CountUnsavedFiles(); }), 0);
}

// The cloud has the image and the local record file is still there. The save must see that the
// image is stored and send an update with the edit, not start another upload.
TEST_F(UploadThenInsert, ASaveOfAnEditedImageWhoseRecordIsLeftInUploadingSendsTheEdit) {
    // The process ended between the cloud's record and the delete of the record file.
    auto img = NewImg("JPG");
    fs::rename(unsaved / (img->Id.ToString() + ".SER"), uploading / (img->Id.ToString() + ".SER"));
    // The cloud's record carries just the id and the patient, so the "OS" found in the request can
    // only come from the edit made afterwards.
    cloud.AddImage({{"Id", img->Id.ToString()}, {"PatientId", PatientId().ToString()}});
    img->Eye = "OS";

    OffUi([&] { store->UpsertImgAsync(img); });

    const auto puts = cloud.RequestsTo("PUT", "/Image/");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_NE(puts[0].Body.find("\"OS\""), std::string::npos) << puts[0].Body;
    EXPECT_EQ(RecordFolder(*img), "");
    EXPECT_FALSE(img->IsDirty);
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Image/upload").empty()) << "the files are stored already";
}

// A restart after the cloud record and before the record file's delete, with "retry uploads"
// off: the image is stored, whatever the user does with it next.
TEST_F(UploadThenInsert, AnImageRecordedBeforeARestartIsNeverRecordedTwice) {
    App::aRetryUploads = false;
    const auto other = cloud.AddPatient({{"lastname", "Mota"}, {"firstname", "Rui"}, {"emrid", "E-2"}, {"dob", 0}});
    const Guid otherId = Guid::ParseOrEmpty(other["id"].get<std::string>());
    struct Case {
        const char* label;
        std::function<void(const std::shared_ptr<Img>&)> next;
        Guid patient; // the cloud record's patient at the end
    };
    const std::vector<Case> cases = {
        // The save page writes its record into "unsaved" again and saves it from there.
        {"saved from the save page",
         [&](const std::shared_ptr<Img>& img) {
             // A fatal assertion returns from the function it stands in, which is possible here
             // because the lambda returns nothing.
             ASSERT_TRUE(store->SerializeUnsavedImgAsync(*img));
             OffUi([&] { store->UpsertImgAsync(img); });
         },
         PatientId()},
        // The manage page gives it another patient.
        {"moved to another patient",
         [&](const std::shared_ptr<Img>& img) {
             img->PatientId = otherId;
             OffUi([&] { store->UpsertImgAsync(img); });
         },
         otherId},
        // Nothing: the next start settles it.
        {"left alone",
         [&](const std::shared_ptr<Img>&) {
             // A new instance stands for the next start of the program; settling the uploads must
             // then remove the record file without any action by the user.
             store = TalWinRT::StorageMgr::InstallFreshInstance();
             OffUi([&] { store->SettleImgUploads(); });
         },
         PatientId()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto img = NewImg("JPG");
        // Moves the record to where an upload in progress keeps it, since NewImg writes it to
        // "unsaved".
        fs::rename(UnsavedFile(*img).Path(), UploadingFile(*img).Path());
        cloud.AddImage({{"Id", img->Id.ToString()}, {"PatientId", PatientId().ToString()}});
        // Requests add up over the rows, so the check below is that this number has not grown.
        const size_t uploads = cloud.RequestsTo("GET", "/Image/upload").size();

        c.next(img);

        const auto records = CloudImagesWithId(*img);
        EXPECT_EQ(records.size(), 1u);
        // For the moved image this shows that the change of patient reached the existing record:
        // still one record, now with the other patient's id.
        for (const auto& r : records) EXPECT_EQ(Guid::ParseOrEmpty(r.value("PatientId", "")), c.patient);
        EXPECT_EQ(RecordFolder(*img), "") << "not listed among the unsaved images";
        EXPECT_EQ(cloud.RequestsTo("GET", "/Image/upload").size(), uploads) << "no file sent again";
    }
    EXPECT_EQ(OffUi([&] { return store->CountUnsavedFiles(); }), 0);
}

// The first upload is held in the middle by a blob request that gets no answer. While it hangs, a
// second upload and a user's save of the same image are tried; both must leave the image dirty and
// neither may ask for upload URLs.
TEST_F(UploadThenInsert, ASecondUploadOfAnImageWhileOneRunsIsTurnedAwayAndStaysDirty) {
    auto img = NewImg("JPG");
    blobs.AddFault({BlobFaultKind::NoAnswer, "PUT", img->Id.ToString() + ".jpg", 1});
    // Runs on a thread of its own, because the test has to go on while this call is blocked.
    auto first = std::async(std::launch::async, [&] { store->UploadThenInsertNewImgAsync(img, false, UnsavedFile(*img)); });
    // Without this wait the second upload could start before the first one has marked the image as
    // uploading.
    ASSERT_TRUE(blobs.WaitForHeld(1));
    // A separate object with the same id: the copy is turned away, so the guard goes by the
    // image's id and not by the object.
    auto second = std::make_shared<Img>(*img);
    OffUi([&] { store->UploadThenInsertNewImgAsync(second, false, UnsavedFile(*img)); });
    EXPECT_TRUE(second->IsDirty);
    EXPECT_TRUE(Logged("UploadThenInsertNewImgAsync: skipped " + img->Id.ToString() + ".SER"));
    // A user's save at that moment is told so, and the word stays.
    auto saved = std::make_shared<Img>(*img);
    OffUi([&] { store->UpsertImgAsync(saved); });
    EXPECT_TRUE(saved->IsDirty);
    EXPECT_EQ(StatusTexts().back(), "Upload already in progress");
    // Ends the held request without an answer from the store, so the first upload now fails and
    // its record stays in "uploading".
    blobs.ReleaseHeld();
    while (first.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) rt.RunUntilIdle();
    // Passes on any exception thrown by the first upload, which would otherwise go unnoticed.
    first.get();
    EXPECT_EQ(cloud.RequestsTo("GET", "/Image/upload").size(), 1u);
    EXPECT_EQ(RecordFolder(*img), "uploading") << "the held HD file never reached the store";
    EXPECT_FALSE(TalWinRT::StorageMgr::IsUploadingNow(img->Id));
}

// Both passes make the move fail in a different way: the target folder does not exist, or a file
// of the same name is already in it. The record in "uploading" must survive the first and be
// deleted in the second.
TEST_F(UploadThenInsert, AFailedMoveBackLeavesTheOnlyRecordFileInUploading) {
    // A retry whose files are gone goes back to "unsaved"; when that cannot take it, the
    // copy in "uploading" is deleted only if "unsaved" holds one of that name.
    for (const bool unsavedHoldsACopy : {false, true}) {
        SCOPED_TRACE(unsavedHoldsACopy);
        auto img = NewImg("JPG", false);
        fs::rename(UnsavedFile(*img).Path(), UploadingFile(*img).Path());
        // The missing HD file is what sends the retry back towards "unsaved".
        fs::remove(*img->HdImgUrl);
        if (unsavedHoldsACopy) {
            WriteFile(UnsavedFile(*img).Path(), "copy");
        } else {
            fs::remove_all(unsaved);
        }
        Upload(img, true);
        EXPECT_TRUE(Logged("Failed moving .SER file from Upload to Unsaved folder"));
        // Folder gone: the flag is false and the file must still exist. Copy present: the flag is
        // true and it must be gone.
        EXPECT_EQ(fs::exists(UploadingFile(*img).Path()), !unsavedHoldsACopy);
        // The next pass writes a new record file here, and writing a file does not create its
        // folder.
        fs::create_directories(unsaved);
    }
}

// Upload blocks the test thread until it ends, so a second thread looks at the uploading set while
// the HD request is held, and then lets the request go.
TEST_F(UploadThenInsert, ProgressAndStatusTextsAndTheUploadingSetDuringTheUpload) {
    blobs.AddFault({BlobFaultKind::NoAnswer, "PUT", ".jpg", 1});
    auto img = NewImg("JPG");
    // Atomic because the watcher writes it from its own thread. It stays false if no request is
    // ever held, and the check below then fails.
    std::atomic<bool> uploadingDuring{false};
    std::thread watcher([&] {
        if (blobs.WaitForHeld(1)) {
            uploadingDuring = TalWinRT::StorageMgr::IsUploadingNow(img->Id);
            blobs.ReleaseHeld();
        }
    });
    Upload(img);
    watcher.join();
    EXPECT_TRUE(uploadingDuring);
    EXPECT_FALSE(TalWinRT::StorageMgr::IsUploadingNow(img->Id));
    const auto texts = StatusTexts();
    // Checks that each text was shown at some time, not their order.
    for (const char* text : {"Preparing Upload", "Uploading...", "Upload failed", "Some uploads failed"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
    // Needs a text with a number, such as "Uploading 40%..."; the plain "Uploading..." of the list
    // above does not match.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return std::regex_match(t, std::regex(R"(Uploading \d+%\.\.\.)")); }));
}

// The rows show an order of precedence among the three cost flags: with all set only the first
// gives an alert, with the first off the second does, and the last is heard only when it stands
// alone. With no connection at all there is no alert, even with a flag set.
TEST_F(UploadThenInsert, ConnectionWarningsAlertAndTheDataLimitsAskTheUser) {
    struct Case {
        Platform::Net::NetworkConnectivityLevel level;
        Platform::Net::ConnectionCost cost;
        std::vector<std::string> alerts;
    } cases[] = {
        {Platform::Net::NetworkConnectivityLevel::None, {true, false, false}, {}},
        {Platform::Net::NetworkConnectivityLevel::ConstrainedInternetAccess, {}, {"Network connectivity constrained"}},
        {Platform::Net::NetworkConnectivityLevel::InternetAccess, {true, true, true}, {"Approaching Network Data Limit"}},
        {Platform::Net::NetworkConnectivityLevel::InternetAccess, {false, true, true},
         {"Background Network Data Usage Restricted"}},
        {Platform::Net::NetworkConnectivityLevel::InternetAccess, {false, false, true}, {"Over Network Data Limit"}},
    };
    for (const auto& c : cases) {
        // The previous tap refers to a list and a mutex that ended with their pass, so it is
        // removed before new ones are made.
        App::SetAlertTap({});
        std::vector<std::string> seen;
        std::mutex m;
        App::SetAlertTap([&](const std::string& text, const std::string&) {
            std::lock_guard lock(m);
            seen.push_back(text);
        });
        Platform::Net::NetworkInformation::SetConnectivityOverride(c.level);
        Platform::Net::NetworkInformation::SetConnectionCostOverride(c.cost);
        TalWinRT::StorageMgr::CheckNetworkConnectionStatus();
        std::lock_guard lock(m);
        ASSERT_EQ(seen.size(), c.alerts.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            // A search within the text, as an alert holds more than the phrase expected here.
            EXPECT_NE(seen[i].find(c.alerts[i]), std::string::npos) << seen[i];
        }
    }
    // Cleared here because UploadFixture's TearDown resets the connectivity override but not the
    // cost override.
    Platform::Net::NetworkInformation::SetConnectionCostOverride(std::nullopt);
    App::SetAlertTap({});
}

} // namespace

// The thumbnails request comes after the image is stored, so its loss is logged and changes
// nothing else: the image is clean and its record file is gone.
TEST_F(UploadThenInsert, AThumbnailsRequestLostInTransportLeavesTheImageStoredOnce) {
    // The client tries again once; both attempts are dropped.
    App::aCreateLocalThumbnails = false;
    cloud.InjectFault("PUT", "/Image/thumbnails", CloudFault::Dropped());
    auto img = NewImg("JPG");
    Upload(img);

    EXPECT_FALSE(img->IsDirty);
    EXPECT_EQ(RecordFolder(*img), "");
    // A lower bound only, since the client may send the request more than once.
    EXPECT_GE(cloud.RequestsTo("PUT", "/Image/thumbnails").size(), 1u);
    EXPECT_TRUE(Logged("Thumbnail creation request failed"));

    // A second save of the stored image updates its record.
    img->Eye = "OS";
    OffUi([&] { store->UpsertImgAsync(img); });
    EXPECT_EQ(CloudImagesWithId(*img).size(), 1u);
    // Still the single insert of the first upload; the edit must not have added another.
    EXPECT_EQ(cloud.RequestsTo("POST", "/Image/new").size(), 1u);
    EXPECT_EQ(cloud.RequestsTo("GET", "/Image/upload").size(), 1u);
}

// The first upload sends the files but is refused its record. The test then puts that record into
// the cloud by hand, and the second upload must find it there and finish without sending a file or
// a record.
TEST_F(UploadThenInsert, AFirstUploadOfAnImageWhoseFilesWentAlreadyAsksTheCloudForItsRecord) {
    // The record call reached the cloud and its answer was lost: the save failed, its record
    // went back to "unsaved", and the next save starts as a first upload.
    struct Case {
        const char* label;
        bool assigned;
        const char* route;
    } cases[] = {{"assigned", true, "/Image/new"}, {"unassigned", false, "/UnsavedImage"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto img = NewImg("JPG", c.assigned);
        cloud.InjectFault("POST", c.route, CloudFault::WithStatus(500, "", 1));
        // Refuses the fall-back as well, so that the first upload really ends without a record.
        cloud.SetMobileServiceToken("another token");
        Upload(img);
        cloud.SetMobileServiceToken("mobile-token");
        ASSERT_TRUE(img->IsDirty);
        ASSERT_EQ(RecordFolder(*img), "unsaved");
        // What the lost call carried is what the cloud holds.
        const auto sent = nlohmann::ordered_json::parse(cloud.RequestsTo("POST", c.route).back().Body);
        if (c.assigned) {
            cloud.AddImage(sent);
        } else {
            cloud.AddUnsavedImage(sent.at("UnsavedImages").at(0));
        }
        const size_t posts = cloud.RequestsTo("POST", c.route).size();
        const size_t uploads = cloud.RequestsTo("GET", "/Image/upload").size();

        Upload(img);

        EXPECT_FALSE(img->IsDirty);
        EXPECT_EQ(RecordFolder(*img), "");
        EXPECT_EQ(cloud.RequestsTo("POST", c.route).size(), posts) << "no second record";
        EXPECT_EQ(cloud.RequestsTo("GET", "/Image/upload").size(), uploads) << "no file sent again";
    }
}

// Only the HD address breaks the rule; those of the PNG and the thumbnail are good. As no request
// at all may arrive, the addresses have to be checked before the first file is sent.
TEST_F(UploadThenInsert, AnUploadAddressOutsideTheRuleIsRefusedBeforeAnyFileGoes) {
    // 127.0.0.2 is this computer too, but not the loopback the rule names.
    struct Case {
        const char* label;
        std::function<std::string(const std::string&)> address;
    } cases[] = {
        {"plain http to another host",
         [this](const std::string& path) {
             auto url = blobs.UploadUrl(path);
             return url.replace(url.find("127.0.0.1"), 9, "127.0.0.2");
         }},
        {"a user in the address",
         [this](const std::string& path) {
             auto url = blobs.UploadUrl(path);
             return url.replace(url.find("127.0.0.1"), 9, "user:pw@127.0.0.1");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto img = NewImg("JPG");
        const std::string id = img->Id.ToString();
        // The injected answer is a success with a body, not an error, so the refusal has to come
        // from the client's own check of the address.
        cloud.InjectFault("GET", "/Image/upload",
                          CloudFault::Json(200,
                                           {{"Id", id},
                                            {"ImgUrl", blobs.UploadUrl("/images/" + id + ".png")},
                                            {"ThumbnailUrl", blobs.UploadUrl("/images/" + id + "_thumb.png")},
                                            {"HdImgUrl", c.address("/images/" + id + ".jpg")}},
                                           1));
        blobs.ClearRequests();
        EXPECT_ANY_THROW(Upload(img));
        EXPECT_TRUE(blobs.Requests().empty()) << "no file sent";
        EXPECT_EQ(RecordFolder(*img), "unsaved");
        // "sig=" marks the signature in an upload URL; the error entries must not carry it even
        // though the address is what failed.
        for (const auto& e : Errors()) EXPECT_EQ(e.Exception.find("sig="), std::string::npos) << "no signed address logged";
    }
}
