/*
 * Imports the DICOM files of a folder tree into the local repository and reports what became of
 * them. ImportLooseFolderAsync settles the label and limits, lets Walk gather candidate paths,
 * then reads the identity of each candidate, registers it and adds the outcome to the totals. The
 * walk ends before the first registration, so one limit bounds the search and another the
 * registering. A folder that cannot be listed or a file that cannot be read becomes failure text
 * in the result and the run goes on, but it no longer counts as a success.
 */
#include "dicomhub/import/LocalDicomFilesystemImportService.h"

#include "dicomhub/import/LocalDicomFilesystemImportKinds.h"
#include "dicomhub/repository/LocalDicomRepositoryKinds.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/repository/LocalDicomRetainedRecordClassifier.h"
#include "appcore/App.h"
#include "platform/imaging/DicomCheckedRead.h"

#include <dcmtk/dcmdata/dctk.h>

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <typeinfo>

namespace TalWinRT {

namespace fs = std::filesystem;
using T = DicomHubText;
using Platform::Runtime::Text;

namespace {

// Comparing lower-case copies makes ".DCM" and ".dcm" one key, so a file's extension matches in
// any letter case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const { return Text::ToLower(a) < Text::ToLower(b); }
};
using ExtensionSet = std::set<std::string, CaseInsensitiveLess>;

// "dcm" and ".dcm" both give ".dcm". Blank text gives nullopt, which adds nothing to the accepted
// set and, for a file, means that it has no extension.
std::optional<std::string> NormalizeExtension(const std::string& raw) {
    std::string v = Text::Trim(raw);
    if (v.empty()) {
        return std::nullopt;
    }
    return v.front() == '.' ? v : "." + v;
}

// typeid on the reference yields the thrown type and not the base, so a std::runtime_error caught
// as std::exception is reported as "runtime_error". If demangling fails, the raw name is used.
std::string ShortTypeName(const std::exception& e) {
    int status = 0;
    char* d = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && d) ? d : typeid(e).name();
    // The demangler allocates its result with malloc, so free is the matching release; the text
    // has been copied by now, and free accepts null.
    std::free(d);
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string NormalizeExceptionDetail(const std::exception* e) {
    if (!e) {
        return LocalDicomFilesystemImportFailures::Exception;
    }
    return ShortTypeName(*e) + ": " + e->what();
}

// One depth-first pass over the tree, in which a folder's own files come before its subfolders. It
// holds references only, so the request, lists and result must outlive it, and it raises the
// scanned count directly in the caller's result.
struct Walk {
    const LocalDicomFilesystemImportRequest& request;
    const ExtensionSet& accepted;
    size_t maxCandidates;
    std::vector<fs::path>& candidates;
    std::vector<LocalDicomFilesystemImportFolderError>& folderErrors;
    LocalDicomFilesystemImportResult& result;

    bool Full() const { return candidates.size() >= maxCandidates; }

    bool IsCandidate(const fs::path& file) const {
        const std::string name = file.filename().string();
        // A DICOMDIR is itself a Part 10 file, so without this test the probe could take the media
        // index for an image.
        if (Text::EqualsIgnoreCase(name, "DICOMDIR")) {
            return false;
        }
        const auto ext = NormalizeExtension(file.extension().string());
        // An accepted extension is enough and the file is not opened here; if its content turns
        // out not to be DICOM, it is later counted as an invalid candidate.
        if (ext && accepted.count(*ext)) {
            return true;
        }
        if (!ext && request.ProbeFilesWithoutDicomExtension) {
            return LocalDicomFilesystemImportService::LooksLikePart10DicomAsync(file);
        }
        // Reached by files with an unlisted extension, and also by files with none when their own
        // switch is off, so this switch alone has both kinds probed.
        return request.ProbeUnknownFileTypes && LocalDicomFilesystemImportService::LooksLikePart10DicomAsync(file);
    }

