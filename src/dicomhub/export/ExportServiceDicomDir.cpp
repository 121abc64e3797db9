/*
 * Builds the DICOMDIR index of an export package and the readme beside it. TryWriteDicomDirAsync
 * picks the exported files, keeps the present index if a digest of its inputs and the file itself
 * still match, and otherwise reads the headers in parallel and lets DirectoryBuilder add the
 * records one at a time. The new index is written under a temporary name, read back, flushed and
 * then renamed into place. The outcome is kept in the manifest's DicomDir fields, which the next
 * call and the readme both read, so the readme has to be written after the index.
 */
#include "dicomhub/export/ExportService.h"
#include "platform/storage/FileModes.h"

#include "appcore/App.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/runtime/PoolForEach.h"
#include "platform/runtime/Text.h"
#include "platform/security/Sha256.h"
#include "platform/storage/AtomicFile.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCategory = "DicomDirectoryExport";

// hardware_concurrency may return 0 when the number is not known, so the lower bound keeps at
// least one reader; the upper bound limits how many files are read at once.
size_t DicomDirHeaderReaders() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8); }

bool Blank(const Text& t) { return PT::Text::IsBlank(t); }
bool Is(const Text& t, std::string_view v) { return t && PT::Text::EqualsIgnoreCaseAscii(*t, v); }

// Takes both kinds of slash as separators and drops empty parts, so "DICOM//P0000001\I0000001"
// gives three parts. A leading slash leaves no trace in the result, so callers that care about
// absolute paths must test for them beforehand.
std::vector<std::string> Split(std::string_view path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

std::string WithBackslashes(std::string text) {
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

// A missing element and an empty one both come back as an empty string, which lets callers use one
// test for their fallbacks. Several values of one element come back joined by backslashes.
std::string Get(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).good()) return std::string(value.c_str());
    return {};
}

// Leaf record type for a SOP class; every class we export maps to a leaf that viewers list.
E_DirRecType LeafTypeOf(const std::string& sopClass) {
    if (sopClass == UID_EncapsulatedPDFStorage || sopClass == UID_EncapsulatedCDAStorage) return ERT_EncapDoc;
    if (sopClass == UID_RawDataStorage) return ERT_RawData;
    // rfind with position 0 can match only at the start, so this takes the whole family of
    // structured report classes by their common UID prefix.
    if (sopClass.rfind("1.2.840.10008.5.1.4.1.1.88.", 0) == 0) return ERT_SRDocument;
    if (sopClass == UID_OphthalmicVisualFieldStaticPerimetryMeasurementsStorage) return ERT_Measurement;
    // An empty or unrecognised class also ends here and is listed as an image.
    return ERT_Image;
}

// Throws when DCMTK refuses the value, which ends the whole DICOMDIR attempt in the handler of
// TryWriteDicomDirAsync rather than leaving a record without its key.
void Put(DcmDirectoryRecord& record, const DcmTagKey& tag, const std::string& value) {
    const OFCondition status = record.putAndInsertString(tag, value.c_str());
    if (status.bad()) throw std::runtime_error(std::string("DICOMDIR record value could not be set: ") + status.text());
}

// The fallback is worked out by the caller before the file is looked at, so a counter or Invent in
// that argument moves on even when the file has its own value.
void PutOr(DcmDirectoryRecord& record, DcmItem& source, const DcmTagKey& tag, const std::string& fallback) {
    std::string value = Get(source, tag);
    Put(record, tag, value.empty() ? fallback : value);
}

// Builds the patient/study/series/leaf records of each file ourselves: the toolkit's
// General Purpose profile refuses much of what packages hold (empty Study ID, JPEG
// syntaxes, SOP classes without a record mapping, missing content dates). Type 1 keys a
// file lacks are filled with stand-ins as the toolkit's invent mode would.
class DirectoryBuilder {
public:
    // The root record is borrowed from the DcmDicomDir, which must outlive the builder.
    explicit DirectoryBuilder(DcmDirectoryRecord& root) : mRoot(root) {}

