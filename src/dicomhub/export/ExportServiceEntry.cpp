/*
 * Turns one patient image into a DICOM file in an export package and into the manifest entry that
 * records it, with an optional original sidecar and an optional .dcm copy. Preparation hydrates
 * the patient, materializes the image and may copy and hash the file early; it stores its
 * exceptions, so the entry step meets them at its own turn. The entry step weighs the file against
 * an earlier one with the same SOP Instance UID, then shares that file, refuses the image or
 * places a new file. The entry's status and failure codes tell which way it went.
 */
#include "dicomhub/export/ExportService.h"
#include "dicomhub/export/VirtualDicomExportIdentityService.h"
#include "dicomhub/export/VirtualDicomPackageMediaAllocator.h"

#include "appcore/App.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/security/Sha256.h"
#include "platform/storage/GroupedSync.h"
#include "storage/ImgLoadMgr.h"

#include <QChar>
#include <QList>
#include <QString>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;
using Platform::Runtime::DateTimeOffset;
using Platform::Storage::CreationCollisionOption;
using Platform::Storage::NameCollisionOption;

namespace {

// Callers dereference the optional as soon as this returns false, as Normalized does with *t, so
// an absent value has to count as blank here.
bool Blank(const Text& t) { return PT::Text::IsBlank(t); }
Text Normalized(const Text& t) { return Blank(t) ? std::nullopt : Text(PT::Text::Trim(*t)); }

// These names are stored in the manifest entry as VirtualIdentityStatus, so changing one changes
// the written data. There is no default label: a value outside the listed ones also reaches the
// final return and reads as Unsupported.
const char* IdentityStatusName(VirtualDicomExportIdentityStatus status) {
    switch (status) {
    case VirtualDicomExportIdentityStatus::GeneratedBitmapCandidate: return "GeneratedBitmapCandidate";
    case VirtualDicomExportIdentityStatus::EncapsulatedPdfCandidate: return "EncapsulatedPdfCandidate";
    case VirtualDicomExportIdentityStatus::PdfDeferred: return "PdfDeferred";
    case VirtualDicomExportIdentityStatus::Unsupported: break;
    }
    return "Unsupported";
}

// The first count UTF-16 units, never cutting a code point.
std::string LeftUtf16(std::string_view s, size_t count) {
    std::string out;
    size_t units = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the UTF-8 sequence. A stray continuation byte (0x80 to
        // 0xBF) counts as a single byte, so the loop still moves forward on malformed text.
        const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A four-byte sequence is a surrogate pair in UTF-16 and costs two units. With count 2, a
        // letter followed by an emoji yields the letter alone, because 1 + 2 is over the limit;
        // with count 3 both fit.
        const size_t w = len == 4 ? 2 : 1;
        if (units + w > count) break;
        out.append(s.substr(i, len));
        units += w;
        i += len;
    }
    return out;
}

// Trims both ends and leaves inner underscores alone: "__A_B_" has its first other character at 2
// and its last at 4, so three characters, "A_B", remain. Text made of underscores only becomes
// empty.
std::string StripUnderscores(std::string s) {
    const size_t first = s.find_first_not_of('_');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of('_') - first + 1);
}

// An image that is null or has an empty id gets a fresh GUID on each call, so a caller that needs
// the same digits twice must keep the result.
std::string ImageIdDigits(const TalWinRT::Img* img) {
    if (img && !img->Id.IsEmpty()) return img->Id.ToStringN();
    return PT::Guid::NewGuid().ToStringN();
}

// The extension of a file name as the platform's path rules give it: "" without one.
std::string ExtensionOf(std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    // The dot counts only after the last separator and with something behind it: "a.b/c" and
    // "name." have no extension, while "x.tar.gz" gives ".gz".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) || dot + 1 == name.size())
        return {};
    return std::string(name.substr(dot));
}

// The HD address wins whenever it is not blank. The display address is returned as it stands, so
// the result can still be blank and callers have to test it.
Text OriginalSourceUrl(const TalWinRT::Img* img) {
    if (!img) return std::nullopt;
    return Blank(img->HdImgUrl) ? img->ImgUrl : img->HdImgUrl;
}

void WriteSupportLine(const std::string& message) {
    TalWinRT::App::AppendSupportDiagnosticAsync(std::string("DicomDirectoryExport"), message);
}

// The digest of bytes handed over chunk by chunk. Given a pool, each chunk is kept as a copy
// of its own and taken in order by one pool task at a time while the caller carries on;
// FinalHex takes what no task has started on itself, so it never waits on the pool's queue
// (a busy pool, or one that refused the work). A task that comes late finds nothing to do.
class CopyDigest {
public:
    explicit CopyDigest(Platform::Runtime::ThreadPool* pool) : mPool(pool), mState(std::make_shared<State>()) {}
    CopyDigest(const CopyDigest&) = delete;
    CopyDigest& operator=(const CopyDigest&) = delete;