    void Folder(const fs::path& folder) {
        if (Full()) {
            return;
        }
        std::vector<fs::path> files;
        std::vector<fs::path> folders;
        try {
            for (const auto& e : fs::directory_iterator(folder)) {
                // Linked folders are not followed, so a link back up the tree cannot
                // make the walk go round.
                if (e.is_symlink() && e.is_directory()) {
                    continue;
                }
                if (e.is_directory()) {
                    folders.push_back(e.path());
                } else if (e.is_regular_file()) {
                    // This check follows links, so a link to a file is taken although linked
                    // folders are left out.
                    files.push_back(e.path());
                }
            }
            // Directory order is unspecified; sorting makes it repeatable which files fall inside
            // the limits.
            std::sort(files.begin(), files.end());
            std::sort(folders.begin(), folders.end());
            for (const auto& f : files) {
                // Counted before the limit is tested, so with a limit of 2 and three .dcm files in
                // the folder the scan count is 3 and the candidate count 2.
                ++result.ScannedFileCount;
                if (Full()) {
                    return;
                }
                if (IsCandidate(f)) {
                    candidates.push_back(f);
                }
            }
        } catch (const std::exception& ex) {
            // A folder that cannot be listed is recorded and left together with its subfolders,
            // while the caller goes on with the folders beside it.
            folderErrors.push_back({folder.string(), NormalizeExceptionDetail(&ex)});
            return;
        }
        if (!request.Recursive) {
            return;
        }
        for (const auto& sub : folders) {
            if (Full()) {
                return;
            }
            Folder(sub);
        }
    }
};

struct Identity {
    std::string Sop, Study, Series;
};

// Sets failure whenever it returns nullopt and leaves it alone on success, so the caller may read
// it only in the first case.
std::optional<Identity> TryReadIdentity(const fs::path& file, std::string& failure) {
    if (file.empty()) {
        failure = LocalDicomFilesystemImportFailures::MissingFilePath;
        return std::nullopt;
    }
    try {
        DcmFileFormat ff;
        const OFCondition cond = Platform::Imaging::LoadCheckedDicomFile(ff, file);
        if (cond.bad()) {
            // Thrown so that a bad read status goes through the catch below and gets the same
            // "type: text" form as other errors.
            throw std::runtime_error(std::string("cannot read DICOM file: ") + cond.text());
        }
        auto get = [&](const DcmTagKey& key) {
            OFString v;
            // The status can be ignored because a missing tag leaves the value empty, and the
            // check below turns an empty UID into a failure.
            ff.getDataset()->findAndGetOFString(key, v);
            return Text::Trim(std::string(v.c_str(), v.length()));
        };
        Identity id{get(DCM_SOPInstanceUID), get(DCM_StudyInstanceUID), get(DCM_SeriesInstanceUID)};
        if (id.Sop.empty() || id.Study.empty() || id.Series.empty()) {
            failure = LocalDicomFilesystemImportFailures::MissingRequiredDicomIdentity;
            return std::nullopt;
        }
        return id;
    } catch (const std::exception& ex) {
        failure = NormalizeExceptionDetail(&ex);
        return std::nullopt;
    }
}

std::optional<std::string> TrimmedOrNothing(const std::optional<std::string>& v) {
    if (Text::IsBlank(v)) {
        return std::nullopt;
    }
    return Text::Trim(*v);
}

LocalDicomFilesystemImportItemResult TryImportCandidate(const fs::path& candidate, const std::string& sourceLabel) {
    LocalDicomFilesystemImportItemResult item;
    item.SourceFileName = candidate.filename().string();
    item.SourceFilePath = candidate.string();
    item.Candidate = true;
    std::string failure;
    const auto id = TryReadIdentity(candidate, failure);
    if (!id) {
        item.Skipped = true;
        item.FailureDetail = failure;
        return item;
    }
    item.ValidDicom = true;
    item.SopInstanceUid = id->Sop;
    item.StudyInstanceUid = id->Study;
    item.SeriesInstanceUid = id->Series;

    auto index = LocalDicomIndexStore::Instance();
    // The index must be asked before registering, because afterwards it could no longer tell a new
    // file from one that was already there. A file present before ends as Registered but not
    // Imported.
    const auto before = index->TryGetInstanceAsync(id->Sop);
    item.AlreadyRetainedBeforeImport = LocalDicomRetainedRecordClassifier::IsLocallyPresent(before ? &*before : nullptr);

    const auto reg = LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomDetailedAsync(
        candidate, sourceLabel, Platform::Runtime::Guid::Empty(), std::string(LocalDicomSourceKinds::FilesystemDicom));
    item.Registered = reg.Succeeded;
    item.Imported = item.Registered && !item.AlreadyRetainedBeforeImport;
    if (item.Registered) {
        // Read again because the earlier lookup shows the state before registration. Without a row
        // these fields stay empty, but the item still counts as registered.
        if (const auto row = index->TryGetInstanceAsync(id->Sop)) {
            item.RetainedFilePath = TrimmedOrNothing(row->FilePath);
            item.RetainedSourceKind = TrimmedOrNothing(row->SourceKind);
            item.LocalContentSha256 = TrimmedOrNothing(row->ContentSha256);
        }
    } else {
        item.Skipped = true;
        // The registration's own reason goes first. The fallback word ensures that the detail has
        // a value, which the comparison below relies on when it dereferences it.
        item.FailureDetail = Text::IsBlank(reg.FailureDetail)
                                 ? std::string(LocalDicomFilesystemImportFailures::RetainedRegistrationFailed)
                                 : Text::Trim(*reg.FailureDetail);
        item.FailureArtifactPath = TrimmedOrNothing(reg.QuarantinePath);
        item.ConflictQuarantined =
            Text::EqualsIgnoreCase(*item.FailureDetail, LocalDicomRegistrationFailures::RetainedConflictQuarantined);
    }
    return item;
}

// Each flag adds 0 or 1, and one file can raise several counts: a valid file quarantined for a
// conflict adds to valid, conflicts and skipped, an unreadable one to invalid and skipped.
void Tally(LocalDicomFilesystemImportResult& r, const LocalDicomFilesystemImportItemResult& item) {
    r.ValidDicomFileCount += item.ValidDicom;
    r.RegisteredInstanceCount += item.Registered;
    r.ImportedInstanceCount += item.Imported;
    r.AlreadyRetainedInstanceCount += item.AlreadyRetainedBeforeImport;
    r.ConflictCount += item.ConflictQuarantined;
    r.InvalidCandidateCount += item.Candidate && !item.ValidDicom;
    r.SkippedFileCount += item.Skipped;
}

// Names only the causes that occurred, in fixed order: two folder errors and one conflict give
// "folder-errors=2 conflicts=1". With none of them the general word is returned.
std::string BuildFailureDetail(const LocalDicomFilesystemImportResult& r) {
    std::vector<std::string> parts;
    if (r.FolderErrorCount > 0) {
        parts.push_back("folder-errors=" + std::to_string(r.FolderErrorCount));
    }
    if (r.ConflictCount > 0) {
        parts.push_back("conflicts=" + std::to_string(r.ConflictCount));
    }
    if (r.InvalidCandidateCount > 0) {
        parts.push_back("invalid-candidates=" + std::to_string(r.InvalidCandidateCount));
    }
    if (parts.empty()) {
        return LocalDicomFilesystemImportFailures::ImportIncomplete;
    }
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
        s += (i ? " " : "") + parts[i];
    }
    return s;
}

} // namespace

