/*
 * Implements the image record: its start values, the setters that touch more than one property,
 * the computed texts and the two stored forms. Setters store first and then announce the property
 * together with the computed ones that depend on it, so a bound view reads the new state when it
 * is told. Frame members share one clamped index, because the stored index may lie outside the
 * frame list. Capture times are held as milliseconds and turned into local time only when shown.
 * JSON and data contract each have their own table, so a new field must be entered in every form
 * that should carry it.
 */
#include "model/Img.h"

#include "model/DateTimeOffsetValue.h"
#include "model/DateTimeUtils.h"
#include "model/ModelSupport.h"
#include "model/Utils.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "appcore/App.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace TalWinRT {

namespace {

// what must not be empty: an empty text is found at every position and erasing it changes nothing,
// so the loop would never end. The search goes on from the place of the last removal, not from the
// start.
void RemoveAll(std::string& text, const std::string& what) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
        text.erase(pos, what.size());
    }
}

} // namespace

// A new image has an id and a capture time from the start, so the "no capture date" case (zero)
// arises only when the field is set to zero later.
Img::Img() {
    Id = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd);
    Eye = "OU";
    CaptureDate = DateTimeUtils::CurrentDateTimeMillis();
}

void Img::TotalPages(int32_t v) {
    if (SetAndNotify(mTotalPages, v, "TotalPages")) NotifyPropertyChanged("CurrentFrameLabel");
}

void Img::FrameUrls(StringList v) {
    // Compares the shared pointers, not the texts: an equal list in a new object counts as a new
    // frame set and also resets the prefetch state below.
    if (v == mFrameUrls) return;
    // The current index is kept. With index 9 and a new list of 5 frames, the URL and label show
    // the fifth frame until the index is set again.
    mFrameUrls = std::move(v);
    for (const char* name : {"FrameUrls", "HasFrameNavigation", "CurrentFrameUrl", "CanMoveToPreviousFrame",
                             "CanMoveToNextFrame", "CurrentFrameLabel", "MaxFrameIndex"}) {
        NotifyPropertyChanged(name);
    }
    // A new frame set invalidates whatever was prefetched for the old one.
    IsOctFramePrefetchInProgress(false);
    // Both prefetch flags go through their setters, so listeners hear of them only if they were
    // set.
    HasPrefetchedOctFrameSet(false);
}

void Img::CurrentFrameIndex(int32_t v) {
    if (v == mCurrentFrameIndex) return;
    mCurrentFrameIndex = v; // unchecked: the computed members clamp
    // HasFrameNavigation and MaxFrameIndex are missing here because they depend on the number of
    // frames alone.
    for (const char* name :
         {"CurrentFrameIndex", "CurrentFrameUrl", "CanMoveToPreviousFrame", "CanMoveToNextFrame", "CurrentFrameLabel"}) {
        NotifyPropertyChanged(name);
    }
}

void Img::TitleExif(std::optional<std::string> v) {
    // The same title again stops here, so an angiography time or interval that was set since is
    // not overwritten by the title's.
    if (!SetAndNotify(mTitleExif, std::move(v), "TitleExif")) return;
    const std::string title = mTitleExif.value_or("");
    const std::string faTime = Utils::GetFileNamePart(title, "FATIME");
    // Only a part that is present replaces the stored value; a title without it leaves the earlier
    // time or interval standing.
    if (!Platform::Runtime::Text::IsBlank(faTime)) FATime(faTime);
    const std::string faInterval = Utils::GetFileNamePart(title, "FAINT");
    if (!Platform::Runtime::Text::IsBlank(faInterval)) FAInterval(faInterval);
}

// The upper bound is applied first and zero last, so the result is never negative: with 5 frames,
// 7 gives 4 and -2 gives 0. Without frames, min yields at most -1 and max lifts it to 0, which is
// no valid subscript then; callers must check FrameCount first.
int32_t Img::ClampedFrameIndex() const { return std::max(0, std::min(mCurrentFrameIndex, FrameCount() - 1)); }