    // Without a pool the bytes are hashed at once on the calling thread and no lock is taken,
    // since no task ever shares the state.
    void Update(std::string_view bytes) {
        if (!mPool) {
            mState->Hash.Update(bytes);
            return;
        }
        std::unique_lock hold(mState->Lock);
        mState->Chunks.emplace_back(bytes);
        // A running drain looks at the queue again under the lock before it stops, and a posted
        // task has yet to look, so either one will pick up this chunk. Posting again would only
        // add idle tasks.
        if (mState->Draining || mState->Posted) return;
        mState->Posted = true;
        // The task takes this same lock, so it is released before the pool is called; a pool that
        // ran the work inside Post would otherwise block on it.
        hold.unlock();
        // The task holds its own reference to the state and none to the CopyDigest, so it may run
        // after that object has been destroyed.
        const bool posted = mPool->Post([state = mState] {
            std::unique_lock taking(state->Lock);
            state->Posted = false;
            if (!state->Draining) state->Drain(taking);
        });
        // After a refusal the chunk stays queued. Clearing the flag lets the next Update try the
        // pool again, and FinalHex hashes whatever is still left.
        if (!posted) {
            hold.lock();
            mState->Posted = false;
        }
    }
    std::string FinalHex() {
        if (mPool) {
            std::unique_lock hold(mState->Lock);
            // If a task is already draining, this thread must not join in, as two drains could
            // feed chunks to the hash out of order; it waits for Idle instead. If none is, the
            // chunks are hashed here and the wait below returns at once.
            if (!mState->Draining) mState->Drain(hold);
            mState->Idle.wait(hold, [&] { return !mState->Draining && mState->Chunks.empty(); });
        }
        // The hash is read without the lock, which holds only because the queue is empty and no
        // drain is running. Update must not be called at the same time or afterwards.
        return mState->Hash.FinalHex();
    }

private:
    // Lock guards Chunks, Draining and Posted. With a pool, Hash belongs to whichever thread set
    // Draining, which is why it can be updated with the lock released.
    struct State {
        std::mutex Lock;
        std::condition_variable Idle;
        std::deque<std::string> Chunks;
        bool Draining = false;
        bool Posted = false;
        Platform::Security::Sha256 Hash;

        // Called and left with Lock held; the hashing itself runs without it.
        void Drain(std::unique_lock<std::mutex>& hold) {
            Draining = true;
            while (!Chunks.empty()) {
                // The chunk is moved out before the lock is released, because Update may append to
                // the deque while the hash is running.
                const std::string chunk = std::move(Chunks.front());
                Chunks.pop_front();
                hold.unlock();
                Hash.Update(chunk);
                hold.lock();
            }
            Draining = false;
            Idle.notify_all();
        }
    };
    Platform::Runtime::ThreadPool* mPool;
    std::shared_ptr<State> mState;
};

} // namespace

// ---- Base entry ----

void ExportService::BackfillExpectedIdentity(VirtualDicomDirectoryManifestEntry* entry, const DicomExportInstance* instance) {
    if (!entry || !instance) return;
    // Only blank fields are filled, so an identity that was resolved beforehand wins over what the
    // materialized instance reports.
    if (Blank(entry->ExpectedStudyInstanceUid)) entry->ExpectedStudyInstanceUid = instance->StudyInstanceUid;
    if (Blank(entry->ExpectedSeriesInstanceUid)) entry->ExpectedSeriesInstanceUid = instance->SeriesInstanceUid;
    if (Blank(entry->ExpectedSopInstanceUid)) entry->ExpectedSopInstanceUid = instance->SopInstanceUid;
    if (Blank(entry->ExpectedSopClassUid)) entry->ExpectedSopClassUid = instance->SopClassUid;
    // The key is built after the SOP UID has been filled in, so that a UID taken from the instance
    // can serve it. A UID of 1.2.3 gives "sop:1.2.3"; without one the image id is used, and with
    // neither the key stays blank.
    if (Blank(entry->EntryKey)) {
        if (!Blank(entry->ExpectedSopInstanceUid)) entry->EntryKey = "sop:" + *entry->ExpectedSopInstanceUid;
        else if (!Blank(entry->ImageId)) entry->EntryKey = "image:" + *entry->ImageId;
    }
}

