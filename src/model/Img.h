#pragma once

#include "model/DataContractSerializer.h"
#include "model/INotifyPropertyChanged.h"
#include "model/JsonBinder.h"
#include "model/OctFrameMetadata.h"
#include "model/PlatformHandles.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Guid.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// One image of a patient. The cloud metadata are public fields with plain stores; the
// work and view state that pages bind to are properties whose setters notify (getter
// Name(), setter Name(value)). The list members are shared so that "the same list again"
// can be told from an equal new one.
class Img : public INotifyPropertyChanged {
public:
    using StringList = std::shared_ptr<const std::vector<std::string>>;
    using OctFrameList = std::shared_ptr<const std::vector<OctFrameMetadata>>;

    Img();

    // Cloud metadata: JSON and data contract, no notification.
    Platform::Runtime::Guid Id;
    std::optional<std::string> Name;
    Platform::Runtime::Guid PatientId;
    std::optional<std::string> PatientLastName;
    std::optional<std::string> PatientFirstName;
    int64_t PatientDob = 0;
    std::optional<std::string> PatientEmrId;
    std::optional<bool> PatientGender;
    // The patient the device file named (its name, a DICOM's attributes), kept apart from the
    // fields above, which are the patient the image is filed under: an image that was not
    // autosaved still says whose it is, and the cloud is never sent these. Data contract only.
    std::optional<std::string> FilePatientLastName;
    std::optional<std::string> FilePatientFirstName;
    int64_t FilePatientDob = 0;
    std::optional<std::string> FilePatientEmrId;
    int32_t TenantId = 0;
    Platform::Runtime::Guid ModalityId;
    std::optional<std::string> ModalityName;
    Platform::Runtime::Guid DeviceId;
    std::optional<std::string> DeviceName;
    std::optional<Platform::Runtime::Guid> DeviceTypeId;
    Platform::Runtime::Guid LocationId;
    std::optional<std::string> LocationName;
    int64_t CaptureDate = 0;
    Platform::Runtime::DateTimeOffset CreatedAt;
    bool IsHidden = false;
    std::optional<std::string> Eye;
    std::optional<std::string> FileType;
    std::optional<std::string> ImgUrl;
    std::optional<std::string> ThumbnailUrl;
    std::optional<std::string> HdImgUrl;
    std::optional<std::string> DataUrl;
    std::optional<std::string> ImgUploadUrl;
    std::optional<std::string> ThumbnailUploadUrl;
    std::optional<std::string> HdImgUploadUrl;
    bool IsDirty = true;
    bool ignored = false;

    // Angiography marker: JSON and data contract, plain store.
    bool IsFAMarker = false;

    // Local work state: data contract only.
    bool IsInProgress() const { return mIsInProgress; }
    void IsInProgress(bool v) { SetAndNotify(mIsInProgress, v, "IsInProgress"); }
    bool IsSaving() const { return mIsSaving; }
    void IsSaving(bool v) { SetAndNotify(mIsSaving, v, "IsSaving"); }
    double Progress() const { return mProgress; }
    void Progress(double v) { SetAndNotify(mProgress, v, "Progress"); }
    const std::optional<std::string>& Status() const { return mStatus; }
    void Status(std::optional<std::string> v) { SetAndNotify(mStatus, std::move(v), "Status"); }
    int32_t TotalPages() const { return mTotalPages; }
    void TotalPages(int32_t v);
    int64_t ModifiedDate() const { return mModifiedDate; }
    void ModifiedDate(int64_t v) { SetAndNotify(mModifiedDate, v, "ModifiedDate"); }

    // Angiography times: JSON and data contract, notifying.
    const std::optional<std::string>& FATime() const { return mFATime; }
    void FATime(std::optional<std::string> v) { SetAndNotify(mFATime, std::move(v), "FATime"); }
    const std::optional<std::string>& FAInterval() const { return mFAInterval; }
    void FAInterval(std::optional<std::string> v) { SetAndNotify(mFAInterval, std::move(v), "FAInterval"); }