std::optional<std::string> Img::CurrentFrameUrl() const {
    if (FrameCount() == 0) return std::nullopt;
    return (*mFrameUrls)[static_cast<size_t>(ClampedFrameIndex())];
}

// Counts from one for the reader: index 0 of 5 frames gives "Frame 1/5". A single frame needs no
// label and gets an empty one.
std::string Img::CurrentFrameLabel() const {
    if (FrameCount() <= 1) return {};
    return "Frame " + std::to_string(ClampedFrameIndex() + 1) + "/" + std::to_string(FrameCount());
}

bool Img::IsShared() const {
    const std::optional<int32_t> tenant = App::aTenantId.Get();
    // With no current tenant id, every image counts as shared.
    return !(tenant && *tenant == TenantId);
}

std::string Img::LastFirstToString() const {
    // Both names are needed. One blank name gives the placeholder even if PatientId is set, so
    // this text does not tell whether the image is assigned; IsUnassigned does.
    if (Platform::Runtime::Text::IsBlank(PatientLastName) || Platform::Runtime::Text::IsBlank(PatientFirstName)) return "No Patient Assigned";
    return *PatientLastName + ", " + *PatientFirstName;
}

bool Img::ShouldApiAutoSave() const {
    if (Id.IsEmpty()) return false;
    return ModelSupport::IsDeviceLoaded(DeviceId);
}

Platform::Runtime::Guid Img::GetIdFromFilename(const std::string& fileName, const std::string& fileType) {
    // Must come before the removals below, since RemoveAll does not end on an empty text.
    if (fileType.empty()) throw std::invalid_argument("String cannot be of zero length. (Parameter 'oldValue')");
    // Name and type are both lowered so that "HD_<id>.JPG" with type ".JPG" is reduced to the id.
    // The type has to bring its dot: "jpg" would leave "<id>." behind.
    std::string rest = Platform::Runtime::Text::ToLowerAscii(fileName);
    RemoveAll(rest, "hd_");
    RemoveAll(rest, "thumbnail_");
    RemoveAll(rest, Platform::Runtime::Text::ToLowerAscii(fileType));
    if (auto id = Platform::Runtime::Guid::TryParse(rest)) return *id;
    throw std::invalid_argument("Unrecognized Guid format: \"" + rest + "\".");
}

// The flag is set last, so a listener that waits for HasReferenceLine finds all four coordinates
// in place. Moving a line that is already shown announces only the coordinates that changed, as
// the flag stays true.
void Img::SetReferenceLine(double x1, double y1, double x2, double y2) {
    ReferenceLineX1(x1);
    ReferenceLineY1(y1);
    ReferenceLineX2(x2);
    ReferenceLineY2(y2);
    HasReferenceLine(true);
}

// Clearing an image that has no line and zero coordinates notifies nobody, because the setters
// skip equal values.
void Img::ClearReferenceLine() {
    ReferenceLineX1(0);
    ReferenceLineY1(0);
    ReferenceLineX2(0);
    ReferenceLineY2(0);
    HasReferenceLine(false);
}

// The gaps are part of the text: modality "OCT" and eye "OD" give "OCT   OD", then four spaces and
// the capture day. A date that can't be converted leaves only the four spaces.
std::string Img::ToString() const {
    std::string out;
    if (ModalityName) out += *ModalityName + "   ";
    if (Eye) out += *Eye;
    if (CaptureDate != 0) out += "    " + GetCaptureDateStringLocalized();
    return out;
}

std::string Img::StaffLabel() const {
    // An empty modality is treated like a missing one, and "Image" takes its place so that the
    // label never starts blank.
    std::string out = ModalityName && !ModalityName->empty() ? *ModalityName : std::string("Image");
    if (Eye && !Eye->empty()) out += " " + *Eye;
    std::string when;
    if (CaptureDate != 0) {
        // A capture time that can't be converted leaves the text empty, so the label ends in "no
        // capture time" instead of failing.
        try {
            when = Platform::Runtime::Formats::Format(DateTimeUtils::ConvertMillisToDateTime(CaptureDate).ToLocalTime(), "g");
        } catch (const std::exception&) {
        }
    }
    return out + " " + (when.empty() ? std::string("no capture time") : when);
}