// Fills in what is known before any file is written. The entry is built ahead of the
// materialization check, so that skipped and failed images are still recorded with their patient,
// source and expected UIDs.
ManifestEntryPtr ExportService::BuildBaseManifestEntry(const TalWinRT::Patient* patient, const TalWinRT::Img* img) {
    const auto identity = VirtualDicomExportIdentityService::Instance()->Resolve(patient, img);
    const auto bridge = IDicomExportBridge::Current();
    auto entry = std::make_shared<VirtualDicomDirectoryManifestEntry>();
    entry->Status = "pending";
    entry->LedgerStatus = "pending";
    entry->EntryKey = BuildEntryKey(identity.SopInstanceUid, img);
    if (patient) {
        entry->PatientId = patient->Id().ToString();
        entry->PatientEmrId = patient->EMRId;
    }
    entry->PatientName = BuildManifestPatientName(patient, img);
    // Zero stands for an unknown birth date: the patient's value is used unless it is zero, then
    // the image's, and BuildDate receives 0 when neither has one.
    const int64_t dob = patient && patient->DOB != 0 ? patient->DOB : (img ? img->PatientDob : 0);
    entry->PatientBirthDate = bridge->BuildDate(dob);
    entry->PatientSex = bridge->BuildPatientSex(patient, img);
    entry->PatientAge = bridge->BuildPatientAge(patient, img);
    if (img) {
        entry->ImageId = img->Id.ToString();
        entry->SourceFileType = img->FileType;
        entry->SourceModalityName = img->ModalityName;
        entry->SourceDeviceName = img->DeviceName;
        entry->SourceEye = img->Eye;
    }
    entry->SourceCaptureDateLocal = BuildCaptureDateLocal(img);
    entry->VirtualIdentityStatus = IdentityStatusName(identity.Status);
    entry->UnsupportedReason = identity.UnsupportedReason;
    entry->ExpectedStudyInstanceUid = identity.StudyInstanceUid;
    entry->ExpectedSeriesInstanceUid = identity.SeriesInstanceUid;
    entry->ExpectedSopInstanceUid = identity.SopInstanceUid;
    entry->ExpectedSopClassUid = identity.SopClassUid;
    return entry;
}

// ---- One image ----

ExportService::PreparedPackageImage ExportService::PrepareImageForPackageEntryAsync(std::shared_ptr<TalWinRT::Patient> patient,
                                                                                     std::shared_ptr<TalWinRT::Img> img,
                                                                                     const std::filesystem::path* copyFolder) {
    const auto bridge = IDicomExportBridge::Current();
    PreparedPackageImage prepared;
    try {
        auto context = std::move(patient);
        // With no patient given, a bare one carrying only the image's patient id is made for the
        // hydration step to start from. With no image either, the context stays null.
        if (!context && img) {
            try {
                context = std::make_shared<TalWinRT::Patient>();
                context->Id(img->PatientId);
            } catch (const std::invalid_argument&) {
                context = nullptr; // no workstation location: the image's own patient fields serve
            }
        }
        prepared.Context = bridge->TryHydratePatientAsync(context, std::string("DicomDirectoryExport"),
                                                          std::string("manifest-patient-metadata-error"));
    } catch (...) {
        // The exception is kept rather than thrown, and the later steps are not tried. The two
        // error fields stay apart because the entry step treats them differently: a context error
        // leaves that method, while a materialization error becomes a failed entry.
        prepared.ContextError = std::current_exception();
        return prepared;
    }
    try {
        prepared.Materialized = bridge->MaterializeImageForDirectoryExportAsync(prepared.Context, img);
    } catch (...) {
        prepared.MaterializeError = std::current_exception();
        return prepared;
    }
    const auto& instance = prepared.Materialized.Instance;
    // The early copy is optional. Without a target folder, a successful materialization or a file
    // path, the result simply carries no copy and the entry step makes one when it needs it.
    if (copyFolder && prepared.Materialized.Succeeded() && instance && instance->FilePath) {
        try {
            // Hashed here as it is copied: this work is already off the run's thread.
            Platform::Security::Sha256 hash;
            const std::filesystem::path source = *instance->FilePath;
            prepared.Copy = Platform::Storage::FlushedCopy::Make(source, *copyFolder, *copyFolder / source.filename(),
                                                                 [&](std::string_view bytes) { hash.Update(bytes); });
            prepared.CopyDigest = hash.FinalHex();
        } catch (...) {
            // The entry copies the file itself at its turn and meets the failure there, where
            // it knows the name the file was meant for.
            prepared.Copy = {};
        }
    }
    return prepared;
}