    // The header of a file as Add reads it; the files of a package are read on several
    // threads ahead of the records, which are then added one by one in the package's order.
    struct Header {
        DcmFileFormat Format;
        OFCondition Loaded;
    };
    // Touches nothing but its own header, so several threads may run it at once on different
    // headers. A failure is kept in Loaded instead of being thrown on a worker; Add raises it
    // later, with the file ID in the message.
    static void Read(const fs::path& file, Header& header) {
        header.Loaded = Platform::Imaging::LoadCheckedDicomFile(header.Format, file, EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
    }

    // Read must have been run on the header first. Creates whichever parent records are still
    // missing and then appends one leaf. The maps and counters are changed without a lock, so
    // calls must come from one thread at a time.
    void Add(const fs::path& file, const std::string& fileId, Header& header) {
        if (header.Loaded.bad())
            throw std::runtime_error(fmt::format("{} could not be read as DICOM: {}", fileId, header.Loaded.text()));
        DcmFileFormat& format = header.Format;
        DcmDataset& data = *format.getDataset();
        const std::string charset = Get(data, DCM_SpecificCharacterSet);

        const std::string patientId = Get(data, DCM_PatientID).empty() ? Invent("PAT") : Get(data, DCM_PatientID);
        std::string studyUid = Get(data, DCM_StudyInstanceUID);
        std::string seriesUid = Get(data, DCM_SeriesInstanceUID);
        if (studyUid.empty()) studyUid = "unknown-study:" + patientId;
        if (seriesUid.empty()) seriesUid = "unknown-series:" + studyUid;

        // The lambda runs only when the record is first made, so the first file in package order
        // supplies the name and character set; later files of the same patient do not change them.
        auto& patient = Child(mRoot, mPatients, patientId, ERT_Patient, [&](DcmDirectoryRecord& r) {
            Charset(r, charset);
            Put(r, DCM_PatientID, patientId);
            Put(r, DCM_PatientName, Get(data, DCM_PatientName));
        });
        auto& study = Child(patient, mStudies, patientId + "|" + studyUid, ERT_Study, [&](DcmDirectoryRecord& r) {
            Charset(r, charset);
            // The study's own date wins, then the content date, then a fixed date that keeps the
            // key from being empty.
            PutOr(r, data, DCM_StudyDate, Get(data, DCM_ContentDate).empty() ? "19000101" : Get(data, DCM_ContentDate));
            PutOr(r, data, DCM_StudyTime, "000000");
            Put(r, DCM_StudyDescription, Get(data, DCM_StudyDescription));
            // A UID is generated once, when the record is made, so files that later find this
            // study through the index share it.
            Put(r, DCM_StudyInstanceUID, Get(data, DCM_StudyInstanceUID).empty() ? Uid() : Get(data, DCM_StudyInstanceUID));
            PutOr(r, data, DCM_StudyID, Invent("STUDY"));
            Put(r, DCM_AccessionNumber, Get(data, DCM_AccessionNumber));
        });
        auto& series = Child(study, mSeries, studyUid + "|" + seriesUid, ERT_Series, [&](DcmDirectoryRecord& r) {
            Charset(r, charset);
            PutOr(r, data, DCM_Modality, "OT");
            Put(r, DCM_SeriesInstanceUID, Get(data, DCM_SeriesInstanceUID).empty() ? Uid() : Get(data, DCM_SeriesInstanceUID));
            // The counter moves with each new series, not just with those that lack a number: if
            // the first two series have their own numbers and the third has none, the third gets
            // "3".
            PutOr(r, data, DCM_SeriesNumber, std::to_string(++mSeriesNumbers));
        });

        // The class in the file's meta header takes precedence, and the data set is asked only if
        // the header has none.
        const std::string sopClass = Get(*format.getMetaInfo(), DCM_MediaStorageSOPClassUID).empty()
                                         ? Get(data, DCM_SOPClassUID)
                                         : Get(*format.getMetaInfo(), DCM_MediaStorageSOPClassUID);
        const E_DirRecType type = LeafTypeOf(sopClass);
        // Passing the parsed format lets DCMTK fill in the referenced class, instance and transfer
        // syntax without loading the file again. The file ID is the path that viewers follow from
        // the DICOMDIR, with backslashes between its parts.
        auto leaf = std::make_unique<DcmDirectoryRecord>(type, fileId.c_str(), OFFilename(file.c_str()), &format);
        if (leaf->error().bad())
            throw std::runtime_error(fmt::format("{} could not be referenced: {}", fileId, leaf->error().text()));
        Charset(*leaf, charset);
        // As with series, the counter moves for each leaf, so the seventh file of the package gets
        // "7" if it has no instance number.
        PutOr(*leaf, data, DCM_InstanceNumber, std::to_string(++mInstanceNumbers));
        // Records other than images are given a content date and time. Without a content date the
        // study date is used, such as "20240105", and the fixed date comes in only if both are
        // empty; the time follows the same path.
        if (type != ERT_Image) {
            const std::string date = Get(data, DCM_ContentDate).empty() ? Get(data, DCM_StudyDate) : Get(data, DCM_ContentDate);
            const std::string time = Get(data, DCM_ContentTime).empty() ? Get(data, DCM_StudyTime) : Get(data, DCM_ContentTime);
            Put(*leaf, DCM_ContentDate, date.empty() ? "19000101" : date);
            Put(*leaf, DCM_ContentTime, time.empty() ? "000000" : time);
        }
        if (type == ERT_EncapDoc) {
            Put(*leaf, DCM_DocumentTitle, Get(data, DCM_DocumentTitle));
            PutOr(*leaf, data, DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
            // The standard wants this sequence to be present in such a record but lets it be
            // empty, so an empty element is enough.
            if (!leaf->tagExists(DCM_ConceptNameCodeSequence)) leaf->insertEmptyElement(DCM_ConceptNameCodeSequence);
        }
        // A structured report record must carry both flags, so fixed words stand in where the file
        // has none.
        if (type == ERT_SRDocument) {
            PutOr(*leaf, data, DCM_CompletionFlag, "COMPLETE");
            PutOr(*leaf, data, DCM_VerificationFlag, "UNVERIFIED");
        }
        // The series takes over the leaf here, so it has to be released from the unique_ptr or it
        // would be deleted twice.
        const OFCondition inserted = series.insertSub(leaf.release());
        if (inserted.bad()) throw std::runtime_error(std::string("DICOMDIR record could not be added: ") + inserted.text());
    }

private:
    // Returns the record already indexed under the key, or makes one, fills it and hangs it under
    // the parent. The key goes into the index only after the insertion has succeeded, so a record
    // that could not be filled or added is never found there.
    template <typename Fill>
    DcmDirectoryRecord& Child(DcmDirectoryRecord& parent, std::map<std::string, DcmDirectoryRecord*>& index,
                              const std::string& key, E_DirRecType type, Fill fill) {
        if (auto found = index.find(key); found != index.end()) return *found->second;
        auto record = std::make_unique<DcmDirectoryRecord>(type, nullptr, OFFilename());
        fill(*record);
        // The pointer is taken before release, since from then on the tree owns the record and the
        // index merely borrows it.
        DcmDirectoryRecord* raw = record.get();
        const OFCondition inserted = parent.insertSub(record.release());
        if (inserted.bad()) throw std::runtime_error(std::string("DICOMDIR record could not be added: ") + inserted.text());
        index.emplace(key, raw);
        return *raw;
    }
    // Names outside ASCII stay readable only with the file's character set beside them.
    static void Charset(DcmDirectoryRecord& r, const std::string& charset) {
        if (!charset.empty()) Put(r, DCM_SpecificCharacterSet, charset);
    }
    // Pads the number to six digits and shares one counter between the prefixes. A first file
    // without a patient ID gets PAT000001, and the study made for it then draws STUDY000002. The
    // same files in the same order draw the same names again.
    std::string Invent(const char* prefix) { return fmt::format("{}{:06}", prefix, ++mInvented); }
    // The result differs on each call, so a rebuilt DICOMDIR does not repeat the UIDs generated
    // for an earlier one. The buffer is larger than the 64 characters a DICOM UID may have.
    static std::string Uid() {
        char buffer[100];
        return dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT);
    }

    DcmDirectoryRecord& mRoot;
    // These pointers refer to records owned by the tree under mRoot, so a record must not be taken
    // out of it while files are still being added.
    std::map<std::string, DcmDirectoryRecord*> mPatients, mStudies, mSeries;
    int mInvented = 0, mSeriesNumbers = 0, mInstanceNumbers = 0;
};

// 64 random bits keep the names of two runs apart, so one run does not write into the temporary
// file of another.
std::string TempName() {
    std::random_device device;
    return fmt::format(".DICOMDIR-{:016x}.tmp", (static_cast<uint64_t>(device()) << 32) | device());
}

} // namespace

