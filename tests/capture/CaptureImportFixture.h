/*
 * Runs capture files through the new-image handling against a store whose replaced functions write
 * what they are asked into a list. SetUp fixes the app-wide settings and installs that store; a
 * test then adjusts settings or store members, passes a file through Handle or HandleCopy, and
 * checks the returned image record and the list of calls. Store functions that SetUp does not
 * replace keep their default behaviour. The call and image lists are read and written under one
 * lock, and TearDown takes the store out again and resets settings that would otherwise reach the
 * next test.
 */
#pragma once

#include "CapturePipelineFixture.h"

#include "capture/CameraMgr.h"
#include "capture/CaptureMgrImportStore.h"
#include "model/Img.h"
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/ImagingFixtures.h"
#include "platform/storage/ApplicationData.h"
#include "support/SourceTree.h"

namespace CaptureTestKit {

using TalWinRT::Img;
using TalWinRT::IndexedMetadataRecord;
using TalWinRT::MetadataRecord;
using TalWinRT::StorageMgr;

// The pipeline's folders and a recording image store: every store call is noted in order,
// the images it was handed are kept, devices match by name from a list, and the autosave
// answers what the test sets.
class CaptureImportTest : public CapturePipelineTest {
protected:
    void SetUp() override {
        CapturePipelineTest::SetUp();
        // Must parse as a GUID: the handling throws on other text, before it moves the working
        // file.
        App::aLocationId = mLocation.ToString();
        App::aAppFolder = TestKit::SourceDir() / "resources";
        App::aCreateLocalThumbnails = false;
        App::aAutoCropAllImages = false;
        App::aShowShotOverlay = false;
        App::aCurrentView = std::nullopt;
        // At 1.0 the file name's marker decides the eye, so SMITH_JOHN_OS.jpg gives OS; at 2.0 the
        // same name gives OD.
        CaptureMgr::presetEye = 1.0;
        Camera()->ShootingMode = TalWinRT::CameraMgr::ShootingModes::None;
        for (const char* key : {"pixelstocropx", "pixelstocropy"}) App::mAppSettings().Remove(key);
        // A copy, so replacing members below leaves the default store as it was.
        auto s = std::make_shared<CaptureMgr::ImportStore>(*CaptureMgr::DefaultImportStore());
        s->MatchToExistingDevice = [this](Img& img, const std::optional<std::string>& name,
                                          const std::optional<std::string>& modality) {
            Note("device:" + name.value_or("") + "/" + modality.value_or("(none)"));
            // A name that is not in the list leaves DeviceId untouched.
            if (name && mDevices.count(*name)) img.DeviceId = mDevices[*name];
        };
        s->MatchImgToDeviceImportFolder = [this](Img& img, const std::string& folder) {
            Note("folder:" + folder);
            if (mFolderDevice) img.DeviceId = *mFolderDevice;
        };
        s->GetFullDicomModalityName = [](const std::optional<std::string>& code) -> std::optional<std::string> {
            if (code == "OP") return std::string("Ophthalmic Photography");
            return std::nullopt;
        };
        s->AddNewImg = [this](const std::shared_ptr<Img>&) { Note("add"); };
        s->SerializeUnsavedImg = [this](const Img&) {
            Note("serialize");
            // A test that returns false here gets the image deferred: its file stays in the
            // working folder for a later pass.
            return true;
        };
        s->AutoSave = [this](const std::shared_ptr<Img>& img, const std::string& original) {
            // An image that reaches both this and SaveNewUnassignedImg is kept twice; Last still
            // returns that image.
            Keep(img);
            Note("autosave:" + original);
            return mAutoSaveResult;
        };
        s->SaveNewUnassignedImg = [this](const std::shared_ptr<Img>& img, bool force) {
            Keep(img);
            Note(std::string("unassigned:") + (force ? "forced" : "plain"));
            return mUnassignedSaved;
        };
        s->RefreshDisplayedActivity = [this] { Note("refresh"); };
        // Saved before the stub replaces it, so a test that needs a real conversion can assign it
        // back.
        mRealPngVersion = s->CreatePngVersion;
        // No file counts as a failed conversion, so a DICOM gets the placeholder picture.
        s->CreatePngVersion = [](const StorageFile&, const Platform::Runtime::Guid&) { return std::optional<StorageFile>(); };
        mRealCroppedDicomPng = s->CreateCroppedDicomPngVersion;
        s->CreateCroppedDicomPngVersion = [](const StorageFile&, int32_t, int32_t, const StorageFile&, const StorageFile&) {
            // False sends a cropped DICOM down the usual road, through CreatePngVersion.
            return false;
        };
        // The capture copies the real function before the assignment happens, so the wrapper calls
        // that one and not itself.
        s->RegisterCachedDicom = [this, real = s->RegisterCachedDicom](const fs::path& hd, const std::string& name,
                                                                       const Platform::Runtime::Guid& id) {
            Note("register:" + name);
            return real(hd, name, id);
        };
        // The same object goes to CaptureMgr, so a member assigned through mStore later in a test
        // takes effect in the handling.
        mStore = s;
        CaptureMgr::SetImportStore(s);
    }
    void TearDown() override {
        // The store's functions hold a plain pointer to this fixture, so they are detached before
        // it is destroyed.
        CaptureMgr::SetImportStore(nullptr);
        CaptureMgr::presetEye = 1.0;
        Camera()->ShootingMode = TalWinRT::CameraMgr::ShootingModes::None;
        for (const char* key : {"pixelstocropx", "pixelstocropy"}) App::mAppSettings().Remove(key);
        App::aCreateLocalThumbnails = true;
        App::aAutoCropAllImages = false;
        App::aCurrentView = std::nullopt;
        App::aLocationId = std::nullopt;
        App::aAppFolder = std::nullopt;
        CapturePipelineTest::TearDown();
    }