// Produces the manifest entry for one image. The prepared result is used up here, since its
// materialization and copy are moved out, so it must not be passed in for a second entry.
ManifestEntryPtr ExportService::ExportImageAsDicomPackageEntryAsync(
    std::shared_ptr<TalWinRT::Patient> patient, std::shared_ptr<TalWinRT::Img> img, const StorageFolder& packageFolder,
    const StorageFolder& dicomFolder, const std::optional<StorageFolder>& originalsFolder,
    const std::optional<StorageFolder>& compatibilityFolder, VirtualDicomPackageMediaAllocator* mediaAllocator,
    bool includeOriginals, bool includePatientInfoInOriginalFilenames, bool includeDicomCompatibilityCopies,
    const ManifestEntryPtr& replacedEntry, std::set<std::filesystem::path>* unflushedFolders,
    PreparedPackageImage* prepared, Platform::Runtime::ThreadPool* digestPool) {
    PreparedPackageImage preparedHere;
    if (!prepared) {
        preparedHere = PrepareImageForPackageEntryAsync(patient, img);
        prepared = &preparedHere;
    }
    // This rethrow stands outside the try block, so a failure to get the patient context reaches
    // the caller and produces no entry.
    if (prepared->ContextError) std::rethrow_exception(prepared->ContextError);
    const auto context = prepared->Context;

    auto entry = BuildBaseManifestEntry(context.get(), img.get());
    auto& e = *entry;
    try {
        // Rethrown inside the try block, so that a standard exception from materialization ends as
        // a failed entry through the handler below.
        if (prepared->MaterializeError) std::rethrow_exception(prepared->MaterializeError);
        const auto materialized = std::move(prepared->Materialized);
        // A reported failure without an exception is recorded as skipped, not failed. The method
        // returns before the package is touched, and blank codes or details are replaced by fixed
        // texts so the manifest always names a cause.
        if (!materialized.Succeeded()) {
            e.Status = "skipped";
            e.Disposition = "skipped";
            e.Error = "dicom-materialization-unavailable";
            e.SkipReason = "dicom-materialization-unavailable";
            e.MaterializationFailureCode = Normalized(materialized.FailureCode).value_or("materialization-failed");
            e.MaterializationFailureDetail = Normalized(materialized.FailureDetail)
                                                 .value_or("DICOM materialization failed before a package file could be written.");
            e.LedgerStatus = "recorded-in-manifest";
            return entry;
        }
        const auto& instance = *materialized.Instance;
        BackfillExpectedIdentity(&e, &instance);
        const StorageFile source(*instance.FilePath);
        const uint64_t sourceLength = GetFileLengthAsync(source);
        // Read only where an earlier file is weighed against it; a new package file gets the
        // digest of the very bytes copied into it.
        Text sourceHash;
        // A separate flag remembers that the digest was taken, because the digest itself is
        // optional and an absent one would otherwise be computed again on each use.
        bool sourceHashed = false;
        const auto sourceDigest = [&]() -> const Text& {
            if (!sourceHashed) sourceHash = ComputeSha256Async(source);
            sourceHashed = true;
            return sourceHash;
        };
        const auto sameAsSource = [&](const std::optional<StorageFile>& file) {
            // The length is compared first, so files of different size are told apart without
            // reading either of them.
            return GetFileLengthAsync(file) == sourceLength &&
                   PT::Text::EqualsIgnoreCaseAscii(ComputeSha256Async(file).value_or(""), sourceDigest().value_or(""));
        };

        ManifestEntryPtr earlier = mediaAllocator ? mediaAllocator->FindExportedBySop(instance.SopInstanceUid) : nullptr;
        std::optional<StorageFile> earlierFile;
        if (earlier && earlier->Dicom) earlierFile = TryGetPackageRelativeFileAsync(packageFolder, earlier->Dicom->RelativePath);
        // The image's own earlier entry is being replaced because its file is gone or
        // damaged: that file is no reason to refuse the image, which gets a new file. An
        // intact file of its own is still shared below.
        if (earlier && earlier == replacedEntry && (!earlierFile || !sameAsSource(earlierFile))) {
            earlier = nullptr;
            earlierFile.reset();
        }

        std::optional<StorageFile> exported;
        // This start value also serves the adopted file below, whose length has been found equal
        // to the source's by then.
        uint64_t exportedLength = sourceLength;
        Text exportedHash;
        std::string detail = instance.MaterializationDetail.value_or("");
        VirtualDicomPackageFileAllocation allocation;
        // Fills the entry for a refused image and hands it back, so a call site can return the
        // result directly. Nothing has been written to the package at either place where it is
        // used.
        const auto conflict = [&](std::string failureDetail, std::string line) {
            e.Status = "skipped";
            e.Disposition = "skipped";
            e.Error = "duplicate-sop-instance-conflict";
            e.SkipReason = "duplicate-sop-instance-conflict";
            e.MaterializationFailureCode = "duplicate-sop-instance-conflict";
            e.MaterializationFailureDetail = std::move(failureDetail);
            e.LedgerStatus = "recorded-in-manifest";
            e.LastUpdatedAtLocal = DateTimeOffset::Now();
            WriteSupportLine(line);
            return entry;
        };
        const std::string sop = instance.SopInstanceUid.value_or("");
        if (earlierFile) {
            const uint64_t existingLength = GetFileLengthAsync(earlierFile);
            const Text existingHash = ComputeSha256Async(earlierFile);
            // Unequal lengths settle the matter without hashing the source: 1000 against 1200
            // bytes is a conflict at once. The existing file is hashed in any case, because its
            // digest goes into the new entry when the file is shared.
            if (existingLength != sourceLength ||
                !PT::Text::EqualsIgnoreCaseAscii(existingHash.value_or(""), sourceDigest().value_or(""))) {
                return conflict(fmt::format("Existing package file has the same SOP Instance UID but different bytes. "
                                            "existingLength={} sourceLength={}",
                                            existingLength, sourceLength),
                                fmt::format("stage=duplicate-sop-instance-conflict imageId={} sopInstanceUid={} "
                                            "existingLength={} sourceLength={}",
                                            e.ImageId.value_or(""), sop, existingLength, sourceLength));
            }
            // No second file is written: this entry takes over the path and file id of the earlier
            // one, so two manifest entries may point to the same package file.
            exported = earlierFile;
            exportedLength = existingLength;
            exportedHash = existingHash;
            detail += " duplicateSop=existing-file";
            allocation.RelativePath = earlier->Dicom->RelativePath.value_or("");
            allocation.ReferencedFileId = earlier->Dicom->DicomDirReferencedFileId.value_or("");
        } else if (earlier && earlier->Dicom) {
            // Another entry claims this UID but its file cannot be found. The image is refused
            // rather than written under a new name, which would leave two entries with one UID and
            // different paths.
            const std::string path = earlier->Dicom->RelativePath.value_or("");
            return conflict("Existing manifest entry has the same SOP Instance UID, but the referenced package file is "
                            "missing. existingRelativePath=" + path,
                            fmt::format("stage=duplicate-sop-instance-conflict imageId={} sopInstanceUid={} "
                                        "existingRelativePath={} reason=existing-manifest-file-missing",
                                        e.ImageId.value_or(""), sop, path));
        } else {
            // A name the manifest does not know can still exist: a run stopped after its copy
            // and before its ledger row. The placement finds it taken; the same bytes are then
            // adopted, and anything else keeps its file while the image takes the next name.
            // The copy waits in the DICOM folder under a temporary name until it takes one; a
            // name found taken leaves it for the next.
            Platform::Storage::FlushedCopy copy = std::move(prepared->Copy);
            std::string copyDigest = std::move(prepared->CopyDigest);
            for (;;) {
                // Each pass asks for a new allocation, so a name taken by other content leads to
                // the next one. The fallback without an allocator has no next name, which is why
                // the loop then ends with an exception.
                allocation = mediaAllocator ? mediaAllocator->Allocate(context.get(), img.get())
                                            : VirtualDicomPackageMediaAllocator::AllocateFallback();
                const auto folder = dicomFolder.CreateFolderAsync(allocation.PatientFolderName,
                                                                  CreationCollisionOption::OpenIfExists);
                // True on the first pass when preparation brought no copy. Later passes reuse the
                // copy, so the source is read once however many names are taken.
                if (!copy) {
                    CopyDigest copyHash(digestPool);
                    copy = Platform::Storage::FlushedCopy::Make(
                        source.Path(), dicomFolder.Path(), folder.Path() / allocation.FileName,
                        [&](std::string_view bytes) { copyHash.Update(bytes); });
                    copyDigest = copyHash.FinalHex();
                }
                if (!sourceHashed) {
                    // What was copied is the source as it stood then: the digest of a file
                    // found under the name is weighed against these bytes.
                    sourceHash = copyDigest;
                    sourceHashed = true;
                }
                // The recorded length comes from the copy itself, as the digest does, so the two
                // describe the same bytes even if the source has changed since its length was
                // read.
                const uint64_t copied = copy.Length();
                if (copy.PlaceAs(folder.Path(), allocation.FileName)) {
                    exported = StorageFile(folder.Path() / allocation.FileName);
                    exportedLength = copied;
                    exportedHash = copyDigest;
                    // The DICOM folder lost the temporary name and is flushed before the
                    // folder that gained the new one (a parent comes first in the batch's
                    // ordered set): a crash between them leaves neither name, never both for
                    // a file that counts one link, where a resume's removal of the stale
                    // temporary name would free the placed file.
                    if (unflushedFolders) {
                        unflushedFolders->insert(dicomFolder.Path());
                        unflushedFolders->insert(folder.Path());
                    } else {
                        Platform::Storage::GroupedSync::FlushFolder(dicomFolder.Path());
                        Platform::Storage::GroupedSync::FlushFolder(folder.Path());
                    }
                    break;
                }
                const auto present = TryGetFileAsync(folder, allocation.FileName);
                if (present && sameAsSource(present)) {
                    exported = present;
                    exportedHash = sourceHash;
                    // The crashed run's name may never have reached the disk: it goes out
                    // with this batch's folders, before the row that names it.
                    if (unflushedFolders) unflushedFolders->insert(folder.Path());
                    else Platform::Storage::GroupedSync::FlushFolder(folder.Path());
                    break;
                }
                // Without an allocator the name is the only one there is: whatever holds it
                // (a folder too), trying it again would never end.
                if (!mediaAllocator) {
                    throw std::runtime_error("Package file " + allocation.RelativePath +
                                             " exists already with other content.");
                }
            }
        }

        // From here on a package file exists, whether shared, adopted or newly placed. The
        // exported status is set only now, so an exception before this point leaves none behind.
        const auto now = DateTimeOffset::Now();
        e.Status = "exported";
        e.Disposition = "exported";
        e.LedgerStatus = "recorded-in-manifest";
        e.ExportedAtLocal = now;
        e.LastUpdatedAtLocal = now;
        VirtualDicomDirectoryDicomEntry d;
        d.RelativePath = allocation.RelativePath;
        d.DicomDirReferencedFileId = allocation.ReferencedFileId;
        d.FileLength = exportedLength;
        d.FileSha256 = exportedHash;
        d.SourceMaterializationPath = instance.FilePath;
        d.MaterializationType = instance.RetrieveAvailability;
        d.MaterializationDetail = detail;
        // Negative values become 0 before the cast; a plain cast of -1 would record
        // 18446744073709551615 bytes.
        d.SourceFileLength = static_cast<uint64_t>(std::max<int64_t>(instance.SourceFileLength, 0));
        d.SourceBytesRead = static_cast<uint64_t>(std::max<int64_t>(instance.SourceBytesRead, 0));
        d.SourceUrlKind = instance.SourceUrlKind;
        d.SourceAccessTier = instance.SourceAccessTier;
        d.SourceArchiveStatus = instance.SourceArchiveStatus;
        d.StudyInstanceUid = instance.StudyInstanceUid;
        d.SeriesInstanceUid = instance.SeriesInstanceUid;
        d.SopInstanceUid = instance.SopInstanceUid;
        d.SopClassUid = instance.SopClassUid;
        d.TransferSyntaxUid = instance.TransferSyntaxUid;
        d.InstanceNumber = instance.InstanceNumber;
        d.FileStamp = RecordFileStamp(exported, exportedHash);
        // This has to come before the compatibility copy, which reads its source path and file id
        // from the entry's Dicom part and reports the source as unavailable when that is empty.
        e.Dicom = std::move(d);

        if (includeOriginals && originalsFolder)
            e.Original = TryExportOriginalSidecarAsync(originalsFolder, context.get(), img.get(),
                                                       includePatientInfoInOriginalFilenames);
        if (includeDicomCompatibilityCopies && compatibilityFolder)
            e.CompatibilityCopy = TryExportDicomCompatibilityCopyAsync(compatibilityFolder, &e, exported);
    } catch (const std::exception& ex) {
        // One handler serves all steps above, so the message in Error is what tells them apart.
        // Exceptions not derived from std::exception pass through to the caller.
        e.Status = "failed";
        e.Disposition = "failed";
        e.Error = ex.what();
        e.MaterializationFailureCode = "export-entry-exception";
        e.MaterializationFailureDetail = ex.what();
        e.LedgerStatus = "recorded-in-manifest";
        e.LastUpdatedAtLocal = DateTimeOffset::Now();
    }
    return entry;
}