// Applies the DICOM rule for one component of a File ID: one to eight characters from capitals,
// digits and underscore. "I0000001" just fits, while "i0000001" and "I0000001.DCM" are refused.
bool ExportService::IsDicomDirMediaSafePathSegment(std::string_view segment) {
    if (segment.empty() || segment.size() > 8) return false;
    for (char c : segment) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

bool ExportService::IsDicomDirMediaSafeRelativePath(const Text& path) {
    if (Blank(path)) return false;
    // Has to come before the split, which would drop a leading slash and make an absolute path
    // look relative. A second character of ":" marks a drive letter. Parts such as ".." fail later
    // because a dot is not an allowed character.
    if (path->starts_with('/') || path->starts_with('\\') || (path->size() >= 2 && (*path)[1] == ':')) return false;
    const auto parts = Split(*path);
    // A File ID holds at most eight components on media.
    if (parts.empty() || parts.size() > 8) return false;
    for (const auto& part : parts) {
        if (!IsDicomDirMediaSafePathSegment(part)) return false;
    }
    return true;
}

// Derives the File ID from the entry's relative path; an ID stored in the manifest can only veto
// it, never replace it. Returns nothing if the path is blank or breaks the media rules, and
// TryWriteDicomDirAsync then counts the entry as a problem.
Text ExportService::GetDicomDirReferencedFileId(const VirtualDicomDirectoryManifestEntry& entry) {
    if (!entry.Dicom) return std::nullopt;
    const Text relative = Blank(entry.Dicom->RelativePath) ? Text() : Text(PT::Text::Trim(*entry.Dicom->RelativePath));
    if (!IsDicomDirMediaSafeRelativePath(relative)) return std::nullopt;
    const std::string fromPath = WithBackslashes(*relative);
    if (!Blank(entry.Dicom->DicomDirReferencedFileId)) {
        // A damaged or edited manifest must not make the DICOMDIR name another file than the
        // one that is checked, nor a component that media cannot hold.
        const std::string stored = WithBackslashes(PT::Text::Trim(*entry.Dicom->DicomDirReferencedFileId));
        // Comparing the parts rather than the text ignores the kind and number of slashes, so
        // "DICOM/P0000001/I0000001" agrees with its form in backslashes.
        if (!IsDicomDirMediaSafeRelativePath(stored) || Split(stored) != Split(fromPath)) return std::nullopt;
    }
    // Joining the parts again leaves exactly one backslash between them, even where the path had
    // doubled or trailing slashes.
    std::string joined;
    for (const auto& part : Split(fromPath)) {
        if (!joined.empty()) joined += '\\';
        joined += part;
    }
    return joined;
}

// Keeps the first entry for each path, ignoring case, and leaves the order of the manifest as it
// is; the digest and the invented numbers depend on that order. Paths that break the media rules
// are kept here so that the caller can report them.
std::vector<ManifestEntryPtr> ExportService::GetUniqueExportedDicomEntries(const VirtualDicomDirectoryManifest* manifest) {
    std::vector<ManifestEntryPtr> out;
    if (!manifest || !manifest->Entries) return out;
    IgnoreCaseSet seen;
    for (const auto& e : *manifest->Entries) {
        if (!e || !e->Dicom || !e->Status || !PT::Text::EqualsIgnoreCaseAscii(*e->Status, "exported")) continue;
        if (Blank(e->Dicom->RelativePath)) continue;
        if (seen.insert(*e->Dicom->RelativePath).second) out.push_back(e);
    }
    return out;
}

// Covers what the index is made from: the AE title, then for each entry its file ID, path, length
// and hash, in order. Changing one of them or reordering the entries changes the digest and forces
// a rebuild.
Text ExportService::BuildDicomDirInputDigest(const std::string& sourceAeTitle, const std::vector<ManifestEntryPtr>& entries) {
    Platform::Security::Sha256 hash;
    const auto add = [&hash](std::string_view text) {
        hash.Update(text);
        // The line break keeps neighbouring values apart; without it "ab" followed by "c" would
        // hash the same as "a" followed by "bc".
        hash.Update(std::string_view("\n"));
    };
    add(sourceAeTitle);
    for (const auto& e : entries) {
        // A file of unknown bytes could be anything: such a set is always built afresh.
        if (!e || !e->Dicom || Blank(e->Dicom->FileSha256)) return std::nullopt;
        add(GetDicomDirReferencedFileId(*e).value_or(""));
        add(e->Dicom->RelativePath.value_or(""));
        add(std::to_string(e->Dicom->FileLength));
        // Lower case and trimming make the digest independent of how the hash was written down in
        // the manifest.
        add(PT::Text::ToLowerAscii(PT::Text::Trim(*e->Dicom->FileSha256)));
    }
    return hash.FinalHex();
}

// Reduces a configured title to capitals, digits and underscores and cuts it to the 16 characters
// an AE title may have: "My Hub-1" becomes "MYHUB1". A blank title, or one with nothing left after
// the filter, gives the fixed default.
std::string ExportService::BuildDicomDirSourceAeTitle(const Text& hubAeTitle) {
    const std::string source = Blank(hubAeTitle) ? std::string("TALVANE") : PT::Text::Trim(*hubAeTitle);
    std::string kept;
    for (char c : PT::Text::ToUpper(source)) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') kept += c;
    }
    if (kept.empty()) kept = "TALVANE";
    return kept.substr(0, 16);
}