    // View state: in neither form. Bitmaps and lists compare by identity.
    // The loaders set the bitmaps on the pool (the gallery's, the autosave's, the save
    // page's, at once for one image) while the UI thread reads them: each is read and set
    // under a lock, and handed out as a copy.
    BitmapHandle ThumbnailBitmap() const {
        std::lock_guard lock(mBitmaps.Mutex);
        return mThumbnailBitmap;
    }
    void ThumbnailBitmap(BitmapHandle v) { SetBitmap(mThumbnailBitmap, std::move(v), "ThumbnailBitmap"); }
    BitmapHandle HdBitmap() const {
        std::lock_guard lock(mBitmaps.Mutex);
        return mHdBitmap;
    }
    void HdBitmap(BitmapHandle v) { SetBitmap(mHdBitmap, std::move(v), "HdBitmap"); }
    const std::optional<std::string>& LastLoadedThumbnailSourceUrl() const { return mLastLoadedThumbnailSourceUrl; }
    void LastLoadedThumbnailSourceUrl(std::optional<std::string> v) {
        SetAndNotify(mLastLoadedThumbnailSourceUrl, std::move(v), "LastLoadedThumbnailSourceUrl");
    }
    const std::optional<std::string>& LastLoadedHdSourceUrl() const { return mLastLoadedHdSourceUrl; }
    void LastLoadedHdSourceUrl(std::optional<std::string> v) {
        SetAndNotify(mLastLoadedHdSourceUrl, std::move(v), "LastLoadedHdSourceUrl");
    }
    int32_t HdSourcePixelWidth() const { return mHdSourcePixelWidth; }
    void HdSourcePixelWidth(int32_t v) { SetAndNotify(mHdSourcePixelWidth, v, "HdSourcePixelWidth"); }
    int32_t HdSourcePixelHeight() const { return mHdSourcePixelHeight; }
    void HdSourcePixelHeight(int32_t v) { SetAndNotify(mHdSourcePixelHeight, v, "HdSourcePixelHeight"); }
    const StringList& FrameUrls() const { return mFrameUrls; }
    void FrameUrls(StringList v);
    const OctFrameList& OctFrames() const { return mOctFrames; }
    void OctFrames(OctFrameList v) { SetAndNotify(mOctFrames, std::move(v), "OctFrames"); }
    const std::optional<std::string>& OctStudyInstanceUid() const { return mOctStudyInstanceUid; }
    void OctStudyInstanceUid(std::optional<std::string> v) {
        SetAndNotify(mOctStudyInstanceUid, std::move(v), "OctStudyInstanceUid");
    }
    int32_t CurrentFrameIndex() const { return mCurrentFrameIndex; }
    void CurrentFrameIndex(int32_t v);
    bool IsOctDataLoaded() const { return mIsOctDataLoaded; }
    void IsOctDataLoaded(bool v) { SetAndNotify(mIsOctDataLoaded, v, "IsOctDataLoaded"); }
    bool IsOctDataLoading() const { return mIsOctDataLoading; }
    void IsOctDataLoading(bool v) { SetAndNotify(mIsOctDataLoading, v, "IsOctDataLoading"); }
    bool IsOctFramePrefetchInProgress() const { return mIsOctFramePrefetchInProgress; }
    void IsOctFramePrefetchInProgress(bool v) {
        SetAndNotify(mIsOctFramePrefetchInProgress, v, "IsOctFramePrefetchInProgress");
    }
    bool HasPrefetchedOctFrameSet() const { return mHasPrefetchedOctFrameSet; }
    void HasPrefetchedOctFrameSet(bool v) { SetAndNotify(mHasPrefetchedOctFrameSet, v, "HasPrefetchedOctFrameSet"); }
    const std::optional<std::string>& DicomStudyInstanceUid() const { return mDicomStudyInstanceUid; }
    void DicomStudyInstanceUid(std::optional<std::string> v) {
        SetAndNotify(mDicomStudyInstanceUid, std::move(v), "DicomStudyInstanceUid");
    }
    const std::optional<std::string>& DicomSopInstanceUid() const { return mDicomSopInstanceUid; }
    void DicomSopInstanceUid(std::optional<std::string> v) {
        SetAndNotify(mDicomSopInstanceUid, std::move(v), "DicomSopInstanceUid");
    }
    const std::optional<std::string>& DicomSeriesInstanceUid() const { return mDicomSeriesInstanceUid; }
    void DicomSeriesInstanceUid(std::optional<std::string> v) {
        SetAndNotify(mDicomSeriesInstanceUid, std::move(v), "DicomSeriesInstanceUid");
    }
    int32_t DicomRows() const { return mDicomRows; }
    void DicomRows(int32_t v) { SetAndNotify(mDicomRows, v, "DicomRows"); }
    int32_t DicomColumns() const { return mDicomColumns; }
    void DicomColumns(int32_t v) { SetAndNotify(mDicomColumns, v, "DicomColumns"); }
    bool IsDicomIdentityLoaded() const { return mIsDicomIdentityLoaded; }
    void IsDicomIdentityLoaded(bool v) { SetAndNotify(mIsDicomIdentityLoaded, v, "IsDicomIdentityLoaded"); }
    bool IsDicomIdentityLoading() const { return mIsDicomIdentityLoading; }
    void IsDicomIdentityLoading(bool v) { SetAndNotify(mIsDicomIdentityLoading, v, "IsDicomIdentityLoading"); }
    bool HasReferenceLine() const { return mHasReferenceLine; }
    void HasReferenceLine(bool v) { SetAndNotify(mHasReferenceLine, v, "HasReferenceLine"); }
    double ReferenceLineX1() const { return mReferenceLineX1; }
    void ReferenceLineX1(double v) { SetAndNotify(mReferenceLineX1, v, "ReferenceLineX1"); }
    double ReferenceLineY1() const { return mReferenceLineY1; }
    void ReferenceLineY1(double v) { SetAndNotify(mReferenceLineY1, v, "ReferenceLineY1"); }
    double ReferenceLineX2() const { return mReferenceLineX2; }
    void ReferenceLineX2(double v) { SetAndNotify(mReferenceLineX2, v, "ReferenceLineX2"); }
    double ReferenceLineY2() const { return mReferenceLineY2; }
    void ReferenceLineY2(double v) { SetAndNotify(mReferenceLineY2, v, "ReferenceLineY2"); }
    const std::optional<std::string>& TitleExif() const { return mTitleExif; }
    // Also takes the angiography time and interval from a title that carries them.
    void TitleExif(std::optional<std::string> v);
    std::optional<std::string> DateTakenExif;
    std::optional<std::string> ProgramNameExif;