// ---- Original sidecar ----

VirtualDicomDirectoryOriginalEntry ExportService::TryExportOriginalSidecarAsync(const std::optional<StorageFolder>& originalsFolder,
                                                                                const TalWinRT::Patient* patient,
                                                                                const TalWinRT::Img* img,
                                                                                bool includePatientInfoInFilename) {
    VirtualDicomDirectoryOriginalEntry original;
    original.Status = "pending";
    original.FileNameMode = BuildOriginalSidecarFileNameMode(includePatientInfoInFilename);
    // A blank address ends the attempt as skipped, with the reason in Detail. Skips are recorded
    // in this sidecar record alone and leave the image's own status as it was.
    const Text url = OriginalSourceUrl(img);
    if (Blank(url)) {
        original.Status = "skipped";
        original.Detail = "missing-source-url";
        return original;
    }
    TalWinRT::ImgLoadMgr loader;
    const auto cached = loader.EnsureLocalCacheFileAsync(url, false);
    if (!cached) {
        original.Status = "skipped";
        original.Detail = "source-cache-unavailable";
        return original;
    }
    // If the address yields no file name, the name of the cached file stands in, so that the
    // sidecar can still get an extension.
    std::string sourceName = TalWinRT::Utils::GetQuerylessBlobFilename(*url);
    if (PT::Text::IsBlank(sourceName)) sourceName = cached->Name();
    const std::string fileName = BuildOriginalSidecarFileName(patient, img, sourceName, cached, includePatientInfoInFilename);
    if (!originalsFolder) throw std::runtime_error("The originals folder is not available.");
    const auto copy = cached->CopyAsync(*originalsFolder, fileName, NameCollisionOption::ReplaceExisting);
    original.Status = "exported";
    // The recorded path uses the fixed name "originals" and not the folder that was passed in, so
    // that folder has to be the one of this name in the package, or the path leads nowhere.
    original.RelativePath = BuildPackageRelativePath(std::vector<Text>{std::string("originals"), fileName});
    original.FileLength = GetFileLengthAsync(copy);
    original.FileSha256 = ComputeSha256Async(copy);
    original.FileStamp = RecordFileStamp(copy, original.FileSha256);
    // Derived by comparing addresses without regard to case, so an image whose HD and display
    // addresses are equal is recorded as "hd".
    original.SourceUrlKind = img && img->HdImgUrl && PT::Text::EqualsIgnoreCase(*url, *img->HdImgUrl) ? "hd" : "display";
    return original;
}