std::shared_ptr<LocalDicomFilesystemImportService> LocalDicomFilesystemImportService::Instance() {
    static const auto instance = std::make_shared<LocalDicomFilesystemImportService>();
    return instance;
}

// A Part 10 file starts with a 128-byte preamble followed by the letters DICM, so 132 bytes
// decide. A file that is shorter or cannot be opened gives false, and the walk then passes over it
// without reporting an error.
bool LocalDicomFilesystemImportService::LooksLikePart10DicomAsync(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char head[132];
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof head) && head[128] == 'D' && head[129] == 'I' && head[130] == 'C' &&
           head[131] == 'M';
}

// Puts the label and the totals on one line of key=value pairs, without the paths or UIDs of
// single items. A null result still gives a line, and a blank label is written as "(none)".
std::string LocalDicomFilesystemImportService::BuildImportDiagnosticMessage(const LocalDicomFilesystemImportResult* r) {
    if (!r) {
        return "stage=loose-folder-import result=missing-result";
    }
    auto b = [](bool v) { return v ? "True" : "False"; };
    return std::string("stage=loose-folder-import result=") + (r->Succeeded ? "success" : "warning") +
           " sourceLabel=" + (Text::IsBlank(r->SourceLabel) ? std::string("(none)") : Text::Trim(*r->SourceLabel)) +
           " scanned=" + std::to_string(r->ScannedFileCount) + " candidates=" + std::to_string(r->CandidateFileCount) +
           " valid=" + std::to_string(r->ValidDicomFileCount) +
           " registered=" + std::to_string(r->RegisteredInstanceCount) +
           " imported=" + std::to_string(r->ImportedInstanceCount) +
           " alreadyRetained=" + std::to_string(r->AlreadyRetainedInstanceCount) +
           " conflicts=" + std::to_string(r->ConflictCount) + " invalid=" + std::to_string(r->InvalidCandidateCount) +
           " folderErrors=" + std::to_string(r->FolderErrorCount) + " candidateLimit=" + b(r->CandidateLimitReached) +
           " registrationLimit=" + b(r->RegistrationLimitReached);
}