    // Computed.
    bool IsShared() const;
    bool HasFrameNavigation() const { return FrameCount() > 1; }
    int32_t MaxFrameIndex() const { return FrameCount() > 0 ? FrameCount() - 1 : 0; }
    bool CanMoveToPreviousFrame() const { return FrameCount() > 1 && mCurrentFrameIndex > 0; }
    bool CanMoveToNextFrame() const { return FrameCount() > 1 && mCurrentFrameIndex < FrameCount() - 1; }
    std::optional<std::string> CurrentFrameUrl() const;
    std::string CurrentFrameLabel() const;
    std::string LastFirstToString() const;

    bool IsUnassigned() const { return PatientId.IsEmpty(); }
    // True when the image's device is among the data store's loaded devices.
    bool ShouldApiAutoSave() const;
    // The id in a local file name ("hd_<id>.jpg", "thumbnail_<id>.jpg", "<id>.jpg").
    // Throws std::invalid_argument for an empty fileType and for a rest that is no GUID.
    static Platform::Runtime::Guid GetIdFromFilename(const std::string& fileName, const std::string& fileType);
    // The local calendar day of the capture. Throws std::out_of_range outside the date range.
    Platform::Runtime::DateTime GetCaptureDateLocalized() const;
    // The capture day in the short date form; empty without a capture date (zero) or when
    // it cannot be converted.
    std::string GetCaptureDateStringLocalized() const;

    void SetReferenceLine(double x1, double y1, double x2, double y2);
    void ClearReferenceLine();

    std::string ToString() const;
    // The image as staff see it on screen: its modality, eye and capture time, local
    // ("OCT OD 01/06/2025 10:32"); a part the image lacks is left out, "no capture time"
    // stands for a time it lacks.
    std::string StaffLabel() const;

    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static Img FromJson(const Json& json) { return JsonBinding().Parse(json); }
    std::string ToDataContractXml() const { return DataContract().Write(*this); }
    static Img FromDataContractXml(std::string_view xml) { return DataContract().Read(xml); }

    static const JsonBinder<Img>& JsonBinding();
    static const DataContractSerializer<Img>& DataContract();

private:
    // A copy of an image takes a lock of its own.
    struct BitmapsLock {
        mutable std::mutex Mutex;
        BitmapsLock() = default;
        BitmapsLock(const BitmapsLock&) {}
        BitmapsLock& operator=(const BitmapsLock&) { return *this; }
    };
    void SetBitmap(BitmapHandle& member, BitmapHandle value, const char* name) {
        {
            std::lock_guard lock(mBitmaps.Mutex);
            if (member == value) return;
            std::swap(member, value);
        }
        // Told outside the lock: a listener reads the bitmap again.
        NotifyPropertyChanged(name);
    }
    BitmapsLock mBitmaps;
    int32_t FrameCount() const { return mFrameUrls ? static_cast<int32_t>(mFrameUrls->size()) : 0; }
    int32_t ClampedFrameIndex() const;

    bool mIsInProgress = false;
    bool mIsSaving = false;
    double mProgress = 0;
    std::optional<std::string> mStatus = std::string();
    int32_t mTotalPages = 0;
    int64_t mModifiedDate = 0;
    std::optional<std::string> mFATime = std::string();
    std::optional<std::string> mFAInterval = std::string();
    BitmapHandle mThumbnailBitmap;
    BitmapHandle mHdBitmap;
    std::optional<std::string> mLastLoadedThumbnailSourceUrl = std::string();
    std::optional<std::string> mLastLoadedHdSourceUrl = std::string();
    int32_t mHdSourcePixelWidth = 0;
    int32_t mHdSourcePixelHeight = 0;
    StringList mFrameUrls;
    OctFrameList mOctFrames;
    std::optional<std::string> mOctStudyInstanceUid = std::string();
    int32_t mCurrentFrameIndex = 0;
    bool mIsOctDataLoaded = false;
    bool mIsOctDataLoading = false;
    bool mIsOctFramePrefetchInProgress = false;
    bool mHasPrefetchedOctFrameSet = false;
    std::optional<std::string> mDicomStudyInstanceUid = std::string();
    std::optional<std::string> mDicomSopInstanceUid = std::string();
    std::optional<std::string> mDicomSeriesInstanceUid = std::string();
    int32_t mDicomRows = 0;
    int32_t mDicomColumns = 0;
    bool mIsDicomIdentityLoaded = false;
    bool mIsDicomIdentityLoading = false;
    bool mHasReferenceLine = false;
    double mReferenceLineX1 = 0;
    double mReferenceLineY1 = 0;
    double mReferenceLineX2 = 0;
    double mReferenceLineY2 = 0;
    std::optional<std::string> mTitleExif = std::string();
};

} // namespace TalWinRT