std::string ExportService::BuildOriginalSidecarFileNameMode(bool includePatientInfoInFilename) {
    return includePatientInfoInFilename ? "patient-info" : "image-id";
}

std::string ExportService::BuildOriginalSidecarFileName(const TalWinRT::Patient* patient, const TalWinRT::Img* img,
                                                        const Text& sourceName, const std::optional<StorageFile>& cachedFile,
                                                        bool includePatientInfo) {
    // Taken once and used in whichever name is built, since an image without an id would get other
    // digits on a second call.
    const std::string id = ImageIdDigits(img);
    if (!includePatientInfo) return SafeFileName(id + "_" + sourceName.value_or(""));
    // The tail with the id and extension is kept whole and only the patient prefix is shortened to
    // fit, so two images of one patient still get different names.
    const std::string tail = "_" + id + BuildOriginalSidecarFileExtension(sourceName, cachedFile);
    std::string prefix = BuildOriginalSidecarPatientPrefix(patient, img);
    const size_t tailLength = PT::Text::Utf16Length(tail);
    // The comparison comes before the subtraction because size_t would wrap below zero. With a
    // limit of 100 and a tail of 37 units the prefix gets 63; with a tail at or over the limit it
    // still gets 1.
    const size_t room = std::max<size_t>(1, tailLength < MaxPackageFileNameLength ? MaxPackageFileNameLength - tailLength : 0);
    // A cut can fall just behind a separator, so underscores are stripped again; otherwise the
    // name would show two in a row before the id.
    if (PT::Text::Utf16Length(prefix) > room) prefix = StripUnderscores(LeftUtf16(prefix, room));
    if (PT::Text::IsBlank(prefix)) prefix = "UNKNOWNPATIENT";
    return SafeFileName(prefix + tail);
}