std::string ExportService::BuildDicomDirSourceAeTitle() {
    auto settings = TalWinRT::DicomConfigService::dicomSettings();
    return BuildDicomDirSourceAeTitle(settings ? Text(settings->AETitle()) : std::nullopt);
}

// Copies the status and detail from the manifest as they are at that moment, so callers set those
// fields before they call it.
void ExportService::WriteDicomDirDeferredMarkerAsync(const StorageFolder& folder, const VirtualDicomDirectoryManifest& m) {
    Json marker = Json::object();
    marker["status"] = PackageJson::TextValue(m.DicomDirStatus);
    marker["detail"] = PackageJson::TextValue(m.DicomDirDetail);
    marker["batchId"] = PackageJson::TextValue(m.BatchId);
    marker["activeRunId"] = PackageJson::TextValue(m.ActiveRunId);
    marker["createdAtLocal"] = PackageJson::DateValue(m.CreatedAtLocal);
    marker["updatedAtLocal"] = PackageJson::DateValue(m.UpdatedAtLocal);
    WriteJsonFileAsync(folder, DicomDirDeferredFileName, marker);
}

// A missing file is no error, and a failed deletion is ignored so that it does not change the
// outcome the caller has already recorded.
void ExportService::TryDeletePackageRootFileAsync(const std::optional<StorageFolder>& folder, const Text& fileName) {
    try {
        if (auto file = TryGetFileAsync(folder, fileName)) file->DeleteAsync(Platform::Storage::StorageDeleteOption::PermanentDelete);
    } catch (const std::exception&) {
    }
}