LocalDicomFilesystemImportResult LocalDicomFilesystemImportService::ImportLooseFolderAsync(
    const LocalDicomFilesystemImportRequest* request) {
    LocalDicomFilesystemImportResult result;
    if (request && request->SourceFolder) {
        result.SourceFolderPath = request->SourceFolder->string();
    }
    const std::string folderName = (request && request->SourceFolder) ? request->SourceFolder->filename().string() : "";
    std::string label = request ? Text::Trim(request->SourceLabel.value_or(std::string())) : std::string();
    // The label falls back to the folder's last name, then to a fixed word: "/media/scans" gives
    // "scans", but "/media/scans/" has an empty last component in std::filesystem and gives
    // "filesystem-dicom".
    if (label.empty()) {
        label = Text::Trim(folderName);
    }
    if (label.empty()) {
        label = "filesystem-dicom";
    }
    result.SourceLabel = label;
    result.Recursive = request ? request->Recursive : true;
    // Set before the checks below, so a refused request also counts as attempted. Those early
    // returns leave Succeeded false and write no diagnostic line.
    result.Attempted = true;
    if (!request) {
        result.FailureDetail = LocalDicomFilesystemImportFailures::MissingRequest;
        return result;
    }
    if (!request->SourceFolder) {
        result.FailureDetail = LocalDicomFilesystemImportFailures::MissingSourceFolder;
        return result;
    }

    // Testing for a positive value first also keeps a negative limit from turning into a huge
    // size_t.
    const size_t candidateLimit = request->MaxFileCandidates > 0 ? request->MaxFileCandidates : 1000;
    const int32_t registrationLimit = request->MaxRegisteredInstances > 0 ? request->MaxRegisteredInstances : 500;
    const size_t itemLimit = request->MaxItemResults > 0 ? request->MaxItemResults : 500;

    // The request's extensions add to these and cannot remove one.
    ExtensionSet accepted{".dcm", ".dicom", ".ima"};
    for (const auto& e : request->AdditionalFileExtensions) {
        if (const auto n = NormalizeExtension(e)) {
            accepted.insert(*n);
        }
    }

    std::vector<fs::path> candidates;
    std::vector<LocalDicomFilesystemImportFolderError> folderErrors;
    Walk walk{*request, accepted, candidateLimit, candidates, folderErrors, result};
    walk.Folder(*request->SourceFolder);
    result.CandidateFileCount = static_cast<int32_t>(candidates.size());
    result.CandidateLimitReached = candidates.size() >= candidateLimit;
    result.FolderErrorCount = static_cast<int32_t>(folderErrors.size());
    result.FolderErrors = std::move(folderErrors);

    std::vector<LocalDicomFilesystemImportItemResult> items;
    for (const auto& candidate : candidates) {
        LocalDicomFilesystemImportItemResult item;
        // Only successful registrations use up the limit, including those of files already
        // retained; failed ones do not. Once it is reached, the remaining candidates are marked as
        // skipped without being opened, and since they bypass Tally they do not count as invalid.
        if (result.RegisteredInstanceCount >= registrationLimit) {
            result.RegistrationLimitReached = true;
            ++result.SkippedFileCount;
            item.SourceFileName = candidate.filename().string();
            item.SourceFilePath = candidate.string();
            item.Candidate = true;
            item.Skipped = true;
            item.FailureDetail = LocalDicomFilesystemImportFailures::RegistrationLimitReached;
        } else {
            item = TryImportCandidate(candidate, label);
            Tally(result, item);
        }
        // Past the item limit only the detail is dropped; the totals have already been raised.
        if (items.size() < itemLimit) {
            items.push_back(std::move(item));
        }
    }
    result.Items = std::move(items);
    // Reaching a limit does not make the run fail: it shows in the two limit flags, which the
    // diagnostic line repeats.
    result.Succeeded = Text::IsBlank(result.FailureDetail) && result.FolderErrorCount == 0 &&
                       result.ConflictCount == 0 && result.InvalidCandidateCount == 0;
    if (!result.Succeeded && Text::IsBlank(result.FailureDetail)) {
        result.FailureDetail = BuildFailureDetail(result);
    }
    App::AppendSupportDiagnosticAsync(LogCategory, BuildImportDiagnosticMessage(&result));
    return result;
}

} // namespace TalWinRT