std::string ExportService::BuildOriginalSidecarPatientPrefix(const TalWinRT::Patient* patient, const TalWinRT::Img* img) {
    // Each part falls back on its own, so a last name from the patient can stand beside a first
    // name from the image. Van Dyke and Ann with a birth text of 19800102 give
    // VAN_DYKE_ANN_19800102.
    const std::string last = NormalizeFileNameToken(
        ChooseOriginalSidecarPatientValue(patient ? patient->Lastname : std::nullopt, img ? img->PatientLastName : std::nullopt),
        "UNKNOWNLAST");
    const std::string first = NormalizeFileNameToken(
        ChooseOriginalSidecarPatientValue(patient ? patient->Firstname : std::nullopt,
                                          img ? img->PatientFirstName : std::nullopt),
        "UNKNOWNFIRST");
    const int64_t dob = patient && patient->DOB != 0 ? patient->DOB : (img ? img->PatientDob : 0);
    const std::string birth = NormalizeFileNameToken(IDicomExportBridge::Current()->BuildDate(dob), "DOBUNKNOWN");
    return last + "_" + first + "_" + birth;
}

Text ExportService::ChooseOriginalSidecarPatientValue(const Text& patientValue, const Text& imageValue) {
    if (!Blank(patientValue)) return PT::Text::Trim(*patientValue);
    if (!Blank(imageValue)) return PT::Text::Trim(*imageValue);
    return std::nullopt;
}

