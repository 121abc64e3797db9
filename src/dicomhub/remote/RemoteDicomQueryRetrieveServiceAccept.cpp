/*
 * Takes DICOM instances that were already fetched from a remote source and kept as files, and
 * hands them to the application's import. For each instance the path runs through cheap refusals,
 * a refresh from the local index, a check whether the patient already has the image, and last the
 * import through a registered handler. The presence check reads the patient from the kept file,
 * matches that patient through the API and compares SOP instance UIDs in the patient's image list.
 * Outcomes are written into the instance's own flags and detail text, while a std::exception is
 * logged and turned into a "not accepted" or "not found" result.
 */
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"

#include "appcore/App.h"
#include "cloud/api/CloudHdUrl.h"
#include "dicomhub/remote/RemoteDicomServiceText.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "model/DateTimeUtils.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/runtime/GuardedSlot.h"
#include "platform/runtime/Guid.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpath.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcvrpn.h>

namespace fs = std::filesystem;

namespace TalWinRT {

namespace {

using RemoteDicomText::EqualsIgnoringCase;
using RemoteDicomText::OrNone;
using Service = RemoteDicomQueryRetrieveService;
using Platform::Runtime::Guid;

// The slot is a function-local static, so it is built on first use and exists whenever the setter
// or an accept call reaches it, whatever the start-up order of other globals.
Platform::Runtime::GuardedSlot<IRetainedDicomAcceptance>& AcceptanceSlot() {
    static Platform::Runtime::GuardedSlot<IRetainedDicomAcceptance> slot;
    return slot;
}

void Log(const std::string& message, const std::exception* ex = nullptr) {
    App::AppendSupportDiagnosticAsync(Service::LogCategory, message, ex);
}

// Copies a value only when it holds text. A blank column in the index therefore leaves what the
// instance already knows in place, for example a file path set by the retrieve.
void TakeIfSet(std::optional<std::string>& field, const std::optional<std::string>& value) {
    if (const auto v = Service::NormalizeText(value)) {
        field = v;
    }
}

} // namespace

// The handler is looked up anew for each instance, so a change takes effect with the next import.
// As long as none is registered, an instance that gets as far as the import ends with
// "accept-exception".
void RemoteDicomQueryRetrieveService::SetRetainedDicomAcceptance(std::shared_ptr<IRetainedDicomAcceptance> acceptance) {
    AcceptanceSlot().Set(std::move(acceptance));
}

// The return value counts just the instances imported by this pass. With one instance imported
// earlier, one imported now and one not registered, it is 1. A failed instance does not end the
// loop, because its std::exception is caught one level down.
int32_t RemoteDicomQueryRetrieveService::AcceptRetrievedInstancesAsync(RemoteDicomRetrieveResult& result,
                                                                       const std::optional<std::string>& sourceAETitle,
                                                                       const std::optional<std::string>& reason) {
    int32_t accepted = 0;
    for (auto& instance : result.Instances) {
        if (AcceptRetrievedInstanceAsync(instance, sourceAETitle, reason)) {
            ++accepted;
        }
    }
    // Counted from the instances themselves rather than copied from the local tally, which knows
    // nothing of earlier passes over the same result.
    result.AcceptedInstanceCount = CountAcceptedInstances(result.Instances);
    return accepted;
}

// Returns true only if this very call imported the file. False covers refusals, skips and failures
// alike, so a caller that needs the reason has to read AcceptanceDetail and the flags.
bool RemoteDicomQueryRetrieveService::AcceptRetrievedInstanceAsync(RemoteDicomRetrievedInstance& instance,
                                                                   const std::optional<std::string>& sourceAETitle,
                                                                   const std::optional<std::string>& reason) {
    // One of the three flags is enough: freshly registered, found saved, or skipped because it was
    // saved. Without any of them there is no sign of a local copy, and that does not count as an
    // attempt.
    if (!instance.Registered && !instance.AlreadySavedLocally && !instance.SkippedBecauseAlreadySaved) {
        instance.AcceptanceAttempted = false;
        instance.AcceptedIntoTalvane = false;
        instance.AcceptanceDetail = "not-registered";
        return false;
    }
    // Makes a repeated call harmless: the file is not imported twice, and an existing detail text
    // stays as it was.
    if (instance.AcceptedIntoTalvane) {
        instance.AcceptanceDetail = NormalizeText(instance.AcceptanceDetail).value_or("already-accepted-into-talvane");
        return false;
    }
    if (!NormalizeText(instance.RetainedFilePath)) {
        instance.AcceptanceAttempted = true;
        instance.AcceptedIntoTalvane = false;
        instance.AcceptanceDetail = "missing-retained-file-path";
        return false;
    }
    // Must come before the presence check and the import, since the index may hold a newer path or
    // app image id. The refresh never blanks a field, so the path tested above is still set when
    // it is dereferenced below.
    RefreshRetrievedInstanceFromRetainedIndexAsync(instance);
    if (TryMarkAlreadyPresentInTalvaneAsync(instance, sourceAETitle, reason)) {
        return false;
    }
    instance.AcceptanceAttempted = true;
    // Built before the try block so that the success line and the error line carry the same
    // identifying text.
    const std::string line = "sourceAeTitle=" + OrNone(sourceAETitle) + " sopInstanceUid=" +
                             OrNone(instance.SopInstanceUid) + " reason=" + OrNone(reason);
    try {
        const fs::path file = *NormalizeText(instance.RetainedFilePath);
        // Checked here so that a vanished file gives a clear message in the log instead of
        // whatever the import would report.
        if (!fs::is_regular_file(file)) {
            throw std::runtime_error("The retained copy " + file.string() + " is not there.");
        }
        // Fetched once into a local, so the null test and the call below concern the same handler.
        const auto acceptance = AcceptanceSlot().Get();
        if (!acceptance) {
            throw std::runtime_error("No import path is registered for retained instances.");
        }
        // Both parts have a fallback, "accept" for a blank reason and "remote-get" for a blank
        // source, so the label is made from two non-blank texts.
        const std::string label = JoinDisplayParts(
            "-", {NormalizeText(reason).value_or("accept"), NormalizeText(sourceAETitle).value_or("remote-get")});
        // Success is the absence of an exception; no result is examined. The flags below may
        // therefore be set only after this call has returned.
        acceptance->AcceptRetainedDicomIntoTalvaneAsync(file, label);
        instance.AcceptedIntoTalvane = true;
        instance.AcceptanceDetail = "accepted-into-talvane";
        // Picks up what the index holds about this instance after the import, such as an app image
        // id. The refresh swallows its own std::exception, so trouble here does not turn a
        // finished import into a failure.
        RefreshRetrievedInstanceFromRetainedIndexAsync(instance);
        Log("stage=accept-complete " + line + " detail=accepted-into-talvane");
        return true;
    } catch (const std::exception& ex) {
        instance.AcceptedIntoTalvane = false;
        instance.AcceptanceDetail = "accept-exception";
        Log("stage=accept-error " + line + " detail=accept-exception", &ex);
        return false;
    }
}

// Best effort: with no UID, no index row or a std::exception from the index, the remaining fields
// simply keep their values. Callers get no signal and must not rely on a refresh having happened.
void RemoteDicomQueryRetrieveService::RefreshRetrievedInstanceFromRetainedIndexAsync(RemoteDicomRetrievedInstance& instance) {
    const auto sop = NormalizeText(instance.SopInstanceUid);
    if (!sop) {
        return;
    }
    try {
        const auto row = LocalDicomIndexStore::Instance()->TryGetInstanceAsync(sop);
        if (!row) {
            return;
        }
        TakeIfSet(instance.RetainedFilePath, row->FilePath);
        TakeIfSet(instance.RetainedSourceKind, row->SourceKind);
        TakeIfSet(instance.LocalContentSha256, row->ContentSha256);
        TakeIfSet(instance.AppImageId, row->AppImageId);
        TakeIfSet(instance.CloudOriginalState, row->CloudOriginalState);
    } catch (const std::exception& ex) {
        Log("stage=retained-index-refresh-error sopInstanceUid=" + *sop + " detail=exception", &ex);
    }
}

// Returns true when the image is already there and the import must be skipped. On a match it also
// repairs the local side by storing the app image id in the index and reconciling the cloud
// original.
bool RemoteDicomQueryRetrieveService::TryMarkAlreadyPresentInTalvaneAsync(RemoteDicomRetrievedInstance& instance,
                                                                         const std::optional<std::string>& sourceAETitle,
                                                                         const std::optional<std::string>& reason) {
    const auto sop = NormalizeText(instance.SopInstanceUid);
    // Taken before a match can overwrite the field, so the stale-id check and the error log below
    // speak of the id the index held.
    const std::string appImageId = NormalizeText(instance.AppImageId).value_or("");
    if (!sop) {
        return false;
    }
    const std::string head = "sourceAeTitle=" + OrNone(sourceAETitle) + " sopInstanceUid=" + *sop;
    try {
        const auto match = TryFindPresentTalvaneInstanceBySopAsync(instance, sourceAETitle, reason);
        const auto matchId = match ? Guid::TryParse(match->AppImageId) : std::nullopt;
        // A match whose id does not parse, or parses to the empty GUID, is treated as no match,
        // because the steps below need a real image id.
        if (matchId && !matchId->IsEmpty()) {
            instance.AppImageId = matchId->ToString();
            // Stored before the refresh further down, which copies the id back from the index row
            // and would otherwise bring back an older one.
            TryPersistRetainedAppImageIdAsync(sop, instance.AppImageId);
            const bool mapped = LocalDicomRepositoryService::Instance()->TryReconcileCloudOriginalAsync(
                std::string("RemoteDicomScu.already-present-in-talvane"), *matchId, match->CloudHdImgUrl);
            RefreshRetrievedInstanceFromRetainedIndexAsync(instance);
            // A skip is recorded as neither attempted nor accepted, which sets it apart from both
            // an import and a failed import.
            instance.AcceptanceAttempted = false;
            instance.AcceptedIntoTalvane = false;
            instance.AlreadyPresentInTalvane = true;
            instance.AcceptanceDetail = "already-present-in-talvane";
            Log("stage=accept-skip " + head + " appImageId=" + matchId->ToString() + " reason=" + OrNone(reason) +
                " detail=already-present-in-talvane source=" + NormalizeText(match->MatchSource).value_or("(unknown)") +
                " hdUrlState=" + CloudHdUrl::GetCloudHdUrlDiagnosticState(match->CloudHdImgUrl) +
                " cloudMappingUpdated=" + (mapped ? "True" : "False"));
            return true;
        }
        // Serves the log only. If the id from the index still resolves to the same SOP instance
        // but the image was not found in the patient's list, the id is taken as stale, and the
        // false below lets the import go ahead.
        if (const auto indexed = Guid::TryParse(appImageId); indexed && !appImageId.empty()) {
            const auto identity = ApiService::Instance()->GetDicomIdentityAsync(*indexed);
            if (EqualsIgnoringCase(NormalizeText(std::get<1>(identity)), *sop)) {
                Log("stage=accept-presence-check " + head + " appImageId=" + appImageId + " reason=" + OrNone(reason) +
                    " detail=indexed-app-id-has-same-sop-but-not-in-active-image-list-treating-as-stale");
            }
        }
        return false;
    } catch (const std::exception& ex) {
        // A check that failed is answered like "not present": the caller goes on to import rather
        // than leave the instance out.
        Log("stage=accept-presence-check-error " + head + " appImageId=" + appImageId + " reason=" + OrNone(reason) +
                " detail=presence-check-exception",
            &ex);
        return false;
    }
}

// Narrows down in steps: kept file, patient, that patient's images, SOP instance UID. A step that
// yields nothing logs its own detail text and ends the search, so the log tells where it stopped.
std::optional<RemoteDicomQueryRetrieveService::TalvanePresenceMatch>
RemoteDicomQueryRetrieveService::TryFindPresentTalvaneInstanceBySopAsync(const RemoteDicomRetrievedInstance& instance,
                                                                        const std::optional<std::string>& sourceAETitle,
                                                                        const std::optional<std::string>& reason) {
    const auto sop = NormalizeText(instance.SopInstanceUid);
    if (!sop) {
        return std::nullopt;
    }
    const std::string head = "stage=accept-presence-check sourceAeTitle=" + OrNone(sourceAETitle) +
                             " sopInstanceUid=" + *sop;
    // The patient is taken from the kept file's own header. The file is thus needed here as well
    // as for the import.
    const auto identity = TryReadRetainedDicomPatientIdentity(instance.RetainedFilePath);
    if (!identity) {
        Log(head + " reason=" + OrNone(reason) + " detail=retained-patient-identity-unavailable");
        return std::nullopt;
    }
    std::optional<Patient> patient;
    try {
        // Parts missing from the header go in as empty strings, and an unknown birth date goes in
        // as 0.
        patient = ApiService::Instance()->MatchExistingPatient(identity->LastName.value_or(""),
                                                               identity->FirstName.value_or(""),
                                                               identity->PatientId.value_or(""),
                                                               identity->DateOfBirthMillis);
    } catch (const std::exception& ex) {
        Log(head + " reason=" + OrNone(reason) + " detail=patient-match-exception", &ex);
        return std::nullopt;
    }
    if (!patient || patient->Id().IsEmpty()) {
        Log(head + " reason=" + OrNone(reason) + " detail=no-active-matching-patient");
        return std::nullopt;
    }
    ImgList images;
    try {
        images = ApiService::Instance()->LoadImgsAsync(patient->Id());
    } catch (const std::exception& ex) {
        Log(head + " patientId=" + patient->Id().ToString() + " reason=" + OrNone(reason) +
                " detail=load-patient-images-exception",
            &ex);
        return std::nullopt;
    }
    return TryFindPresentTalvaneInstanceBySopAsync(images, sop, std::string("active-patient-image-list"));
}

// Returns the first visible, unmodified DCM image whose UID equals the wanted one, ignoring case.
// Exceptions from the identity lookup are not caught here; they reach the presence check that
// started the search.
std::optional<RemoteDicomQueryRetrieveService::TalvanePresenceMatch>
RemoteDicomQueryRetrieveService::TryFindPresentTalvaneInstanceBySopAsync(const ImgList& candidateImages,
                                                                        const std::optional<std::string>& sopInstanceUid,
                                                                        const std::optional<std::string>& matchSource) {
    const auto wanted = NormalizeText(sopInstanceUid);
    for (const auto& image : candidateImages) {
        if (!image || image->Id.IsEmpty() || image->IsHidden || image->IsDirty ||
            !EqualsIgnoringCase(image->FileType, "DCM")) {
            continue;
        }
        std::optional<std::string> sop = NormalizeText(image->DicomSopInstanceUid());
        // The identity is fetched when it was not loaded or when the UID is blank despite the
        // loaded flag. The answer is written back to the shared image object, which spares a later
        // search over the same objects the call.
        if (!image->IsDicomIdentityLoaded() || !sop) {
            const auto identity = ApiService::Instance()->GetDicomIdentityAsync(image->Id);
            sop = NormalizeText(std::get<1>(identity));
            image->DicomStudyInstanceUid(NormalizeText(std::get<0>(identity)).value_or(""));
            image->DicomSopInstanceUid(sop.value_or(""));
            image->DicomRows(std::get<2>(identity).value_or(0));
            image->DicomColumns(std::get<3>(identity).value_or(0));
            // Marked as loaded only if a UID came back, so an image without one is asked about
            // again next time.
            image->IsDicomIdentityLoaded(sop.has_value());
        }
        if (wanted && sop && EqualsIgnoringCase(sop, *wanted)) {
            TalvanePresenceMatch m;
            m.AppImageId = image->Id.ToString();
            m.SopInstanceUid = sop;
            m.CloudHdImgUrl = NormalizeText(image->HdImgUrl);
            m.MatchSource = matchSource;
            return m;
        }
    }
    return std::nullopt;
}

// A failure to store the id is logged and dropped, because the match itself holds without it.
void RemoteDicomQueryRetrieveService::TryPersistRetainedAppImageIdAsync(const std::optional<std::string>& sopInstanceUid,
                                                                        const std::optional<std::string>& appImageId) {
    try {
        LocalDicomIndexStore::Instance()->TryUpdateAppImageIdAsync(sopInstanceUid, appImageId);
    } catch (const std::exception& ex) {
        Log("stage=accept-presence-check sopInstanceUid=" + OrNone(sopInstanceUid) + " appImageId=" +
                OrNone(appImageId) + " detail=app-image-id-persist-exception",
            &ex);
    }
}

std::optional<RemoteDicomQueryRetrieveService::RetainedDicomPatientIdentity>
RemoteDicomQueryRetrieveService::TryReadRetainedDicomPatientIdentity(const std::optional<std::string>& retainedFilePath) {
    const auto path = NormalizeText(retainedFilePath);
    // With the error code overload an unreadable path counts as "no file" instead of throwing.
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) {
        return std::nullopt;
    }
    DcmFileFormat file;
    // The pixel data is not needed to know whose image it is.
    if (Platform::Imaging::LoadCheckedDicomFile(file, *path, EXS_Unknown, EGL_noChange, 4096).bad()) {
        return std::nullopt;
    }
    DcmDataset* d = file.getDataset();
    RetainedDicomPatientIdentity identity;
    OFString name;
    if (d->findAndGetOFStringArray(DCM_PatientName, name).good()) {
        // DICOM separates name parts by carets: "Doe^Jane^M" gives last name "Doe" and first name
        // "Jane". Middle name, prefix and suffix are parsed but not used for matching.
        OFString last, first, middle, prefix, suffix;
        if (DcmPersonName::getNameComponentsFromString(name, last, first, middle, prefix, suffix).good()) {
            identity.LastName = NormalizeText(std::string(last.c_str()));
            identity.FirstName = NormalizeText(std::string(first.c_str()));
        }
    }
    identity.PatientId = GetOptionalDatasetValue(d, DCM_PatientID);
    identity.DateOfBirthMillis = ParseDicomDateToMillis(GetOptionalDatasetValue(d, DCM_PatientBirthDate));
    // One of the two names is enough. With neither, the file counts as having no identity, even if
    // it carries a patient id.
    if (!identity.LastName && !identity.FirstName) {
        return std::nullopt;
    }
    return identity;
}

// Returns 0 for a missing date as well as for one that does not parse, so a bad birth date does
// not stop the patient match.
int64_t RemoteDicomQueryRetrieveService::ParseDicomDateToMillis(const std::optional<std::string>& dicomDate) {
    const auto date = NormalizeText(dicomDate);
    if (!date) {
        return 0;
    }
    try {
        return DateTimeUtils::ParseToMillis(*date, "yyyyMMdd");
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace TalWinRT