    static std::shared_ptr<TalWinRT::CameraMgr> Camera() { return TalWinRT::CameraMgr::Instance(); }

    // Puts a working file and hands it to the new-image handling; the image it stored.
    std::shared_ptr<Img> Handle(const std::string& name, const std::string& content = "x",
                                const CaptureMgr::Metadata& data = std::nullopt) {
        const auto file = Put(Working() / name, content);
        CaptureMgr::HandleNewImgFileAsync(StorageFile(file), data);
        return Last();
    }
    std::shared_ptr<Img> HandleCopy(const fs::path& source, const std::string& name,
                                    const CaptureMgr::Metadata& data = std::nullopt) {
        // The handling removes its working file, so it gets a copy and the source stays for the
        // test.
        fs::copy_file(source, Working() / name, fs::copy_options::overwrite_existing);
        CaptureMgr::HandleNewImgFileAsync(StorageFile(Working() / name), data);
        return Last();
    }
    std::shared_ptr<Img> Last() {
        std::lock_guard lock(mLock);
        // Null only when nothing was stored since the last ClearCalls; otherwise an import that
        // stores nothing yields the previous image.
        return mStored.empty() ? nullptr : mStored.back();
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mLock);
        return mCalls;
    }
    void ClearCalls() {
        std::lock_guard lock(mLock);
        mCalls.clear();
        mStored.clear();
        // Cleared with the calls so that a loop over cases can compare both lists exactly.
        mTower.clear();
    }
public:
    static IndexedMetadataRecord Page1(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
        MetadataRecord r;
        for (const auto& [k, v] : values) r.Set(k, v);
        return IndexedMetadataRecord{{1, r}};
    }

protected:
    static std::string Jpeg(int w, int h) {
        TestKit::TempDir dir;
        const auto p = dir.Path() / "q.jpg";
        ImagingFixtures::SaveWithQt(ImagingFixtures::Quadrants(w, h), p, "jpg");
        // The bytes are read before the temporary folder goes at the end of the scope.
        return TestKit::ReadFile(p);
    }
    static std::pair<uint32_t, uint32_t> SizeOf(const fs::path& p) {
        const auto d = Platform::Imaging::BitmapDecoder::CreateFromFile(p);
        return {d.PixelWidth(), d.PixelHeight()};
    }
    // Judged from the content, not the extension: a thumbnail named .PNG made from a JPEG reports
    // Jpeg.
    static Platform::Imaging::BitmapFormat FormatOf(const fs::path& p) {
        return Platform::Imaging::BitmapDecoder::CreateFromFile(p).DecoderFormat();
    }
    void Note(const std::string& call) {
        std::lock_guard lock(mLock);
        mCalls.push_back(call);
    }
    void Keep(const std::shared_ptr<Img>& img) {
        std::lock_guard lock(mLock);
        mStored.push_back(img);
    }

    Platform::Runtime::Guid mLocation = Platform::Runtime::Guid::NewGuid();
    std::map<std::string, Platform::Runtime::Guid> mDevices;
    std::optional<Platform::Runtime::Guid> mFolderDevice;
    StorageMgr::AutoSaveAttemptResult mAutoSaveResult = StorageMgr::AutoSaveAttemptResult::Success();
    bool mUnassignedSaved = true;
    std::shared_ptr<CaptureMgr::ImportStore> mStore;
    decltype(CaptureMgr::ImportStore::CreatePngVersion) mRealPngVersion;
    decltype(CaptureMgr::ImportStore::CreateCroppedDicomPngVersion) mRealCroppedDicomPng;
    std::vector<std::string> mCalls;
    std::vector<std::shared_ptr<Img>> mStored;
};

} // namespace CaptureTestKit