Platform::Runtime::DateTime Img::GetCaptureDateLocalized() const {
    // The change to local time must precede the cut to the day: 23:30 UTC is 01:30 of the next day
    // at two hours ahead. Zero is not singled out here, unlike in the text form below; it gives
    // the epoch's local day.
    return DateTimeUtils::GetDateZeroTime(DateTimeUtils::ConvertMillisToDateTime(CaptureDate).ToLocalTime());
}

std::string Img::GetCaptureDateStringLocalized() const {
    // An image without a capture date has none to show, not the epoch's.
    if (CaptureDate == 0) return {};
    try {
        return Platform::Runtime::Formats::Format(DateTimeUtils::ConvertMillisToDateTime(CaptureDate).ToLocalTime(), "d");
    } catch (const std::exception&) {
        return {};
    }
}

// The keys are the wire format, so renaming one breaks the exchange with the cloud. IsShared and
// LastFirstToString are computed on writing and are not read back. The angiography time and
// interval are private members, so they pass through their accessors, and reading them notifies.
const JsonBinder<Img>& Img::JsonBinding() {
    static const JsonBinder<Img> binder =
        JsonBinder<Img>()
            .Field("id", &Img::Id)
            .Field("name", &Img::Name)
            .Field("patientid", &Img::PatientId)
            .Field("patientlastname", &Img::PatientLastName)
            .Field("patientfirstname", &Img::PatientFirstName)
            .Field("patientdob", &Img::PatientDob)
            .Field("patientemrid", &Img::PatientEmrId)
            .Field("patientgender", &Img::PatientGender)
            .Field("tenantid", &Img::TenantId)
            .WriteOnly<bool>("IsShared", [](const Img& i) { return i.IsShared(); })
            .Field("modalityid", &Img::ModalityId)
            .Field("modalityname", &Img::ModalityName)
            .Field("deviceid", &Img::DeviceId)
            .Field("devicename", &Img::DeviceName)
            .Field("devicetypeid", &Img::DeviceTypeId)
            .Field("locationid", &Img::LocationId)
            .Field("locationname", &Img::LocationName)
            .Field("capturedate", &Img::CaptureDate)
            .Field("createdat", &Img::CreatedAt)
            .Field("hidden", &Img::IsHidden)
            .Field("eye", &Img::Eye)
            .Field("filetype", &Img::FileType)
            .Field("imgurl", &Img::ImgUrl)
            .Field("thumbnailurl", &Img::ThumbnailUrl)
            .Field("hdimgurl", &Img::HdImgUrl)
            .Field("dataurl", &Img::DataUrl)
            .Field("imguploadurl", &Img::ImgUploadUrl)
            .Field("thumbnailuploadurl", &Img::ThumbnailUploadUrl)
            .Field("hdimguploadurl", &Img::HdImgUploadUrl)
            .Field("isdirty", &Img::IsDirty)
            .Field("ignored", &Img::ignored)
            .Field("isfamarker", &Img::IsFAMarker)
            .Property<std::optional<std::string>>(
                "fatime", [](const Img& i) { return i.FATime(); },
                [](Img& i, std::optional<std::string> v) { i.FATime(std::move(v)); })
            .Property<std::optional<std::string>>(
                "fainterval", [](const Img& i) { return i.FAInterval(); },
                [](Img& i, std::optional<std::string> v) { i.FAInterval(std::move(v)); })
            .WriteOnly<std::string>("LastFirstToString", [](const Img& i) { return i.LastFirstToString(); });
    return binder;
}