// Reduces free text to upper-case letters, digits and single underscores. "O'Brien-Smith  jr."
// becomes OBRIEN_SMITH_JR: the apostrophe and the full stop are dropped, and the hyphen and the
// double space each become one underscore.
std::string ExportService::NormalizeFileNameToken(const Text& value, std::string_view fallback) {
    if (Blank(value)) return std::string(fallback);
    const QString upper = QString::fromStdString(PT::Text::Trim(*value)).toUpper();
    std::u32string out;
    bool lastWasSeparator = false;
    // The text is walked by whole code points, so letters outside the basic plane are tested as
    // one character and not as two surrogate halves.
    for (const char32_t c : upper.toUcs4()) {
        if (QChar::isLetterOrNumber(c)) {
            out += c;
            lastWasSeparator = false;
        } else if (QChar::isSpace(c) || c == U'_' || c == U'-') {
            // Separators before the first letter write nothing, and a run of them writes one
            // underscore. A dropped character leaves the flag alone, so "A - . - B" gives A_B.
            if (!out.empty() && !lastWasSeparator) out += U'_';
            lastWasSeparator = true;
        }
    }
    std::string token = StripUnderscores(QString::fromUcs4(out.data(), static_cast<qsizetype>(out.size())).toStdString());
    // Input that was not blank can still end up empty, for instance "...", and then takes the
    // fallback too.
    return PT::Text::IsBlank(token) ? std::string(fallback) : token;
}

std::string ExportService::BuildOriginalSidecarFileExtension(const Text& sourceName, const std::optional<StorageFile>& cachedFile) {
    // The source name is asked first, then the cached file's type, and ".bin" comes last, so the
    // result is never empty before the cut. Letter case is kept as found.
    std::string ext = PT::Text::Trim(ExtensionOf(PT::Text::Trim(sourceName.value_or(""))));
    if (ext.empty() && cachedFile) ext = PT::Text::Trim(cachedFile->FileType());
    if (ext.empty()) ext = ".bin";
    if (!ext.starts_with('.')) ext.insert(0, ".");
    // The limit includes the dot, and the cut never splits a character.
    return LeftUtf16(ext, MaxOriginalSidecarExtensionLength);
}

// ---- Compatibility copy ----

VirtualDicomDirectoryCompatibilityCopyEntry ExportService::TryExportDicomCompatibilityCopyAsync(
    const std::optional<StorageFolder>& compatibilityFolder, const VirtualDicomDirectoryManifestEntry* entry,
    const std::optional<StorageFile>& sourceDicom) {
    VirtualDicomDirectoryCompatibilityCopyEntry copy;
    copy.Status = "pending";
    copy.FolderName = DicomCompatibilityFolderName;
    if (entry && entry->Dicom) copy.SourceRelativePath = entry->Dicom->RelativePath;
    // Without a folder, an entry with its Dicom part and a source file, nothing is copied and the
    // record says so. The checks come before the dereferences below.
    if (!compatibilityFolder || !entry || !entry->Dicom || !sourceDicom) {
        copy.Status = "skipped";
        copy.Detail = "source-dicom-unavailable";
        return copy;
    }
    try {
        const std::string fileName = BuildDicomCompatibilityFileName(*entry);
        const auto written = sourceDicom->CopyAsync(*compatibilityFolder, fileName, NameCollisionOption::ReplaceExisting);
        copy.Status = "exported";
        copy.Detail = "dcm-extension-compatibility-copy";
        copy.RelativePath = BuildPackageRelativePath(std::vector<Text>{std::string(DicomCompatibilityFolderName), fileName});
        copy.FileLength = GetFileLengthAsync(written);
        copy.FileSha256 = ComputeSha256Async(written);
        copy.FileNameMode = "dicomdir-file-id";
    } catch (const std::exception& ex) {
        // A failed copy is caught here and noted as skipped, so the image stays exported: the main
        // DICOM file is already in place and does not depend on this one.
        copy.Status = "skipped";
        copy.Detail = std::string("compatibility-copy-failed: ") + ex.what();
    }
    return copy;
}

std::string ExportService::BuildDicomCompatibilityFileName(const VirtualDicomDirectoryManifestEntry& entry) {
    // The folders of the file id are joined into one flat name. P1\I7 and P2\I7 become P1_I7.dcm
    // and P2_I7.dcm; with the last part alone the second copy would replace the first, as existing
    // files are overwritten.
    std::string id = PT::Text::Trim(GetDicomDirReferencedFileId(entry).value_or(""));
    std::vector<std::string> parts;
    std::string current;
    for (char c : id) {
        if (c == '\\' || c == '/') {
            // Empty parts from leading or doubled separators are dropped. The clear after the move
            // matters, since a moved-from string has no guaranteed content.
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    // The package root is the same for its files and adds nothing to the name. It is removed only
    // when other parts remain, so an id of that single part still gives a name.
    if (parts.size() > 1 && PT::Text::EqualsIgnoreCaseAscii(parts.front(), DicomDirPackageRootFolderName))
        parts.erase(parts.begin());
    std::string name;
    for (const auto& part : parts) name += (name.empty() ? "" : "_") + part;
    // With no usable file id the image id names the copy, and failing that a new GUID, so the name
    // is never just the extension.
    if (name.empty()) name = Blank(entry.ImageId) ? PT::Guid::NewGuid().ToStringN() : PT::Text::Trim(*entry.ImageId);
    return SafeFileName(name + ".dcm");
}

} // namespace Dicomhub::Export