// Leaves one of three states in the manifest, "skipped", "generated" or "failed", and writes the
// deferred marker for the first and last. The manifest is changed in memory only; saving it is up
// to the caller. Without a folder or a manifest nothing happens.
void ExportService::TryWriteDicomDirAsync(const std::optional<StorageFolder>& packageFolder, VirtualDicomDirectoryManifest* manifest) {
    if (!packageFolder || !manifest) return;
    const auto entries = GetUniqueExportedDicomEntries(manifest);
    const std::string batchId = manifest->BatchId.value_or("");
    if (entries.empty()) {
        manifest->DicomDirStatus = "skipped";
        manifest->DicomDirDetail = "No exported DICOM files were available for DICOMDIR generation.";
        manifest->DicomDirReferencedFileCount = 0;
        manifest->DicomDirFileLength = 0;
        manifest->DicomDirFileSha256.reset();
        // An index from an earlier run would name files the package no longer lists, so it goes.
        // The stored input digest may stay, since reuse also asks for the status "generated".
        TryDeletePackageRootFileAsync(packageFolder, std::string(DicomDirFileName));
        WriteDicomDirDeferredMarkerAsync(*packageFolder, *manifest);
        return;
    }
    const fs::path root = packageFolder->Path();
    const std::string ae = BuildDicomDirSourceAeTitle();
    // Taken before the build and stored only after it has succeeded, so a failed attempt does not
    // make its inputs look done.
    const Text digest = BuildDicomDirInputDigest(ae, entries);
    if (digest && Is(manifest->DicomDirStatus, "generated") && manifest->DicomDirInputDigest == digest) {
        const auto existing = TryGetFileAsync(packageFolder, std::string(DicomDirFileName));
        // Equal inputs are not enough: the file in the folder must also match its recorded stamp
        // and length, or a DICOMDIR that was changed or replaced since would be kept.
        if (existing && FileMatchesStamp(existing, manifest->DicomDirFileStamp, manifest->DicomDirFileSha256) &&
            GetFileLengthAsync(existing) == manifest->DicomDirFileLength) {
            TalWinRT::App::AppendSupportDiagnosticAsync(
                kCategory, fmt::format("stage=dicomdir-kept batchId={} referencedFiles={} fileLength={} fileSha256={}",
                                       batchId, manifest->DicomDirReferencedFileCount, manifest->DicomDirFileLength,
                                       manifest->DicomDirFileSha256.value_or("")));
            return;
        }
    }
    // Declared outside the try block so that the handler can remove the file; an empty path means
    // there is nothing to remove.
    fs::path temp;
    try {
        std::vector<std::string> problems;
        // Lies in the package root itself, so the later rename stays on one file system and
        // replaces the old index in one step.
        temp = root / TempName();
        DcmDicomDir dir(temp.c_str(), "TALEXPORT");
        if (dir.error().bad()) throw std::runtime_error(std::string("DICOMDIR could not be created: ") + dir.error().text());
        DirectoryBuilder builder(dir.getRootRecord());
        struct Referenced {
            std::string FileId;
            fs::path File;
        };
        std::vector<Referenced> files;
        for (const auto& entry : entries) {
            // The dereference relies on GetUniqueExportedDicomEntries having dropped null entries
            // and those without a Dicom part.
            const Text fileId = GetDicomDirReferencedFileId(*entry);
            if (Blank(fileId)) {
                // Problems are collected instead of thrown at the first one, so that the detail
                // text can give their number.
                problems.push_back(entry->Dicom->RelativePath.value_or(""));
                continue;
            }
            auto file = TryGetPackageRelativeFileAsync(packageFolder, entry->Dicom->RelativePath);
            if (!file) {
                problems.push_back(entry->Dicom->RelativePath.value_or("") + " (missing-file)");
                continue;
            }
            files.push_back({*fileId, file->Path()});
        }
        // Parsing the headers is most of the work; it runs in parallel, the records do not.
        std::vector<DirectoryBuilder::Header> headers(files.size());
        Platform::Runtime::PoolForEach(files.size(), DicomDirHeaderReaders(),
                                       [&](size_t at) { DirectoryBuilder::Read(files[at].File, headers[at]); });
        int referenced = 0;
        // Goes by position and not by which header was finished first, so invented numbers and the
        // file that fills each parent record do not depend on thread timing.
        for (size_t at = 0; at < files.size(); ++at) {
            builder.Add(files[at].File, files[at].FileId, headers[at]);
            referenced += 1;
        }
        // One file that cannot be referenced is enough to refuse the whole index, since an
        // incomplete one would hide that file from viewers. A DICOMDIR already in the folder is
        // left alone here, but the status "failed" keeps the next call from reusing it.
        if (!problems.empty()) {
            manifest->DicomDirStatus = "failed";
            manifest->DicomDirDetail = fmt::format(
                "DICOMDIR was not generated because {} exported DICOM files do not have readable media-safe file IDs. First={}",
                problems.size(), problems.front());
            WriteDicomDirDeferredMarkerAsync(*packageFolder, *manifest);
            TalWinRT::App::AppendSupportDiagnosticAsync(
                kCategory, fmt::format("stage=dicomdir-failed batchId={} reason=missing-media-safe-file-id count={} first={}",
                                       batchId, problems.size(), problems.front()));
            return;
        }
        // The title belongs to the file's meta header and so has to be set before the write.
        // Explicit little endian is the encoding the standard prescribes for a DICOMDIR.
        OFCondition status = dir.getDirFileFormat().getMetaInfo()->putAndInsertString(DCM_SourceApplicationEntityTitle, ae.c_str());
        if (status.good()) status = dir.write(EXS_LittleEndianExplicit, EET_UndefinedLength, EGL_recalcGL);
        if (status.bad()) throw std::runtime_error(std::string("DICOMDIR could not be written: ") + status.text());

        // Read back what was written before it replaces the package's DICOMDIR.
        DcmFileFormat check;
        // ERM_fileOnly demands a proper file with a meta header, where automatic detection would
        // also accept a bare data set.
        status = check.loadFile(temp.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_fileOnly);
        if (status.bad()) throw std::runtime_error(std::string("DICOMDIR could not be read back: ") + status.text());
        // Points into the data set of check and is not ours to delete; it serves just to show that
        // the record sequence is there.
        DcmSequenceOfItems* records = nullptr;
        if (Get(*check.getMetaInfo(), DCM_MediaStorageSOPClassUID) != UID_MediaStorageDirectoryStorage ||
            check.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).bad() || !records)
            throw std::runtime_error("DICOMDIR read back is not a media directory.");
        {
            // The written file must be on disk before its name replaces the old DICOMDIR.
            std::FILE* f = std::fopen(temp.c_str(), "rb+");
            // The mode "rb+" opens the file without emptying it, which "wb" would do to what DCMTK
            // has just written. The descriptor is needed for fsync, and both ways out of this step
            // close the file if it was opened.
            if (!f || std::fflush(f) != 0 || ::fsync(fileno(f)) != 0) {
                if (f) std::fclose(f);
                throw std::runtime_error("DICOMDIR could not be flushed.");
            }
            std::fclose(f);
        }
        // DCMTK wrote it at the process's umask; the package has the session's modes.
        Platform::Storage::FileModes::ApplyNewFileMode(temp);
        // The modes are set before this point, so the index never appears under its final name
        // with the wrong ones.
        fs::rename(temp, root / DicomDirFileName);
        // The temporary name no longer stands for a file, so if a later step throws, the handler
        // has nothing to remove.
        temp.clear();

        // Length, hash and stamp are taken from the file under its final name, so they describe
        // what the package now holds and what the next call will compare.
        const StorageFile written(root / DicomDirFileName);
        manifest->DicomDirStatus = "generated";
        manifest->DicomDirDetail = fmt::format("Generated DICOMDIR with {} referenced DICOM files.", referenced);
        manifest->DicomDirReferencedFileCount = referenced;
        manifest->DicomDirFileLength = GetFileLengthAsync(written);
        manifest->DicomDirFileSha256 = ComputeSha256Async(written);
        manifest->DicomDirInputDigest = digest;
        // Needs the hash from the lines above, so the stamp has to be recorded after it.
        manifest->DicomDirFileStamp = RecordFileStamp(written, manifest->DicomDirFileSha256);
        // A marker left by an earlier skipped or failed run would contradict the new index.
        TryDeletePackageRootFileAsync(packageFolder, std::string(DicomDirDeferredFileName));
        TalWinRT::App::AppendSupportDiagnosticAsync(
            kCategory, fmt::format("stage=dicomdir-generated batchId={} referencedFiles={} fileLength={} fileSha256={}", batchId,
                                   referenced, manifest->DicomDirFileLength, manifest->DicomDirFileSha256.value_or("")));
    } catch (const std::exception& error) {
        if (!temp.empty()) {
            // The overload with an error code does not throw, so a failed removal cannot keep the
            // failure below from being recorded.
            std::error_code ignored;
            fs::remove(temp, ignored);
        }
        manifest->DicomDirStatus = "failed";
        manifest->DicomDirDetail = std::string("DICOMDIR generation failed: ") + error.what();
        WriteDicomDirDeferredMarkerAsync(*packageFolder, *manifest);
        TalWinRT::App::AppendSupportDiagnosticAsync(
            kCategory, fmt::format("stage=dicomdir-failed batchId={} error={}", batchId, error.what()), &error);
    }
}