// Carries the local work state (progress, status, pages, modified date) that the JSON lacks, and
// omits the two computed values. Element names follow the C++ members and differ from the JSON
// keys: IsHidden here is "hidden" there. Bitmaps, frames and other view state are in neither
// table, so an image read back has to load them again.
const DataContractSerializer<Img>& Img::DataContract() {
    using OptText = std::optional<std::string>;
    static const DataContractSerializer<Img> serializer =
        DataContractSerializer<Img>("Img", "TalWinRT.Entities")
            .Field("CaptureDate", &Img::CaptureDate)
            .Field("CreatedAt", &Img::CreatedAt)
            .Field("DataUrl", &Img::DataUrl)
            .Field("DeviceId", &Img::DeviceId)
            .Field("DeviceName", &Img::DeviceName)
            .Field("DeviceTypeId", &Img::DeviceTypeId)
            .Field("Eye", &Img::Eye)
            .Property<OptText>("FAInterval", [](const Img& i) { return i.FAInterval(); },
                               [](Img& i, OptText v) { i.FAInterval(std::move(v)); })
            .Property<OptText>("FATime", [](const Img& i) { return i.FATime(); },
                               [](Img& i, OptText v) { i.FATime(std::move(v)); })
            .Field("FileType", &Img::FileType)
            .FieldUnlessDefault("FilePatientDob", &Img::FilePatientDob)
            .FieldUnlessDefault("FilePatientEmrId", &Img::FilePatientEmrId)
            .FieldUnlessDefault("FilePatientFirstName", &Img::FilePatientFirstName)
            .FieldUnlessDefault("FilePatientLastName", &Img::FilePatientLastName)
            .Field("HdImgUploadUrl", &Img::HdImgUploadUrl)
            .Field("HdImgUrl", &Img::HdImgUrl)
            .Field("Id", &Img::Id)
            .Field("ImgUploadUrl", &Img::ImgUploadUrl)
            .Field("ImgUrl", &Img::ImgUrl)
            .Field("IsDirty", &Img::IsDirty)
            .Field("IsFAMarker", &Img::IsFAMarker)
            .Field("IsHidden", &Img::IsHidden)
            .Property<bool>("IsInProgress", [](const Img& i) { return i.IsInProgress(); },
                            [](Img& i, bool v) { i.IsInProgress(v); })
            .Property<bool>("IsSaving", [](const Img& i) { return i.IsSaving(); }, [](Img& i, bool v) { i.IsSaving(v); })
            .Field("LocationId", &Img::LocationId)
            .Field("LocationName", &Img::LocationName)
            .Field("ModalityId", &Img::ModalityId)
            .Field("ModalityName", &Img::ModalityName)
            .Property<int64_t>("ModifiedDate", [](const Img& i) { return i.ModifiedDate(); },
                               [](Img& i, int64_t v) { i.ModifiedDate(v); })
            .Field("Name", &Img::Name)
            .Field("PatientDob", &Img::PatientDob)
            .Field("PatientEmrId", &Img::PatientEmrId)
            .Field("PatientFirstName", &Img::PatientFirstName)
            .Field("PatientGender", &Img::PatientGender)
            .Field("PatientId", &Img::PatientId)
            .Field("PatientLastName", &Img::PatientLastName)
            .Property<double>("Progress", [](const Img& i) { return i.Progress(); }, [](Img& i, double v) { i.Progress(v); })
            .Property<OptText>("Status", [](const Img& i) { return i.Status(); },
                               [](Img& i, OptText v) { i.Status(std::move(v)); })
            .Field("TenantId", &Img::TenantId)
            .Field("ThumbnailUploadUrl", &Img::ThumbnailUploadUrl)
            .Field("ThumbnailUrl", &Img::ThumbnailUrl)
            .Property<int32_t>("TotalPages", [](const Img& i) { return i.TotalPages(); },
                               [](Img& i, int32_t v) { i.TotalPages(v); })
            .Field("ignored", &Img::ignored);
    return serializer;
}

} // namespace TalWinRT