// Uses the DICOMDIR status and count as they stand in the manifest, so the index step has to come
// first. The text holds no time or run id, so unchanged figures give the same bytes, and
// TryWritePackageReadmeAsync relies on that to leave the file alone.
std::string ExportService::BuildPackageReadmeText(const VirtualDicomDirectoryManifest& m) {
    const auto summary = m.Summary ? *m.Summary : BuildSummary(m.Entries ? &*m.Entries : nullptr);
    auto orUnknown = [](const Text& t) { return Blank(t) ? std::string("unknown") : PT::Text::Trim(*t); };
    const std::vector<std::string> lines = {
        "Talvane DICOM Export Package",
        "==================================",
        "",
        "This folder contains a DICOM export package created by Talvane.",
        "",
        "Package summary",
        "---------------",
        "Status: " + orUnknown(m.Status),
        fmt::format("DICOM files: {}", summary.UniqueDicomFileCount),
        fmt::format("Compatibility .dcm files: {}", summary.UniqueCompatibilityDicomCopyFileCount),
        fmt::format("Original sidecar files: {}", summary.UniqueOriginalFileCount),
        fmt::format("DICOMDIR status: {} ({} files)", orUnknown(m.DicomDirStatus), m.DicomDirReferencedFileCount),
        fmt::format("Package bytes written by export: {}", summary.PackageBytesWritten),
        "",
        "Main files and folders",
        "----------------------",
        "DICOMDIR",
        "  Directory index for DICOMDIR-compatible viewers and import tools.",
        "",
        "DICOM\\",
        "  DICOM media files referenced by DICOMDIR. Files may have names like",
        "  DICOM\\P0000001\\I0000001 with no .dcm extension. This is expected for",
        "  DICOMDIR media. These extensionless files are still DICOM files.",
        "",
        "dicom-compatibility\\",
        "  Optional .dcm convenience copies, present only when compatibility copies",
        "  were selected during export. These files are for tools or operators that",
        "  expect a .dcm extension. They are not the DICOMDIR media file-set.",
        "",
        "originals\\",
        "  Optional source-file sidecars, present only when originals were selected",
        "  during export. These files are provided for review and traceability. They",
        "  are not referenced by DICOMDIR.",
        "",
        "manifest.json",
        "  Detailed export manifest with exported entries, file paths, hashes,",
        "  DICOMDIR status, package size, source bytes, cost policy, and estimate.",
        "",
        "checkpoint.json",
        "  Export checkpoint and summary used for status, resume, and support review.",
        "",
        "ledger.ndjson",
        "  Append-only export ledger used for resume and troubleshooting.",
        "",
        "Import guidance",
        "---------------",
        "For DICOMDIR-compatible systems, import from the package root and select DICOMDIR.",
        "For systems that only browse .dcm files, use the optional dicom-compatibility folder if it is present.",
        "Do not rename files inside the DICOM folder. Renaming those files can break DICOMDIR references.",
        "",
        "Size and cost note",
        "------------------",
        "Compatibility .dcm copies and originals sidecars can make the package larger.",
        "The manifest and checkpoint include package size and export service estimate details for support and billing review.",
    };
    std::string text;
    // The line endings are part of the text that is later compared byte by byte, so changing them
    // causes existing readmes to be rewritten once.
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// A failure is reported as a support diagnostic and not passed on, so an export does not fail over
// its readme.
void ExportService::TryWritePackageReadmeAsync(const std::optional<StorageFolder>& packageFolder,
                                               const VirtualDicomDirectoryManifest* manifest) {
    if (!packageFolder || !manifest) return;
    try {
        const std::string text = BuildPackageReadmeText(*manifest);
        // A resume mostly finds the same text there, in a plain file of that very name; leave
        // that file be rather than sync a copy of it.
        const fs::path existing = packageFolder->Path() / PackageReadmeFileName;
        struct stat st {};
        // lstat does not follow links, so a symbolic link of that name is not taken for the plain
        // file and the text is written afresh. Comparing the size first avoids reading a file that
        // cannot match.
        if (::lstat(existing.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == text.size()) {
            std::ifstream in(existing, std::ios::binary);
            // One byte more than expected, so a file that has grown since lstat is noticed. For a
            // text of 2000 bytes the read asks for 2001 and must come back with exactly 2000.
            std::string present(text.size() + 1, '\0');
            in.read(present.data(), static_cast<std::streamsize>(present.size()));
            // Tests bad and not fail, because a matching file always ends before the buffer is
            // full and that alone sets the fail bit.
            if (!in.bad() && static_cast<size_t>(in.gcount()) == text.size() && present.compare(0, text.size(), text) == 0)
                return;
        }
        Platform::Storage::AtomicFile::WriteAllInFolder(*packageFolder, PackageReadmeFileName, text);
    } catch (const std::exception& error) {
        TalWinRT::App::AppendSupportDiagnosticAsync(
            kCategory,
            fmt::format("stage=package-readme-failed batchId={} error={}", manifest->BatchId.value_or(""), error.what()),
            &error);
    }
}

} // namespace Dicomhub::Export
