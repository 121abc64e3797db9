#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "platform/storage/FileModes.h"

#include "cloud/api/CloudApiKinds.h"
#include "cloud/api/CloudHdUrl.h"
#include "dicomhub/repository/LocalDicomRepositoryKinds.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/repository/LocalDicomIncomingInstance.h"
#include "dicomhub/repository/LocalDicomIntakeFiles.h"
#include "dicomhub/repository/LocalDicomIndexKeys.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRegistrationGroup.h"
#include "dicomhub/repository/LocalDicomRetainedCopy.h"
#include "dicomhub/repository/LocalDicomRetainedRecordClassifier.h"
#include "dicomhub/repository/LocalDicomStagedRepairMark.h"
#include "platform/security/Sha256.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/storage/ApplicationData.h"
#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "platform/runtime/GuardedSlot.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace TalWinRT {

namespace fs = std::filesystem;
using Platform::Runtime::Guid;
using T = DicomHubText;
using Platform::Runtime::Text;

namespace {

Platform::Runtime::GuardedSlot<LocalDicomRepositoryService> gInstance;
Platform::Runtime::GuardedSlot<LocalDicomPendingCommitmentReports> gReports;
std::mutex gFaultPointLock;
LocalDicomRepositoryService::FaultPoint gFaultPoint;

void Log(const std::string& message, const std::exception* ex = nullptr) {
    App::AppendSupportDiagnosticAsync(LocalDicomRepositoryService::LogCategory, message, ex);
}

void Fault(const char* point) {
    LocalDicomRepositoryService::FaultPoint hook;
    {
        std::lock_guard lock(gFaultPointLock);
        hook = gFaultPoint;
    }
    if (hook) {
        hook(point);
    }
}

// Whether an error comes from the storage (space, quota, device) rather than from what
// was being stored.
bool IsStorageError(const std::exception& ex) {
    if (auto* sys = dynamic_cast<const std::system_error*>(&ex)) {
        const int e = sys->code().value();
        return sys->code().category() == std::generic_category() || sys->code().category() == std::system_category()
                   ? (e == ENOSPC || e == EDQUOT || e == EIO || e == EROFS || e == EFBIG)
                   : false;
    }
    if (auto* sql = dynamic_cast<const SqliteError*>(&ex)) {
        const int primary = sql->Code() & 0xFF;
        return primary == 13 /* SQLITE_FULL */ || primary == 10 /* SQLITE_IOERR */;
    }
    return false;
}

const AppFolderPaths& Folders() { return AppFolders::PathsOfLocalData(); }

// The intake's file operations (the system calls, or a test's recording of them).
LocalDicomIntakeFiles& Files() { return LocalDicomIntakeFiles::Current(); }

void FsyncPath(const fs::path& p) { LocalDicomIntakeFiles::FlushPath(p); }

// Creates the folder when missing and makes its name durable in the parent, so that a
// file filed in it survives a power cut as well as the index row that points at it.
void EnsureDurableFolder(const fs::path& folder) {
    if (fs::is_directory(folder)) {
        return;
    }
    EnsureDurableFolder(folder.parent_path());
    if (Files().MakeDirectory(folder.c_str()) == 0) {
        FsyncPath(folder.parent_path());
    } else if (errno != EEXIST || !fs::is_directory(folder)) {
        throw fs::filesystem_error("cannot create the folder", folder,
                                   std::error_code(errno == EEXIST ? ENOTDIR : errno, std::generic_category()));
    }
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    if (!x || !y) {
        return false;
    }
    std::vector<char> bx(1 << 16);
    std::vector<char> by(1 << 16);
    for (;;) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) {
            return false;
        }
        if (!x || !y) {
            return x.eof() && y.eof();
        }
    }
}

// A copy in the quarantine named "<stamp><tail>.dcm" (or "<stamp><tail> (n).dcm") with
// exactly the bytes of the file.
std::optional<fs::path> FindQuarantinedCopy(const fs::path& file, const fs::path& folder, const std::string& tail) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) {
        return std::nullopt;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t at = name.find(tail);
        if (at == std::string::npos || !name.ends_with(".dcm") ||
            (name.compare(at + tail.size(), std::string::npos, ".dcm") != 0 &&
             name.compare(at + tail.size(), 2, " (") != 0)) {
            continue;
        }
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && fs::file_size(it->path(), sizeError) == size && !sizeError &&
            SameBytes(file, it->path())) {
            return it->path();
        }
    }
    return std::nullopt;
}

// Copies a file into the folder under the name, or under "name (2).ext", "name (3).ext"
// ... when the name is taken; never replaces anything. Returns the copy's path.
fs::path CopyUnique(const fs::path& source, const fs::path& folder, const std::string& name) {
    const fs::path base(name);
    const std::string stem = base.stem().string();
    const std::string ext = base.extension().string();
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + source.string());
    }
    int out = -1;
    fs::path target;
    for (int n = 1; n < 10000 && out < 0; ++n) {
        target = folder / (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
        out = Files().Open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) {
            const int err = errno;
            ::close(in);
            throw std::system_error(err, std::generic_category(), "cannot create " + target.string());
        }
    }
    if (out < 0) {
        ::close(in);
        throw std::runtime_error("no free quarantine name for " + name);
    }
    std::vector<char> buf(1 << 16);
    bool ok = true;
    int err = 0;
    for (;;) {
        const ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            if (r < 0) {
                ok = false;
                err = errno;
            }
            break;
        }
        for (ssize_t done = 0; done < r;) {
            const ssize_t w = Files().Write(out, buf.data() + done, static_cast<size_t>(r - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                ok = false;
                err = errno;
                break;
            }
            done += w;
        }
        if (!ok) {
            break;
        }
    }
    if (ok && Files().Fdatasync(out) != 0) {
        ok = false;
        err = errno;
    }
    ::close(in);
    Files().Close(out);
    if (!ok) {
        LocalDicomIntakeFiles::Remove(target);
        throw std::system_error(err, std::generic_category(), "cannot copy " + source.string());
    }
    return target;
}

// The seal of a staged intake: the hash of its bytes and the name of its source, kept with
// the file so that the file alone says it is complete and whose it is.
constexpr const char* kIntakeSeal = "user.talvane.intake";
// The seal is a version byte, the hash's 32 bytes and the source: with a source up to an AE
// title's length it fits in an ext4 inode's own attribute space, so the seal's flush writes
// no attribute block of its own. Seals written as the hash's hex digits, a line break and
// the source are still read.
constexpr char kCompactSealVersion = '\x01';
constexpr size_t kSha256Bytes = 32;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string CompactSeal(const std::string& sha256, const std::string& source) {
    std::string seal(1, kCompactSealVersion);
    if (sha256.size() != 2 * kSha256Bytes) {
        return Text::ToUpper(sha256) + "\n" + source;
    }
    for (size_t i = 0; i < kSha256Bytes; ++i) {
        const int hi = HexDigit(sha256[2 * i]);
        const int lo = HexDigit(sha256[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return Text::ToUpper(sha256) + "\n" + source;
        }
        seal.push_back(static_cast<char>(hi << 4 | lo));
    }
    return seal + source;
}

// Seals the staged intake and flushes it: the bytes, the seal and the read-only mode (the
// file is shared with the working copy from here on) in one file flush. False when the
// file system keeps no seal: the file is then only flushed and made read-only.
bool SealStagedIntake(const fs::path& file, const std::string& sha256, const std::string& source) {
    auto& files = Files();
    const int fd = files.Open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    const auto fail = [&](int err, const char* what) {
        files.Close(fd);
        throw std::system_error(err, std::generic_category(), what + file.string());
    };
    const std::string seal = CompactSeal(sha256, source);
    bool sealed = files.SetAttribute(fd, kIntakeSeal, seal.data(), seal.size(), 0) == 0;
    if (!sealed && (errno == ENOSPC || errno == EDQUOT || errno == EIO)) {
        fail(errno, "cannot seal ");
    }
    if (files.Chmod(fd, Platform::Storage::FileModes::kSealedFile) != 0) {
        fail(errno, "cannot protect ");
    }
    if ((sealed ? files.Fsync(fd) : files.Fdatasync(fd)) != 0) {
        fail(errno, "cannot flush ");
    }
    files.Close(fd);
    return sealed;
}

// Undoes a seal durably, before the refusal (or the other outcome) is answered and before
// the file is removed or used again: a seal that a power cut brings back would have the
// start-up repair register what the sender was told was not kept. A failure here leaves
// the seal to the repair, which drops what it can see was refused; what it cannot see (an
// index or disk failure, answered 0110 or 0213) is a whole, valid data set whose sender
// sends the same bytes again.
void UnsealStagedIntake(const fs::path& file) {
    auto& files = Files();
    const int fd = files.Open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return; // removed already: nothing of it is left to mislead the repair
    }
    if (files.RemoveAttribute(fd, kIntakeSeal) == 0 || errno != ENODATA) {
        files.Chmod(fd, S_IRUSR | S_IWUSR);
        files.Fsync(fd);
    } else {
        files.Chmod(fd, S_IRUSR | S_IWUSR);
    }
    files.Close(fd);
}

struct IntakeSeal {
    std::string Sha256;
    std::string Source;
};

std::optional<IntakeSeal> ReadIntakeSeal(const fs::path& file) {
    char buf[512];
    const ssize_t n = ::getxattr(file.c_str(), kIntakeSeal, buf, sizeof buf);
    if (n <= 0) {
        return std::nullopt;
    }
    const std::string text(buf, static_cast<size_t>(n));
    if (text.size() > kSha256Bytes && text[0] == kCompactSealVersion) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string hex;
        hex.reserve(2 * kSha256Bytes);
        for (size_t i = 1; i <= kSha256Bytes; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            hex.push_back(kHex[b >> 4]);
            hex.push_back(kHex[b & 0xF]);
        }
        return IntakeSeal{hex, text.substr(1 + kSha256Bytes)};
    }
    const auto nl = text.find('\n');
    if (nl == std::string::npos) {
        return std::nullopt;
    }
    return IntakeSeal{text.substr(0, nl), text.substr(nl + 1)};
}

// Makes every name, row and hand-in written so far durable with one flush of the file
// system that holds the folder.
void FlushFileSystemOf(const fs::path& folder) {
    auto& files = Files();
    const int fd = files.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + folder.string());
    }
    const int rc = files.Syncfs(fd);
    const int err = errno;
    files.Close(fd);
    if (rc != 0) {
        throw std::system_error(err, std::generic_category(), "cannot flush the file system of " + folder.string());
    }
}

// Removes a staged retained form unless it was filed.
class StagedFile {
public:
    explicit StagedFile(fs::path p) : mPath(std::move(p)) {}
    ~StagedFile() {
        if (!mPath.empty()) {
            LocalDicomIntakeFiles::Remove(mPath);
        }
    }
    const fs::path& Path() const { return mPath; }
    void Release() { mPath.clear(); }
    // Tracks another path instead (nothing was made at the old one).
    void Reset(fs::path p) { mPath = std::move(p); }

private:
    fs::path mPath;
};

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

std::error_code RenameTo(const fs::path& from, const fs::path& to) {
    return Files().Rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
}

// A second name for the file; a name already there is no error (the same instance filed
// by an earlier attempt).
std::error_code LinkUnlessPresent(const fs::path& existing, const fs::path& name) {
    return Files().Link(existing.c_str(), name.c_str()) == 0 || errno == EEXIST ? std::error_code() : LastError();
}

void LinkOrThrow(const fs::path& existing, const fs::path& name) {
    if (Files().Link(existing.c_str(), name.c_str()) != 0) {
        throw fs::filesystem_error("cannot link", existing, name, LastError());
    }
}

void RemoveOrThrow(const fs::path& file) {
    if (Files().Unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw fs::filesystem_error("cannot remove", file, LastError());
    }
}


// Files the staged form at the destination (atomically replacing any item of that name)
// and makes the new name durable.
void FileStagedCopy(StagedFile& staged, const fs::path& destination) {
    if (Files().Rename(staged.Path().c_str(), destination.c_str()) != 0) {
        throw fs::filesystem_error("cannot file the retained copy", staged.Path(), destination,
                                   std::error_code(errno, std::generic_category()));
    }
    staged.Release();
    FsyncPath(destination.parent_path());
}

std::string ConflictMessage(const std::string& sopInstanceUid, const std::optional<std::string>& existingHash,
                            const std::optional<std::string>& incomingHash,
                            const std::optional<std::string>& quarantinePath) {
    return "stage=receive-preflight outcome=retained-conflict-quarantined sopInstanceUid=" + sopInstanceUid +
           " existingHash=" + T::OrPlaceholder(existingHash, "(unknown)") +
           " incomingHash=" + T::OrPlaceholder(incomingHash, "(unknown)") +
           " quarantineFile=" + T::OrPlaceholder(quarantinePath, "(missing)") +
           " detail=same-sop-different-hash-existing-retained-copy-preserved";
}

std::string StalePathMessage(const std::string& sopInstanceUid, const std::optional<std::string>& stalePath,
                             const std::optional<std::string>& destinationPath,
                             const std::optional<std::string>& contentSha256) {
    return "stage=retained-registration outcome=stale-index-path-replaced sopInstanceUid=" + sopInstanceUid +
           " contentHash=" + T::OrPlaceholder(contentSha256, "(unknown)") +
           " staleFile=" + T::OrPlaceholder(stalePath, "(missing)") +
           " retainedFile=" + T::OrPlaceholder(destinationPath, "(missing)") +
           " detail=existing-index-path-missing-registration-will-store-current-retained-path";
}

// A C-STORE of an instance the cloud gallery does not durably hold yet is imported again,
// even when the hub holds it.
bool NeedsCloudImport(const LocalDicomIndexRecord& existing, const std::optional<std::string>& sourceKind) {
    return !Text::IsBlank(sourceKind) && Text::EqualsIgnoreCase(Text::Trim(*sourceKind), LocalDicomSourceKinds::CStore) &&
           !LocalDicomRepositoryService::IsCloudOriginalDurable(&existing);
}

std::string HashPair(const std::optional<std::string>& hash) {
    const std::string h = T::OrPlaceholder(hash, "(unknown)");
    return " existingHash=" + h + " incomingHash=" + h;
}

// A duplicate of the retained bytes writes nothing, but one sent after a quarantined copy
// with other bytes is now the last copy sent: its time is recorded (without a flush, as a
// refresh is), so that storage commitment, which fails an instance whose latest copy was
// quarantined, commits it again.
void RecordResendAfterConflict(const LocalDicomIndexRecord& existing) {
    try {
        auto index = LocalDicomIndexStore::Instance();
        const auto conflict = index->TryGetLatestConflictUtcSharedAsync(existing.SopInstanceUid);
        if (!conflict || *conflict < existing.LastSeenUtc) {
            return;
        }
        LocalDicomIndexRecord seen = existing;
        seen.LastSeenUtc = T::UtcNowRoundTrip();
        index->RefreshInstanceAsync(seen);
    } catch (const std::exception& ex) {
        Log("Failed to record a re-send of a retained DICOM instance after a quarantined copy.", &ex);
    }
}

LocalDicomRepositoryReceivePreflightResult ContinueResult(const LocalDicomIndexRecord* record, const char* outcome) {
    LocalDicomRepositoryReceivePreflightResult r;
    r.ContinueProcessing = true;
    r.Outcome = outcome;
    if (record) {
        r.SopInstanceUid = record->SopInstanceUid;
        r.IncomingContentHash = record->ContentSha256;
    }
    return r;
}

// Who the registration is for; the rest of a record comes from the instance alone.
void ApplySource(LocalDicomIndexRecord& r, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
                 const std::optional<std::string>& sourceKind) {
    r.SourceKind = Text::IsBlank(sourceKind) ? std::string(LocalDicomRepositoryService::DefaultSourceKind)
                                             : Text::Trim(*sourceKind);
    r.SourceWorkingName = sourceWorkingName;
    r.AppImageId = appImageId.IsEmpty() ? std::nullopt : std::optional<std::string>(appImageId.ToString());
}

// The retained copy the index holds for an instance as this data set in the other length
// encoding (see LocalDicomRetainedCopy): the same instance, so one content.
struct HeldContent {
    std::string Sha256;
    int64_t SizeBytes = 0;
    // Set when the row's file is missing: the encoding in which this data set is the row's
    // bytes, to be written again. Otherwise the retained file stays as it is.
    std::optional<LocalDicomRetainedCopy::Lengths> Restore;
};

// The row's missing file, when this data set in one of the two length encodings is its bytes.
std::optional<HeldContent> MissingInAnotherEncoding(LocalDicomRetainedCopy& copy, const LocalDicomIndexRecord& row) {
    using Lengths = LocalDicomRetainedCopy::Lengths;
    for (const Lengths lengths : {Lengths::Explicit, Lengths::Undefined}) {
        const auto form = copy.Serialize(nullptr, LocalDicomRetainedCopy::Flush::Complete, lengths);
        if (Text::EqualsIgnoreCase(form.ContentSha256, row.ContentSha256) && form.SizeBytes == row.FileSizeBytes) {
            return HeldContent{form.ContentSha256, form.SizeBytes, lengths};
        }
    }
    return std::nullopt;
}

// The retained copy the index holds for the instance when it is this data set in the other
// length encoding, kept or to be written again. Nothing when the index holds no copy, holds
// one with `hash` (the same bytes, judged as ever), or one that is not this data set.
std::optional<HeldContent> HeldInAnotherEncoding(LocalDicomRetainedCopy& copy, const std::string& sop,
                                                 const std::string* hash) {
    try {
        const auto row = LocalDicomIndexStore::Instance()->TryGetInstanceSharedAsync(sop);
        if (!row || Text::IsBlank(row->ContentSha256) || (hash && Text::EqualsIgnoreCase(*hash, row->ContentSha256)) ||
            !Text::EqualsIgnoreCase(row->RetentionState, LocalDicomRetentionStates::Retained)) {
            return std::nullopt;
        }
        if (!LocalDicomRetainedRecordClassifier::IsLocallyPresent(&*row)) {
            // Lost: the next arrival of the instance, in either encoding, brings it back.
            return MissingInAnotherEncoding(copy, *row);
        }
        // Only the file the row's own content address names: that is the one its hash vouches for.
        const fs::path expected = Folders().DicomInstances /
                                  LocalDicomRepositoryService::InstanceBucketRelativePath(row->ContentSha256) /
                                  (sop + ".dcm");
        int64_t size = 0;
        if (fs::path(row->FilePath) != expected || !copy.SerializesTo(expected, size) || size != row->FileSizeBytes) {
            return std::nullopt;
        }
        return HeldContent{Text::ToUpper(row->ContentSha256), size, std::nullopt};
    } catch (const std::exception&) {
        return std::nullopt; // judged on its own bytes, as before
    }
}

} // namespace

// ============================================================== instance

std::shared_ptr<LocalDicomRepositoryService> LocalDicomRepositoryService::Instance() {
    return gInstance.GetOrCreate([] { return std::make_shared<LocalDicomRepositoryService>(); });
}

void LocalDicomRepositoryService::ResetInstance() { gInstance.Set(std::make_shared<LocalDicomRepositoryService>()); }

void LocalDicomRepositoryService::SetPendingCommitmentReports(
    std::shared_ptr<LocalDicomPendingCommitmentReports> reports) {
    gReports.Set(std::move(reports));
}

void LocalDicomRepositoryService::SetFaultPointForTesting(FaultPoint hook) {
    std::lock_guard lock(gFaultPointLock);
    gFaultPoint = std::move(hook);
}

// ============================================================== layout

fs::path LocalDicomRepositoryService::InstanceBucketRelativePath(const std::optional<std::string>& contentSha256) {
    const std::string k =
        Text::IsBlank(contentSha256) ? std::string("0000") : Text::ToUpper(Text::Trim(*contentSha256));
    const std::string b1 = k.size() >= 2 ? k.substr(0, 2) : std::string("00");
    const std::string b2 = k.size() >= 4 ? k.substr(2, 2) : std::string("00");
    return fs::path(b1) / b2;
}

fs::path LocalDicomRepositoryService::StagingFolderPath() { return Folders().DicomInstances / ".staging"; }

fs::path LocalDicomRepositoryService::ReceiveFolderPath() { return Folders().DicomTemp / "c-store-receive"; }

std::optional<LocalDicomIndexRecord> LocalDicomRepositoryService::FindInstance(const std::string& sopInstanceUid) {
    return LocalDicomIndexStore::Instance()->TryGetInstanceSharedAsync(sopInstanceUid);
}

// ============================================================== record

LocalDicomRepositoryService::BuiltRecord LocalDicomRepositoryService::BuildRecordAsync(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
    const std::optional<std::string>& sourceKind, const fs::path* stageTo) {
    LocalDicomRetainedCopy copy(cachedDicomFile);
    return BuildRecordAsync(copy, sourceWorkingName, appImageId, sourceKind, stageTo);
}

LocalDicomRepositoryService::BuiltRecord LocalDicomRepositoryService::BuildRecordAsync(
    LocalDicomRetainedCopy& copy, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
    const std::optional<std::string>& sourceKind, const fs::path* stageTo, const std::pair<std::string, int64_t>* known) {
    const auto sop = copy.GetString(0x0008, 0x0018);
    const auto study = copy.GetString(0x0020, 0x000D);
    const auto series = copy.GetString(0x0020, 0x000E);
    if (Text::IsBlank(sop) || Text::IsBlank(study) || Text::IsBlank(series)) {
        Log("Skipping retained registration because the cached DICOM is missing required identity tags.");
        return {std::nullopt, LocalDicomRegistrationFailures::MissingRecord, nullptr};
    }
    // The UID becomes the retained file's name; only the UID grammar is safe there.
    if (!T::IsValidUid(*sop)) {
        Log("Skipping retained registration because the cached DICOM SOP Instance UID is not a valid UID.");
        return {std::nullopt, LocalDicomRegistrationFailures::InvalidSopInstanceUid, nullptr};
    }
    // Held already in the other length encoding: that copy is the content, nothing is staged,
    // unless its file is lost: then this data set is staged in that copy's encoding.
    const auto held = HeldInAnotherEncoding(copy, *sop, known ? &known->first : nullptr);
    std::pair<std::string, int64_t> heldKnown;
    std::optional<LocalDicomRetainedCopy::Lengths> restore;
    if (held) {
        heldKnown = {held->Sha256, held->SizeBytes};
        known = &heldKnown;
        restore = held->Restore;
    }
    // A registration completes the flush itself, and only if it files the copy.
    LocalDicomRetainedCopy::Serialized serialized;
    if (restore && stageTo) {
        serialized = copy.Serialize(stageTo, LocalDicomRetainedCopy::Flush::Started, *restore);
    } else if (known) {
        serialized = LocalDicomRetainedCopy::Serialized{known->first, known->second, nullptr};
    } else {
        serialized = copy.Serialize(stageTo, LocalDicomRetainedCopy::Flush::Started);
    }
    const std::string now = T::UtcNowRoundTrip();
    LocalDicomIndexRecord r;
    r.SopInstanceUid = *sop;
    r.StudyInstanceUid = *study;
    r.SeriesInstanceUid = *series;
    r.SopClassUid = copy.GetString(0x0008, 0x0016);
    r.TransferSyntaxUid = copy.TransferSyntaxUid();
    LocalDicomIndexKeys::Read(copy.Dataset(), r);
    r.SeriesNumber = copy.GetNullableInt(0x0020, 0x0011);
    r.InstanceNumber = copy.GetNullableInt(0x0020, 0x0013);
    r.ReceivedUtc = now;
    r.LastSeenUtc = now;
    r.FileSizeBytes = serialized.SizeBytes;
    r.ContentSha256 = serialized.ContentSha256;
    ApplySource(r, sourceWorkingName, appImageId, sourceKind);
    r.CloudOriginalState = LocalDicomCloudOriginalStates::Unknown;
    r.RetentionState = LocalDicomRetentionStates::Retained;
    return {std::move(r), std::string(), serialized.Pending};
}

LocalDicomRepositoryService::BuiltRecord LocalDicomRepositoryService::BuildRecordOfFile(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
    const std::optional<std::string>& sourceKind, const fs::path& stageTo) {
    LocalDicomRetainedCopy copy(cachedDicomFile);
    // The retained copy is never written once filed, so a second name of its inode holds
    // its bytes: the row's hash and size stand, and writing the retained form again only
    // to learn them would cost a full copy of the instance.
    const auto sop = copy.GetString(0x0008, 0x0018);
    if (!Text::IsBlank(sop) && T::IsValidUid(*sop)) {
        const auto row = LocalDicomIndexStore::Instance()->TryGetInstanceSharedAsync(*sop);
        struct stat given {}, retained {};
        if (row && !Text::IsBlank(row->ContentSha256) && !row->FilePath.empty() && row->FileSizeBytes > 0 &&
            ::stat(cachedDicomFile.c_str(), &given) == 0 && ::stat(row->FilePath.c_str(), &retained) == 0 &&
            given.st_dev == retained.st_dev && given.st_ino == retained.st_ino &&
            given.st_size == row->FileSizeBytes) {
            const std::pair<std::string, int64_t> known{Text::ToUpper(row->ContentSha256), row->FileSizeBytes};
            return BuildRecordAsync(copy, sourceWorkingName, appImageId, sourceKind, nullptr, &known);
        }
    }
    return BuildRecordAsync(copy, sourceWorkingName, appImageId, sourceKind, &stageTo);
}

void LocalDicomRepositoryService::MakeReadOnly(const fs::path& file) {
    const int fd = Files().Open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw fs::filesystem_error("cannot open", file, LastError());
    }
    const int rc = Files().Chmod(fd, Platform::Storage::FileModes::kSealedFile);
    const std::error_code ec = rc == 0 ? std::error_code() : LastError();
    Files().Close(fd);
    if (ec) {
        throw fs::filesystem_error("cannot protect", file, ec);
    }
}

LocalDicomRepositoryService::BuiltRecord LocalDicomRepositoryService::StageIncoming(
    LocalDicomIncomingInstance& incoming, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
    const std::optional<std::string>& sourceKind, const fs::path& stageTo, fs::path& stagedAt, bool& durablyNamed) {
    stagedAt = stageTo;
    durablyNamed = false;
    if (incoming.mReceivedSha256.empty()) {
        return BuildRecordAsync(incoming.Copy(), sourceWorkingName, appImageId, sourceKind, &stageTo);
    }
    // When the received file holds exactly the retained form (the usual case), it is
    // staged as it is and its hash, taken as it arrived, is the content hash: the retained
    // form is compared with it, not hashed again.
    int64_t size = 0;
    if (incoming.Copy().SerializesTo(incoming.mReceivedFile, size)) {
        const std::pair<std::string, int64_t> known{Text::ToUpper(incoming.mReceivedSha256), size};
        BuiltRecord built =
            BuildRecordAsync(incoming.Copy(), sourceWorkingName, appImageId, sourceKind, &stageTo, &known);
        if (!built.Record || !Text::EqualsIgnoreCase(built.Record->ContentSha256, known.first)) {
            // Refused, or held already in the other length encoding: nothing to stage (or that
            // encoding's form, staged above, when the held file is lost).
            return built;
        }
        if (!incoming.mReservedStaging.empty() && !incoming.mReservedTaken) {
            // Made read-only when it is sealed, so that the seal can still be written.
            incoming.mReservedTaken = true;
            stagedAt = incoming.mReservedStaging;
            durablyNamed = true;
        } else {
            // Shared with the working copy from here on: nobody may write into it in place.
            MakeReadOnly(incoming.mReceivedFile);
            LinkOrThrow(incoming.mReceivedFile, stageTo);
            built.Pending = std::make_shared<LocalDicomPendingFlush>(incoming.mReceivedDescriptor,
                                                                                   stageTo, false);
        }
        return built;
    }
    // The sender encoded the data set otherwise than either way we write it (lengths mixed,
    // padding, a deflated stream): the retained form is written.
    return BuildRecordAsync(incoming.Copy(), sourceWorkingName, appImageId, sourceKind, &stageTo);
}

std::vector<fs::path> LocalDicomRepositoryService::ReserveStagingFiles(size_t n, const fs::path& firstNamedIn) {
    const auto staging = StagingFolderPath();
    EnsureDurableFolder(staging);
    std::vector<fs::path> reserved;
    std::vector<fs::path> first;
    try {
        for (size_t i = 0; i < n; ++i) {
            const std::string name = Guid::NewGuid().ToStringN() + ".partial";
            const fs::path file = staging / name;
            const fs::path created = firstNamedIn.empty() ? file : firstNamedIn / name;
            const int fd = Files().Open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                throw std::system_error(errno, std::generic_category(), "cannot create " + created.string());
            }
            Files().Close(fd);
            if (created != file) {
                first.push_back(created);
                if (Files().Link(created.c_str(), file.c_str()) != 0) {
                    throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
                }
            }
            reserved.push_back(file);
        }
        FsyncPath(staging);
    } catch (...) {
        for (const auto& f : reserved) {
            LocalDicomIntakeFiles::Remove(f);
        }
        for (const auto& f : first) {
            LocalDicomIntakeFiles::Remove(f);
        }
        throw;
    }
    return reserved;
}

LocalDicomRepositoryService::SealAhead::SealAhead(const std::function<void(std::function<void()>)>& post,
                                                  fs::path file, std::string sha256, std::string source)
    : mFile(std::move(file)), mSha256(std::move(sha256)), mSource(std::move(source)),
      mState(std::make_shared<State>()) {
    post([state = mState, file = mFile, sha256 = mSha256, source = mSource] {
        bool sealed = false;
        std::exception_ptr error;
        try {
            sealed = SealStagedIntake(file, sha256, source);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard hold(state->Lock);
        state->Sealed = sealed;
        state->Error = error;
        state->Finished = true;
        state->Done.notify_all();
    });
}

void LocalDicomRepositoryService::SealAhead::Wait() {
    std::unique_lock hold(mState->Lock);
    mState->Done.wait(hold, [&] { return mState->Finished; });
}

void LocalDicomRepositoryService::SealAhead::Undo() {
    if (mTaken || mSettled) {
        return;
    }
    Wait();
    mSettled = true;
    UnsealStagedIntake(mFile);
}

std::optional<bool> LocalDicomRepositoryService::SealAhead::Take(const fs::path& file, const std::string& sha256,
                                                                 const std::string& source) {
    Wait();
    if (mSettled || mTaken || file != mFile || !Text::EqualsIgnoreCase(sha256, mSha256) || source != mSource) {
        Undo();
        return std::nullopt;
    }
    mTaken = true;
    if (mState->Error) {
        std::rethrow_exception(mState->Error);
    }
    return mState->Sealed;
}

// ============================================================== quarantine

std::string LocalDicomRepositoryService::QuarantineConflictAsync(const fs::path& cachedDicomFile,
                                                                 const LocalDicomIndexRecord& record) {
    const auto folder = Folders().DicomQuarantine;
    EnsureDurableFolder(folder);
    const std::string tail =
        Text::IsBlank(record.ContentSha256) ? Guid::NewGuid().ToStringN() : record.ContentSha256.substr(0, 12);
    // The same refused bytes, offered again (a sender or a pull rule that retries), keep
    // the one copy the first offer left.
    if (!Text::IsBlank(record.ContentSha256)) {
        if (const auto kept = FindQuarantinedCopy(cachedDicomFile, folder, "_" + tail)) {
            return kept->string();
        }
    }
    return CopyUnique(cachedDicomFile, folder, T::UtcStamp() + "_" + tail + ".dcm").string();
}

std::string LocalDicomRepositoryService::QuarantineInvalidFileAsync(const fs::path& cachedDicomFile,
                                                                    const std::string& reason) {
    const auto folder = Folders().DicomQuarantine;
    EnsureDurableFolder(folder);
    if (reason == LocalDicomRegistrationFailures::InvalidSopInstanceUid) {
        const auto copy = CopyUnique(cachedDicomFile, folder,
                                     T::UtcStamp() + "_" + reason + "_" + Guid::NewGuid().ToStringN() + ".dcm");
        Log("Quarantined cached DICOM because its SOP Instance UID is not a valid UID.");
        return copy.string();
    }
    const auto copy = CopyUnique(cachedDicomFile, folder,
                                 T::UtcStamp() + "_" + reason + "_" + cachedDicomFile.filename().string());
    Log("Quarantined cached DICOM because retained identity metadata was incomplete.");
    return copy.string();
}

// ============================================================== registration

bool LocalDicomRepositoryService::TryRegisterCachedDicomAsync(const fs::path& cachedDicomFile,
                                                              const std::optional<std::string>& sourceWorkingName,
                                                              const Guid& appImageId) {
    return TryRegisterCachedDicomAsync(cachedDicomFile, sourceWorkingName, appImageId, std::string(DefaultSourceKind));
}

bool LocalDicomRepositoryService::TryRegisterCachedDicomAsync(const fs::path& cachedDicomFile,
                                                              const std::optional<std::string>& sourceWorkingName,
                                                              const Guid& appImageId,
                                                              const std::optional<std::string>& sourceKind) {
    return TryRegisterCachedDicomDetailedAsync(cachedDicomFile, sourceWorkingName, appImageId, sourceKind).Succeeded;
}

LocalDicomRepositoryRegistrationResult LocalDicomRepositoryService::TryRegisterCachedDicomDetailedAsync(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
    const std::optional<std::string>& sourceKind) {
    return Register(cachedDicomFile, sourceWorkingName, appImageId, sourceKind, nullptr);
}

LocalDicomRepositoryRegistrationResult LocalDicomRepositoryService::TryRegisterCachedDicomDetailedAsync(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
    const std::optional<std::string>& sourceKind, LocalDicomIncomingInstance& incoming) {
    return Register(cachedDicomFile, sourceWorkingName, appImageId, sourceKind, &incoming);
}

LocalDicomRepositoryRegistrationResult LocalDicomRepositoryService::TryRegisterCachedDicomDetailedAsync(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
    const std::optional<std::string>& sourceKind, LocalDicomIncomingInstance& incoming, SealedRegistration& afterSeal) {
    afterSeal = SealedRegistration{};
    return Register(cachedDicomFile, sourceWorkingName, appImageId, sourceKind, &incoming, nullptr, &afterSeal);
}

LocalDicomRepositoryRegistrationResult LocalDicomRepositoryService::CompleteSealedRegistrationAsync(
    SealedRegistration& sealed) {
    LocalDicomRepositoryRegistrationResult result;
    if (sealed.Empty()) {
        result.FailureDetail = LocalDicomRegistrationFailures::MissingCachedFile;
        return result;
    }
    // From here the sealed file is never removed on a failure: the sender was told the
    // instance is kept, and the file is what keeps it.
    const fs::path staged = std::exchange(sealed.StagedFile, fs::path());
    const auto& record = sealed.Record;
    result.IncomingContentHash = record.ContentSha256;
    try {
        auto index = LocalDicomIndexStore::Instance();
        // Made on the pool while the instance arrived, usually; not flushed, like the
        // filing: the start-up repair makes both durably when a crash loses them.
        LocalDicomIntakeFiles::CreateFolders(sealed.Destination.parent_path());
        Fault("answered");
        const auto upsert = index->UpsertInstanceGroupedAsync(record, fs::path(), false);
        if (upsert != LocalDicomIndexUpsertResult::Conflict) {
            Fault("indexed");
            // Filed by a second name: the staged one stays the record until settled.
            const std::error_code ec = LinkUnlessPresent(staged, sealed.Destination);
            if (ec) {
                throw fs::filesystem_error("cannot file the retained copy", staged, sealed.Destination, ec);
            }
            result.Succeeded = true;
            result.UnsettledStagedFile = staged;
            result.RetainedFile = sealed.Destination;
            return result;
        }
        // Other bytes under this instance were registered since the preflight: those stay.
        const auto now = index->TryGetInstanceAsync(record.SopInstanceUid);
        const std::optional<std::string> existingHash =
            now ? std::optional<std::string>(now->ContentSha256) : std::nullopt;
        const fs::path quarantineFrom = fs::exists(sealed.CachedFile) ? sealed.CachedFile : staged;
        result.QuarantinePath = QuarantineConflictAsync(quarantineFrom, record);
        index->RecordConflictAsync(record, existingHash, result.QuarantinePath);
        Log(ConflictMessage(record.SopInstanceUid, existingHash, record.ContentSha256, result.QuarantinePath));
        // Its bytes are kept in the quarantine; the sealed name must not come back after a
        // power cut beside the registered copy.
        UnsealStagedIntake(staged);
        LocalDicomIntakeFiles::Remove(staged);
        result.FailureDetail = LocalDicomRegistrationFailures::RetainedConflictQuarantined;
        result.ExistingContentHash = existingHash;
        return result;
    } catch (const std::exception& ex) {
        Log("Failed to register a sealed DICOM intake; its staged file stays for the start-up repair: " +
                staged.string(),
            &ex);
        result.FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
        result.StorageUnavailable = IsStorageError(ex);
    } catch (...) {
        Log("Failed to register a sealed DICOM intake; its staged file stays for the start-up repair: " +
            staged.string());
        result.FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
    }
    return result;
}

LocalDicomRepositoryRegistrationResult LocalDicomRepositoryService::TryRegisterCachedDicomGroupedAsync(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
    const std::optional<std::string>& sourceKind, LocalDicomIncomingInstance& incoming,
    LocalDicomRegistrationGroup& group) {
    return Register(cachedDicomFile, sourceWorkingName, appImageId, sourceKind, &incoming, &group);
}

LocalDicomRepositoryRegistrationResult LocalDicomRepositoryService::Register(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName, const Guid& appImageId,
    const std::optional<std::string>& sourceKind, LocalDicomIncomingInstance* incoming,
    LocalDicomRegistrationGroup* group, SealedRegistration* afterSeal) {
    LocalDicomRepositoryRegistrationResult result;
    if (cachedDicomFile.empty()) {
        result.FailureDetail = LocalDicomRegistrationFailures::MissingCachedFile;
        return result;
    }
    try {
        auto index = LocalDicomIndexStore::Instance();
        index->InitializeAsync();
        RepairInterruptedRegistrationsAsync();

        const auto staging = StagingFolderPath();
        EnsureDurableFolder(staging);
        const bool prestaged = incoming && incoming->mRecord && !incoming->mStaged.empty();
        bool durablyNamed = prestaged && incoming->mStagedDurablyNamed;
        StagedFile staged(prestaged ? std::exchange(incoming->mStaged, fs::path())
                                    : staging / (Guid::NewGuid().ToStringN() + ".partial"));
        // A seal made ahead on the staged file and not taken below is undone (durably) before
        // the staged file is removed: an undo that finds the name gone cannot reach the file,
        // and the removal alone, not flushed, may not survive a power cut.
        struct UndoSealAhead {
            SealAhead* Ahead;
            ~UndoSealAhead() {
                if (Ahead) {
                    Ahead->Undo();
                }
            }
        } undoSealAhead{incoming ? incoming->mSealAhead : nullptr};
        BuiltRecord built;
        if (prestaged) {
            built.Record = incoming->mRecord;
            built.Pending = std::exchange(incoming->mStagedPending, nullptr);
            ApplySource(*built.Record, sourceWorkingName, appImageId, sourceKind);
        } else if (incoming) {
            fs::path stagedAt;
            built = StageIncoming(*incoming, sourceWorkingName, appImageId, sourceKind, staged.Path(), stagedAt,
                                  durablyNamed);
            staged.Reset(stagedAt);
        } else {
            built = BuildRecordOfFile(cachedDicomFile, sourceWorkingName, appImageId, sourceKind, staged.Path());
        }
        if (!built.Record) {
            result.FailureDetail = built.FailureDetail;
            result.QuarantinePath = QuarantineInvalidFileAsync(cachedDicomFile, built.FailureDetail);
            return result;
        }
        auto& record = *built.Record;
        Fault("staged");

        const auto existing = index->TryGetInstanceSharedAsync(record.SopInstanceUid);
        std::optional<std::string> existingHash;
        if (existing) {
            existingHash = existing->ContentSha256;
        }

        bool conflict =
            existing && !Text::IsBlank(existingHash) && !Text::EqualsIgnoreCase(*existingHash, record.ContentSha256);
        fs::path destination;
        fs::path bucket;
        bool copy = false;
        if (!conflict) {
            bucket = Folders().DicomInstances / InstanceBucketRelativePath(record.ContentSha256);
            destination = bucket / (record.SopInstanceUid + ".dcm");
            if (!fs::exists(destination)) {
                copy = true;
            } else {
                if (Text::IsBlank(existingHash)) {
                    existingHash = Platform::Security::Sha256::HashFileHex(destination);
                }
                conflict = !Text::EqualsIgnoreCase(*existingHash, record.ContentSha256);
            }
        }

        if (!conflict) {
            const bool present = LocalDicomRetainedRecordClassifier::IsLocallyPresent(existing ? &*existing : nullptr);
            if (existing && !present && !Text::IsBlank(existing->FilePath)) {
                Log(StalePathMessage(record.SopInstanceUid, existing->FilePath, destination.string(),
                                     record.ContentSha256));
            }
            record.FilePath = (!copy && present) ? existing->FilePath : destination.string();
            // The row goes first: a crash before the file is filed leaves a row whose file
            // is missing, which the start-up repair (from the staged copy) and the next
            // arrival of the instance both mend; the other order could leave a file that
            // no row points at.
            //
            // What the caller is told is durable when this returns: the retained bytes
            // (flushed here), their name in the staging folder (made durable ahead when
            // the listener reserved the file, else flushed by the group commit before the
            // row, once for every registration in the group) and the row (one WAL flush
            // per group). Filing into the bucket is then a rename that is not flushed: a
            // crash that loses it leaves the staged copy beside a row that points at the
            // missing file, the state the start-up repair files. Flushing the bucket
            // instead would cost a disk flush per instance, as consecutive instances
            // rarely share a bucket.
            //
            // A received instance in a staging file named durably ahead is sealed instead
            // (SettleStagedIntakes): its one file flush is all the sender waits for.
            if (group && copy && !durablyNamed) {
                // Flushed, indexed and filed with the rest of its group, which makes its
                // bucket too, off the caller's thread, before the one flush before the rows.
                group->mEntries.push_back({record, staged.Path(), destination});
                group->mSopInstanceUids.insert(record.SopInstanceUid);
                staged.Release();
                result.Pending = true;
                return result;
            }
            bool sealed = false;
            if (copy && durablyNamed && incoming) {
                const std::string source = record.SourceWorkingName.value_or(std::string());
                const auto ahead = incoming->mSealAhead
                                       ? incoming->mSealAhead->Take(staged.Path(), record.ContentSha256, source)
                                       : std::nullopt;
                sealed = ahead ? *ahead : SealStagedIntake(staged.Path(), record.ContentSha256, source);
            } else if (copy) {
                if (built.Pending) {
                    built.Pending->Finish();
                } else {
                    LocalDicomRetainedCopy::FinishFlush(staged.Path());
                }
            }
            if (sealed && afterSeal) {
                // Durable now; the caller answers and then completes it.
                afterSeal->Record = record;
                afterSeal->StagedFile = staged.Path();
                afterSeal->Destination = destination;
                afterSeal->CachedFile = cachedDicomFile;
                staged.Release();
                result.Succeeded = true;
                result.IncomingContentHash = record.ContentSha256;
                return result;
            }
            if (copy) {
                // Made once the copy is flushed (the listener has it made on the pool
                // meanwhile) and before the row: a failure still leaves nothing behind.
                // Not flushed, like the filing below: a bucket whose creation a crash
                // loses takes the filing with it, and the start-up repair makes both
                // durably.
                LocalDicomIntakeFiles::CreateFolders(bucket);
            }
            // A row that already names this file with these bytes only gets its times and
            // names refreshed: nothing the sender is told depends on that being flushed.
            const bool refreshOnly = !copy && present && Text::EqualsIgnoreCase(existing->ContentSha256,
                                                                              record.ContentSha256);
            const auto upsert = refreshOnly ? index->RefreshInstanceAsync(record)
                                            : index->UpsertInstanceGroupedAsync(
                                                  record, copy && !durablyNamed ? staging : fs::path(), !sealed);
            if (upsert != LocalDicomIndexUpsertResult::Conflict) {
                if (sealed) {
                    Fault("indexed");
                    // Filed by a second name: the staged one stays the record until settled.
                    const std::error_code ec = LinkUnlessPresent(staged.Path(), destination);
                    const fs::path kept = staged.Path();
                    staged.Release();
                    if (ec) {
                        // The row is committed and the staged copy sealed: the start-up
                        // repair files it.
                        throw fs::filesystem_error("cannot file the retained copy", kept, destination, ec);
                    }
                    result.UnsettledStagedFile = kept;
                    result.RetainedFile = destination;
                } else if (copy) {
                    Fault("indexed");
                    const std::error_code ec = RenameTo(staged.Path(), destination);
                    if (ec) {
                        // The row is committed and names the destination: the staged copy is
                        // now its only retained form, and the start-up repair files it.
                        const fs::path kept = staged.Path();
                        staged.Release();
                        throw fs::filesystem_error("cannot file the retained copy", kept, destination, ec);
                    }
                    staged.Release();
                }
                if (result.RetainedFile.empty()) {
                    result.RetainedFile = record.FilePath;
                }
                result.Succeeded = true;
                return result;
            }
            const auto now = index->TryGetInstanceAsync(record.SopInstanceUid);
            if (now) {
                existingHash = now->ContentSha256;
            }
        }

        result.QuarantinePath = QuarantineConflictAsync(cachedDicomFile, record);
        index->RecordConflictAsync(record, existingHash, result.QuarantinePath);
        Log(ConflictMessage(record.SopInstanceUid, existingHash, record.ContentSha256, result.QuarantinePath));
        result.FailureDetail = LocalDicomRegistrationFailures::RetainedConflictQuarantined;
        result.ExistingContentHash = existingHash;
        result.IncomingContentHash = record.ContentSha256;
        return result;
    } catch (const std::exception& ex) {
        Log("Failed to register cached DICOM into the retained repository.", &ex);
        LocalDicomRepositoryRegistrationResult failed;
        failed.FailureDetail = "registration-exception";
        failed.StorageUnavailable = IsStorageError(ex);
        return failed;
    } catch (...) {
        Log("Failed to register cached DICOM into the retained repository.");
    }
    LocalDicomRepositoryRegistrationResult failed;
    failed.FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
    return failed;
}

std::vector<LocalDicomRepositoryService::GroupedRegistration> LocalDicomRepositoryService::CommitRegistrationGroupAsync(
    LocalDicomRegistrationGroup& group) {
    // Staged forms that are not filed go when this returns, whatever happened.
    LocalDicomRegistrationGroup taken;
    std::swap(taken.mEntries, group.mEntries);
    group.mSopInstanceUids.clear();
    auto& entries = taken.mEntries;
    std::vector<GroupedRegistration> out(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        out[i].SopInstanceUid = entries[i].Record.SopInstanceUid;
        out[i].Result.IncomingContentHash = entries[i].Record.ContentSha256;
    }
    if (entries.empty()) {
        return out;
    }
    auto index = LocalDicomIndexStore::Instance();
    // The entries whose bucket could be made; one that could not fails alone, and its staged
    // form goes with the group.
    std::vector<size_t> filed;
    filed.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        try {
            LocalDicomIntakeFiles::CreateFolders(entries[i].Destination.parent_path());
            filed.push_back(i);
        } catch (const std::exception& ex) {
            Log("Failed to register cached DICOM into the retained repository.", &ex);
            out[i].Result.FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
            out[i].Result.StorageUnavailable = IsStorageError(ex);
        }
    }
    if (filed.empty()) {
        return out;
    }
    std::vector<LocalDicomIndexUpsertResult> upserts;
    try {
        // The bytes, their staged names and the buckets they go to are on disk before any
        // row names them: one flush for the whole group.
        FlushFileSystemOf(StagingFolderPath());
        std::vector<const LocalDicomIndexRecord*> records;
        records.reserve(filed.size());
        for (const size_t i : filed) {
            records.push_back(&entries[i].Record);
        }
        upserts = index->UpsertInstancesAsync(records);
    } catch (const std::exception& ex) {
        Log("Failed to register a group of DICOM instances into the retained repository.", &ex);
        for (auto& r : out) {
            r.Result.FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
            r.Result.StorageUnavailable = IsStorageError(ex);
        }
        return out;
    }
    Fault("group-indexed");
    for (size_t k = 0; k < filed.size(); ++k) {
        auto& e = entries[filed[k]];
        auto& r = out[filed[k]].Result;
        if (upserts[k] == LocalDicomIndexUpsertResult::Conflict) {
            // Another copy with other bytes was registered meanwhile: that one stays.
            try {
                const auto now = index->TryGetInstanceAsync(e.Record.SopInstanceUid);
                const std::optional<std::string> existingHash =
                    now ? std::optional<std::string>(now->ContentSha256) : std::nullopt;
                r.QuarantinePath = QuarantineConflictAsync(e.Staged, e.Record);
                index->RecordConflictAsync(e.Record, existingHash, r.QuarantinePath);
                Log(ConflictMessage(e.Record.SopInstanceUid, existingHash, e.Record.ContentSha256, r.QuarantinePath));
                r.FailureDetail = LocalDicomRegistrationFailures::RetainedConflictQuarantined;
                r.ExistingContentHash = existingHash;
            } catch (const std::exception& ex) {
                Log("Failed to quarantine a conflicting retained DICOM copy.", &ex);
                r.FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
                r.StorageUnavailable = IsStorageError(ex);
            }
            continue;
        }
        const std::error_code ec = RenameTo(e.Staged, e.Destination);
        if (ec) {
            // The row is committed and names the destination: the staged copy is now its
            // only retained form, and the start-up repair files it.
            const fs::filesystem_error error("cannot file the retained copy", e.Staged, e.Destination, ec);
            Log("Failed to register cached DICOM into the retained repository.", &error);
            r.FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
            r.StorageUnavailable = IsStorageError(error);
            e.Staged.clear();
            continue;
        }
        e.Staged.clear();
        r.Succeeded = true;
        r.RetainedFile = e.Destination;
    }
    return out;
}

void LocalDicomRepositoryService::MakeGroupedRegistrationsDurableAsync() {
    // The rows in the index's log and the names in the buckets.
    FlushFileSystemOf(StagingFolderPath());
}

// Beside the staging folder, not in it: the repair takes everything in that folder.
fs::path LocalDicomRepositoryService::StagingRepairMarkPath() { return Folders().DicomStore / "staging-repair.mark"; }

fs::path LocalDicomRepositoryService::StagingLiveReadFolderPath() { return Folders().DicomStore / "staging-reading"; }

LocalDicomRepositoryService::LiveStagedRead::LiveStagedRead(const fs::path& stagedFile) {
    Instance()->RepairInterruptedRegistrationsAsync();
    // Not flushed: it stands for a process that ends, and the page cache outlives that; a
    // power cut that takes it only has the file read once more by the repair. Without it
    // the file is still read: only an end in it goes uncounted.
    std::error_code ec;
    const fs::path folder = StagingLiveReadFolderPath();
    fs::create_directories(folder, ec);
    const fs::path mark = folder / stagedFile.filename();
    const int fd = Files().Open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        Files().Close(fd);
        mMark = mark;
    }
    Fault("reading");
}

LocalDicomRepositoryService::LiveStagedRead::~LiveStagedRead() {
    if (!mMark.empty()) {
        LocalDicomIntakeFiles::Remove(mMark);
    }
}

// A staged file whose handling by the repair ended the process twice in a row goes into the
// quarantine unread, under a name of its own; the support log says so without anything the
// file holds. False when it could not be moved: it then stays where it is, unread.
bool LocalDicomRepositoryService::QuarantineStagedFileThatEndedTheProcess(const fs::path& file, int ends) {
    const auto folder = Folders().DicomQuarantine;
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    fs::path target;
    std::error_code moved = std::make_error_code(std::errc::file_exists);
    try {
        EnsureDurableFolder(folder);
        const std::string stem = T::UtcStamp() + "_repair-ended-the-program_" + file.stem().string();
        for (int n = 1; n < 100 && moved == std::errc::file_exists; ++n) {
            target = folder / (n == 1 ? stem + ".dcm" : stem + " (" + std::to_string(n) + ").dcm");
            moved = Files().Rename(file.c_str(), target.c_str(), RENAME_NOREPLACE) == 0 ? std::error_code() : LastError();
        }
        if (!moved) {
            FsyncPath(folder);
            FsyncPath(file.parent_path());
        }
    } catch (const std::exception&) {
        moved = std::make_error_code(std::errc::io_error);
    }
    Log("stage=retained-registration outcome=" +
        std::string(moved ? "staged-file-left-unread" : "staged-file-quarantined") +
        " detail=its-handling-ended-the-program-" + std::to_string(ends) + "-times-in-a-row bytes=" +
        std::to_string(ec ? 0 : bytes) + " quarantineFile=" + (moved ? std::string("(none)") : target.string()));
    return !moved;
}

void LocalDicomRepositoryService::RepairInterruptedRegistrationsAsync() {
    std::call_once(mRepairOnce, [this] {
        std::error_code ec;
        // Receptions a crash interrupted were never answered Success: their senders still
        // hold them. What is left of them is partial or unacknowledged and goes.
        const auto receiving = ReceiveFolderPath();
        if (fs::is_directory(receiving, ec)) {
            std::vector<fs::path> partial;
            for (const auto& e : fs::directory_iterator(receiving, ec)) {
                partial.push_back(e.path());
            }
            for (const auto& p : partial) {
                fs::remove_all(p, ec);
                if (ec) {
                    Log("Failed to remove an interrupted DICOM reception: " + p.string() + " (" + ec.message() + ")");
                }
            }
        }
        // The staged files whose live read ended the last process: each has ended it once.
        // Their marks go once the repair has handled them (its own mark counts from there).
        const fs::path liveReads = StagingLiveReadFolderPath();
        std::set<std::string> endedLive;
        for (const auto& e : fs::directory_iterator(liveReads, ec)) {
            endedLive.insert(e.path().filename().string());
        }
        const auto dropLiveMarks = [&] {
            for (const auto& name : endedLive) {
                LocalDicomIntakeFiles::Remove(liveReads / name);
            }
        };
        const auto staging = StagingFolderPath();
        if (!fs::is_directory(staging, ec)) {
            dropLiveMarks();
            return;
        }
        auto index = LocalDicomIndexStore::Instance();
        index->InitializeAsync();
        // In the order their bytes were completed (each just before its seal), so that of two
        // sealed copies of one instance with other bytes the one sealed first is indexed
        // and the other quarantined, whatever the folder's order.
        std::vector<std::pair<fs::file_time_type, fs::path>> found;
        for (const auto& e : fs::directory_iterator(staging, ec)) {
            std::error_code timeError;
            found.emplace_back(e.last_write_time(timeError), e.path());
        }
        std::sort(found.begin(), found.end());
        std::vector<fs::path> leftovers;
        for (auto& f : found) {
            leftovers.push_back(std::move(f.second));
        }
        std::vector<StagedIntake> settle;
        const fs::path markFile = StagingRepairMarkPath();
        LocalDicomStagedRepairMark mark(markFile);
        const auto ended = mark.Found();
        // A file that could not be moved into the quarantine: unread, with its count kept.
        std::optional<LocalDicomStagedRepairMark::Ended> leftUnread;
        for (const auto& file : leftovers) {
            try {
                int before = 0;
                if (ended && file.filename() == ended->Name) {
                    before = ended->Ends;
                }
                if (endedLive.count(file.filename().string()) != 0) {
                    before = std::max(before, 1);
                }
                if (before >= LocalDicomStagedRepairMark::kEndsBeforeQuarantine) {
                    if (!QuarantineStagedFileThatEndedTheProcess(file, before)) {
                        leftUnread = LocalDicomStagedRepairMark::Ended{file.filename().string(), before};
                    }
                    continue;
                }
                const int ends = before + 1;
                try {
                    mark.Begin(file.filename().string(), ends);
                } catch (const std::exception& ex) {
                    // The file is still repaired: without its mark only a crash in it goes uncounted.
                    Log("Failed to mark a staged DICOM file before its repair.", &ex);
                }
                Fault("repairing");
                if (const auto seal = ReadIntakeSeal(file)) {
                    const std::string hash = Platform::Security::Sha256::HashFileHex(file);
                    if (Text::EqualsIgnoreCase(hash, seal->Sha256)) {
                        RecoverSealedIntake(file, hash, seal->Source, settle);
                        continue;
                    }
                }
                // A staged copy whose bytes match a row that points at a missing file is
                // the retained form of that row: the crash came after the row was
                // written. Anything else never reached the index, and its source is still
                // with the sender or the folder it came from.
                const std::string hash = Platform::Security::Sha256::HashFileHex(file);
                std::optional<std::string> sop;
                try {
                    sop = LocalDicomRetainedCopy(file).GetString(0x0008, 0x0018);
                } catch (...) {
                }
                if (sop && T::IsValidUid(*sop)) {
                    const auto row = index->TryGetInstanceAsync(*sop);
                    const auto expected =
                        Folders().DicomInstances / InstanceBucketRelativePath(hash) / (*sop + ".dcm");
                    if (row && Text::EqualsIgnoreCase(row->ContentSha256, hash) &&
                        fs::path(row->FilePath) == expected && !fs::exists(expected)) {
                        EnsureDurableFolder(expected.parent_path());
                        StagedFile staged(file);
                        FileStagedCopy(staged, expected);
                        Log("stage=retained-registration outcome=interrupted-registration-completed sopInstanceUid=" +
                            *sop + " contentHash=" + hash + " retainedFile=" + expected.string() +
                            " detail=staged-retained-copy-filed-after-restart");
                        continue;
                    }
                }
                RemoveOrThrow(file);
            } catch (const std::exception& ex) {
                Log("Failed to repair an interrupted retained DICOM registration.", &ex);
            }
        }
        mark.End();
        dropLiveMarks();
        if (leftUnread) {
            // Unread at the next start too, which tries the move again.
            try {
                LocalDicomStagedRepairMark::Leave(markFile, *leftUnread);
            } catch (const std::exception& ex) {
                Log("Failed to keep the mark of a staged DICOM file left unread.", &ex);
            }
        }
        try {
            SettleStagedIntakes(settle);
        } catch (const std::exception& ex) {
            Log("Failed to settle the staged DICOM intakes found at start-up.", &ex);
        }
    });
}

void LocalDicomRepositoryService::RecoverSealedIntake(const fs::path& file, const std::string& hash,
                                                      const std::string& source, std::vector<StagedIntake>& settle) {
    auto index = LocalDicomIndexStore::Instance();
    std::unique_ptr<LocalDicomRetainedCopy> read;
    try {
        read = std::make_unique<LocalDicomRetainedCopy>(file);
    } catch (const std::exception&) {
    }
    // The receiver seals a new instance's file while it still checks the data set, and
    // undoes the seal when the data set is refused: a crash in between leaves a seal on a
    // refused data set. The meta header is the receiver's own, written from the command,
    // so a data set naming another instance or class than the command was refused; so
    // was one that cannot be read or lacks these attributes.
    const auto sop = read ? read->GetString(0x0008, 0x0018) : std::nullopt;
    const auto study = read ? read->GetString(0x0020, 0x000D) : std::nullopt;
    const auto series = read ? read->GetString(0x0020, 0x000E) : std::nullopt;
    // The receiver refuses a Study Instance UID of more than one value.
    DcmElement* studyElement = nullptr;
    const bool singleStudy = read && read->Dataset().findAndGetElement(DCM_StudyInstanceUID, studyElement).good() &&
                             studyElement && studyElement->getVM() == 1;
    const auto sopClass = read ? read->GetString(0x0008, 0x0016) : std::nullopt;
    const auto commandSop = read ? read->GetMetaString(0x0002, 0x0003) : std::nullopt;
    const auto commandClass = read ? read->GetMetaString(0x0002, 0x0002) : std::nullopt;
    if (!sop || !T::IsValidUid(*sop) || Text::IsBlank(study) || !singleStudy || Text::IsBlank(series) ||
        (commandSop && Text::Trim(*commandSop) != Text::Trim(*sop)) ||
        (commandClass && Text::Trim(*commandClass) != Text::Trim(sopClass.value_or("")))) {
        RemoveOrThrow(file);
        return;
    }
    LocalDicomRetainedCopy& copy = *read;
    const auto expected = Folders().DicomInstances / InstanceBucketRelativePath(hash) / (*sop + ".dcm");
    auto row = index->TryGetInstanceAsync(*sop);
    if (row && !Text::IsBlank(row->ContentSha256) && !Text::EqualsIgnoreCase(row->ContentSha256, hash)) {
        // The index holds other bytes for this instance now; that copy stays retained, and
        // this one is kept as a conflict is, in the quarantine.
        LocalDicomIndexRecord conflicting;
        conflicting.SopInstanceUid = *sop;
        conflicting.StudyInstanceUid = Text::Trim(*study);
        conflicting.SeriesInstanceUid = Text::Trim(*series);
        conflicting.ContentSha256 = Text::ToUpper(hash);
        conflicting.SourceKind = LocalDicomSourceKinds::CStore;
        conflicting.SourceWorkingName = source;
        const std::string quarantined = QuarantineConflictAsync(file, conflicting);
        index->RecordConflictAsync(conflicting, row->ContentSha256, quarantined);
        Log("stage=retained-registration outcome=sealed-intake-superseded sopInstanceUid=" + *sop +
            " contentHash=" + hash + " retainedHash=" + row->ContentSha256 + " quarantineFile=" + quarantined);
        RemoveOrThrow(file);
        return;
    }
    std::string outcome = "sealed-intake-settled";
    if (row && row->FilePath != expected.string() && !fs::exists(fs::path(row->FilePath))) {
        // The row names a file that is gone: the sealed copy takes its place.
        row.reset();
    }
    if (!row) {
        // A power cut took the row: the sealed file holds everything it says.
        BuiltRecord built = BuildRecordAsync(copy, source, Guid::Empty(), std::string(LocalDicomSourceKinds::CStore),
                                             nullptr);
        if (!built.Record) {
            RemoveOrThrow(file);
            return;
        }
        // The sealed file's own bytes (as received, lengths and all) are what the row names,
        // not the form the record was built from: a later copy in the other encoding is
        // matched against both.
        struct stat sealed {};
        if (::stat(file.c_str(), &sealed) != 0) {
            throw fs::filesystem_error("cannot read the sealed file's size", file,
                                       std::error_code(errno, std::generic_category()));
        }
        built.Record->ContentSha256 = Text::ToUpper(hash);
        built.Record->FileSizeBytes = static_cast<int64_t>(sealed.st_size);
        built.Record->FilePath = expected.string();
        index->UpsertInstanceGroupedAsync(*built.Record, fs::path());
        row = built.Record;
        outcome = "sealed-intake-indexed";
    }
    const fs::path filed(row->FilePath);
    if (filed == expected && !fs::exists(expected)) {
        EnsureDurableFolder(expected.parent_path());
        LinkOrThrow(file, expected);
        outcome += "-filed";
    }
    // Imported already when the capture road gave the row its image; otherwise the hand-in
    // may be lost with the crash, and it is made again.
    if (!Text::IsBlank(row->AppImageId)) {
        settle.push_back({file, expected});
    } else {
        RecoveredIntake intake;
        intake.StagedFile = file;
        intake.RetainedFile = expected;
        intake.SopInstanceUid = *sop;
        intake.StudyInstanceUid = Text::Trim(*study);
        intake.WorkingFileName = *sop + ".dcm";
        const std::string ae = Text::Trim(row->SourceWorkingName.value_or(std::string()));
        if (!ae.empty() && ae != intake.WorkingFileName) {
            intake.RequestorAETitle = ae;
        }
        std::lock_guard lock(mRecoveredLock);
        mRecovered.push_back(std::move(intake));
        outcome += "-handed-in-again";
    }
    Log("stage=retained-registration outcome=" + outcome + " sopInstanceUid=" + *sop + " contentHash=" + hash +
        " retainedFile=" + expected.string() + " detail=sealed-intake-found-after-restart");
}

LocalDicomRepositoryService::RecoveredIntakes LocalDicomRepositoryService::TakeRecoveredIntakes() {
    std::lock_guard lock(mRecoveredLock);
    return std::exchange(mRecovered, RecoveredIntakes{});
}

void LocalDicomRepositoryService::ReturnRecoveredIntakes(RecoveredIntakes recovered) {
    std::lock_guard lock(mRecoveredLock);
    for (auto& i : recovered) {
        mRecovered.push_back(std::move(i));
    }
}

void LocalDicomRepositoryService::SettleStagedIntakes(const std::vector<StagedIntake>& intakes) {
    if (intakes.empty()) {
        return;
    }
    // One flush of the file system for all: the rows in the index's log, the names in
    // the bucket and working folders. Flushing those one by one costs a disk flush per
    // instance again, as consecutive instances rarely share a bucket.
    FlushFileSystemOf(StagingFolderPath());
    for (const auto& i : intakes) {
        LocalDicomIntakeFiles::Remove(i.StagedFile);
    }
}

// ============================================================== preflight

LocalDicomRepositoryReceivePreflightResult LocalDicomRepositoryService::TryEvaluateIncomingCachedDicomAsync(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
    const std::optional<std::string>& sourceKind) {
    return EvaluateIncoming(cachedDicomFile, sourceWorkingName, sourceKind, nullptr);
}

LocalDicomRepositoryReceivePreflightResult LocalDicomRepositoryService::TryEvaluateIncomingCachedDicomAsync(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
    const std::optional<std::string>& sourceKind, LocalDicomIncomingInstance& incoming) {
    return EvaluateIncoming(cachedDicomFile, sourceWorkingName, sourceKind, &incoming);
}

LocalDicomRepositoryReceivePreflightResult LocalDicomRepositoryService::EvaluateIncoming(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
    const std::optional<std::string>& sourceKind, LocalDicomIncomingInstance* incoming) {
    if (cachedDicomFile.empty()) {
        return ContinueResult(nullptr, LocalDicomPreflightOutcomes::MissingCachedFile);
    }
    try {
        auto index = LocalDicomIndexStore::Instance();
        index->InitializeAsync();
        // A row whose file a crash left in staging must be filed before this arrival is
        // judged, or the instance would pass for a stale duplicate and be imported twice.
        // The repair also takes whatever it finds staged for a crash's leftover, so it runs
        // before this preflight stages anything.
        RepairInterruptedRegistrationsAsync();
        BuiltRecord built;
        if (incoming) {
            const auto staging = StagingFolderPath();
            EnsureDurableFolder(staging);
            const fs::path stageTo = staging / (Guid::NewGuid().ToStringN() + ".partial");
            fs::path stagedAt;
            bool durablyNamed = false;
            built = StageIncoming(*incoming, sourceWorkingName, Guid::Empty(), sourceKind, stageTo, stagedAt,
                                  durablyNamed);
            if (built.Record) {
                incoming->mStaged = stagedAt;
                incoming->mStagedDurablyNamed = durablyNamed;
                incoming->mStagedPending = built.Pending;
            }
            incoming->mRecord = built.Record;
            Fault("preflight-staged");
        } else {
            built = BuildRecordAsync(cachedDicomFile, sourceWorkingName, Guid::Empty(), sourceKind, nullptr);
        }
        if (!built.Record) {
            LocalDicomRepositoryReceivePreflightResult r;
            r.ContinueProcessing = false;
            r.Outcome = LocalDicomPreflightOutcomes::RetainedInvalidQuarantined;
            r.QuarantinePath = QuarantineInvalidFileAsync(cachedDicomFile, built.FailureDetail);
            return r;
        }
        const auto& record = *built.Record;
        const auto existing = index->TryGetInstanceSharedAsync(record.SopInstanceUid);
        if (!existing) {
            return ContinueResult(&record, LocalDicomPreflightOutcomes::NewInstance);
        }
        const std::string& existingHash = existing->ContentSha256;
        if (!Text::IsBlank(existingHash) && !Text::EqualsIgnoreCase(existingHash, record.ContentSha256)) {
            LocalDicomRepositoryReceivePreflightResult r;
            r.ContinueProcessing = false;
            r.Outcome = LocalDicomPreflightOutcomes::RetainedConflictQuarantined;
            r.SopInstanceUid = record.SopInstanceUid;
            r.ExistingContentHash = existingHash;
            r.IncomingContentHash = record.ContentSha256;
            r.ExistingFilePath = existing->FilePath;
            r.QuarantinePath = QuarantineConflictAsync(cachedDicomFile, record);
            index->RecordConflictAsync(record, existingHash, r.QuarantinePath);
            Log(ConflictMessage(record.SopInstanceUid, existingHash, record.ContentSha256, r.QuarantinePath));
            return r;
        }
        if (!Text::EqualsIgnoreCase(existingHash, record.ContentSha256) ||
            !Text::EqualsIgnoreCase(existing->RetentionState, LocalDicomRetentionStates::Retained)) {
            return ContinueResult(&record, LocalDicomPreflightOutcomes::ExistingRowNeedsRefresh);
        }
        if (auto judged = JudgeRetainedDuplicate(*existing, record.ContentSha256, sourceKind)) {
            return *judged;
        }
        return TryRestoreStaleRetainedDuplicateAsync(cachedDicomFile, sourceWorkingName, sourceKind, record, *existing,
                                                     incoming);
    } catch (const std::exception& ex) {
        Log("Incoming DICOM duplicate preflight failed; continuing normal ingest so protected processing can decide.",
            &ex);
    } catch (...) {
        Log("Incoming DICOM duplicate preflight failed; continuing normal ingest so protected processing can decide.");
    }
    return ContinueResult(nullptr, LocalDicomPreflightOutcomes::PreflightException);
}

std::optional<LocalDicomRepositoryReceivePreflightResult> LocalDicomRepositoryService::JudgeRetainedDuplicate(
    const LocalDicomIndexRecord& existing, const std::string& incomingHash,
    const std::optional<std::string>& sourceKind) {
    if (!LocalDicomRetainedRecordClassifier::IsLocallyPresent(&existing)) {
        return std::nullopt;
    }
    const std::string& existingHash = existing.ContentSha256;
    LocalDicomRepositoryReceivePreflightResult r;
    r.SopInstanceUid = existing.SopInstanceUid;
    r.ExistingContentHash = existingHash;
    r.IncomingContentHash = incomingHash;
    r.ExistingFilePath = existing.FilePath;
    const std::string path = T::OrPlaceholder(existing.FilePath, "(missing)");
    if (NeedsCloudImport(existing, sourceKind)) {
        // The hub holds the instance but the cloud gallery does not durably hold its
        // original yet: import it again so that it gets there.
        Log(std::string("stage=receive-preflight outcome=") +
            LocalDicomPreflightOutcomes::RetainedDuplicateNeedsCloudImport +
            " sopInstanceUid=" + existing.SopInstanceUid + HashPair(existingHash) + " existingFile=" + path +
            " action=continue-talvane-import detail=exact-duplicate-retained-copy-is-not-yet-corlane-cloud-durable"
            " cloudDurability=" +
            T::OrPlaceholder(DescribeCloudOriginalDurability(&existing), "(unknown)"));
        r.ContinueProcessing = true;
        r.Outcome = LocalDicomPreflightOutcomes::RetainedDuplicateNeedsCloudImport;
        return r;
    }
    RecordResendAfterConflict(existing);
    Log(std::string("stage=receive-preflight outcome=") + LocalDicomPreflightOutcomes::RetainedDuplicateSkipped +
        " sopInstanceUid=" + existing.SopInstanceUid + HashPair(existingHash) + " existingFile=" + path +
        " detail=exact-duplicate-existing-retained-copy-preserved");
    r.ContinueProcessing = false;
    r.Outcome = LocalDicomPreflightOutcomes::RetainedDuplicateSkipped;
    return r;
}

std::optional<LocalDicomRepositoryReceivePreflightResult> LocalDicomRepositoryService::TryEvaluateExactRetainedDuplicateAsync(
    const std::string& sopInstanceUid, const std::optional<std::string>& sopClassUid, const std::string& receivedSha256,
    const std::optional<std::string>& sourceKind, std::optional<LocalDicomIndexRecord>& row,
    const std::optional<LocalDicomIndexRecord>* known, bool orToImportAgain) {
    row.reset();
    try {
        auto index = LocalDicomIndexStore::Instance();
        index->InitializeAsync();
        // As for the full preflight: a crash's staged leftovers are filed before anything is judged.
        RepairInterruptedRegistrationsAsync();
        auto existing = known ? *known : index->TryGetInstanceSharedAsync(sopInstanceUid);
        if (!existing || Text::IsBlank(existing->ContentSha256) ||
            !Text::EqualsIgnoreCase(existing->ContentSha256, receivedSha256) ||
            !Text::EqualsIgnoreCase(existing->RetentionState, LocalDicomRetentionStates::Retained) ||
            (!Text::IsBlank(sopClassUid) &&
             !Text::EqualsIgnoreCase(Text::Trim(*sopClassUid), existing->SopClassUid.value_or(""))) ||
            (!orToImportAgain && NeedsCloudImport(*existing, sourceKind))) {
            return std::nullopt;
        }
        auto judged = JudgeRetainedDuplicate(*existing, Text::ToUpper(receivedSha256), sourceKind);
        if (!judged) {
            return std::nullopt;
        }
        row = std::move(existing);
        return judged;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void LocalDicomRepositoryService::RecordRetainedCopyReceivedAgainAsync(const LocalDicomIndexRecord& row,
                                                                       const std::optional<std::string>& sourceWorkingName,
                                                                       const std::optional<std::string>& sourceKind) {
    LocalDicomIndexRecord seen = row;
    ApplySource(seen, sourceWorkingName, Guid::Empty(), sourceKind);
    seen.ReceivedUtc = seen.LastSeenUtc = T::UtcNowRoundTrip();
    if (LocalDicomIndexStore::Instance()->RefreshInstanceAsync(seen) == LocalDicomIndexUpsertResult::Conflict) {
        throw std::runtime_error("The index holds other bytes for " + row.SopInstanceUid + " now.");
    }
}

LocalDicomRepositoryReceivePreflightResult LocalDicomRepositoryService::TryRestoreStaleRetainedDuplicateAsync(
    const fs::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
    const std::optional<std::string>& sourceKind, const LocalDicomIndexRecord& incomingRecord,
    const LocalDicomIndexRecord& staleRecord, LocalDicomIncomingInstance* incoming) {
    const std::string& uid = incomingRecord.SopInstanceUid;
    const std::string stalePath = staleRecord.FilePath;
    const std::string& hash = staleRecord.ContentSha256;
    Log(std::string("stage=receive-preflight outcome=") + LocalDicomPreflightOutcomes::RetainedIndexFileMissing +
        " sopInstanceUid=" + uid + HashPair(hash) + " existingFile=" + T::OrPlaceholder(stalePath, "(missing)") +
        " action=restore-retained-copy-and-continue-talvane-import detail=stale-retained-index-path-not-used-for-skip");

    const auto reg = Register(cachedDicomFile, sourceWorkingName, Guid::Empty(), sourceKind, incoming);
    LocalDicomRepositoryReceivePreflightResult r;
    r.SopInstanceUid = uid;
    r.ExistingContentHash = hash;
    r.IncomingContentHash = incomingRecord.ContentSha256;
    if (reg.Succeeded) {
        const auto row = LocalDicomIndexStore::Instance()->TryGetInstanceAsync(uid);
        const std::optional<std::string> restored = row ? std::optional<std::string>(row->FilePath) : std::nullopt;
        Log(std::string("stage=receive-preflight outcome=") +
            LocalDicomPreflightOutcomes::RetainedDuplicateRestoredContinueImport + " sopInstanceUid=" + uid +
            HashPair(hash) + " staleFile=" + T::OrPlaceholder(stalePath, "(missing)") +
            " restoredFile=" + T::OrPlaceholder(restored, "(missing)") +
            " action=continue-talvane-import detail=incoming-copy-re-retained-after-stale-index-path");
        r.ContinueProcessing = true;
        r.Outcome = LocalDicomPreflightOutcomes::RetainedDuplicateRestoredContinueImport;
        r.ExistingFilePath = restored;
        return r;
    }
    r.ExistingFilePath = stalePath;
    r.QuarantinePath = reg.QuarantinePath;
    if (reg.FailureDetail &&
        Text::EqualsIgnoreCase(*reg.FailureDetail, LocalDicomRegistrationFailures::RetainedConflictQuarantined)) {
        r.ContinueProcessing = false;
        r.Outcome = LocalDicomPreflightOutcomes::RetainedConflictQuarantined;
        if (!Text::IsBlank(reg.ExistingContentHash)) {
            r.ExistingContentHash = reg.ExistingContentHash;
        }
        if (!Text::IsBlank(reg.IncomingContentHash)) {
            r.IncomingContentHash = reg.IncomingContentHash;
        }
        return r;
    }
    Log(std::string("stage=receive-preflight outcome=") +
        LocalDicomPreflightOutcomes::RetainedIndexFileMissingContinueImport + " sopInstanceUid=" + uid +
        HashPair(hash) + " existingFile=" + T::OrPlaceholder(stalePath, "(missing)") +
        " action=continue-talvane-import restoreFailure=" + T::OrPlaceholder(reg.FailureDetail, "(unknown)") +
        " detail=stale-retained-index-path-not-used-for-skip");
    r.ContinueProcessing = true;
    r.Outcome = LocalDicomPreflightOutcomes::RetainedIndexFileMissingContinueImport;
    return r;
}

// ============================================================== cloud originals

bool LocalDicomRepositoryService::IsCloudOriginalDurable(const LocalDicomIndexRecord* record) {
    return record && record->CloudOriginalState &&
           Text::EqualsIgnoreCase(*record->CloudOriginalState, LocalDicomCloudOriginalStates::Confirmed) &&
           !Text::IsBlank(record->CloudHdImgUrl) && !Text::IsBlank(record->CloudMappingLastSeenUtc);
}

std::string LocalDicomRepositoryService::DescribeCloudOriginalDurability(const LocalDicomIndexRecord* record) {
    if (!record) {
        return LocalDicomCloudDurabilityKinds::MissingRetainedRow;
    }
    if (IsCloudOriginalDurable(record)) {
        return LocalDicomCloudDurabilityKinds::CloudOriginalConfirmed;
    }
    return std::string(LocalDicomCloudDurabilityKinds::CloudOriginalNotConfirmed) + " state=" +
           (Text::IsBlank(record->CloudOriginalState) ? std::string(LocalDicomCloudOriginalStates::Unknown)
                                                      : Text::Trim(*record->CloudOriginalState)) +
           " hdUrlState=" + DescribeCloudHdUrlDiagnosticState(record->CloudHdImgUrl) +
           " mappingSeen=" + (Text::IsBlank(record->CloudMappingLastSeenUtc) ? "missing" : "present");
}

std::string LocalDicomRepositoryService::DescribeCloudHdUrlDiagnosticState(const std::optional<std::string>& url) {
    return CloudHdUrl::GetCloudHdUrlDiagnosticState(url);
}

bool LocalDicomRepositoryService::TryGetCloudHdImgIdentity(const std::optional<std::string>& url,
                                                           std::string& identity, std::string& hdUrlState) {
    std::optional<CloudHdUrl::ParsedUri> parsed;
    identity.clear();
    hdUrlState = CloudHdUrl::GetCloudHdUrlDiagnosticState(url, parsed);
    if (hdUrlState != CloudHdUrlStates::DurableHttp && hdUrlState != CloudHdUrlStates::QueryTokenCanonicalizable) {
        return false;
    }
    identity = CloudHdUrl::QuerylessIdentity(*parsed);
    if (identity.empty()) {
        hdUrlState = CloudHdUrlStates::QueryTokenIdentityMissing;
        return false;
    }
    return true;
}

std::string LocalDicomRepositoryService::DescribeCloudHdUrlDiagnosticOrigin(const std::optional<std::string>& url) {
    return CloudHdUrl::DescribeCloudHdUrlDiagnosticOrigin(url);
}

std::string LocalDicomRepositoryService::GetCloudHdUrlSkipReason(const std::string& s) {
    if (Text::EqualsIgnoreCase(s, CloudHdUrlStates::Missing)) {
        return LocalDicomCloudMappingKinds::MissingHdImgUrl;
    }
    if (Text::EqualsIgnoreCase(s, CloudHdUrlStates::InvalidOrRelative)) {
        return LocalDicomCloudMappingKinds::InvalidOrRelativeHdImgUrl;
    }
    if (Text::EqualsIgnoreCase(s, CloudHdUrlStates::NonHttpScheme)) {
        return LocalDicomCloudMappingKinds::NonHttpSchemeHdImgUrl;
    }
    if (Text::EqualsIgnoreCase(s, CloudHdUrlStates::QueryTokenIdentityMissing)) {
        return LocalDicomCloudMappingKinds::MissingQuerylessHdImgIdentity;
    }
    return LocalDicomCloudMappingKinds::UnknownHdImgUrlState;
}

std::string LocalDicomRepositoryService::GetCloudMappingSuccessDetail(const std::string& s) {
    return Text::EqualsIgnoreCase(s, CloudHdUrlStates::QueryTokenCanonicalizable)
               ? LocalDicomCloudMappingKinds::CloudOriginalMappedQuerylessCacheIdentity
               : LocalDicomCloudMappingKinds::CloudOriginalMapped;
}

std::string LocalDicomRepositoryService::BuildCloudMappingDiagnosticMessage(const std::string& source,
                                                                            const std::string& stage,
                                                                            const Guid& appImageId,
                                                                            const std::string& hdUrlState,
                                                                            const std::string& hdUrlOrigin,
                                                                            const std::string& detail) {
    return "source=" + source + " stage=" + stage +
           " appImageId=" + (appImageId.IsEmpty() ? std::string("(empty)") : appImageId.ToString()) +
           " hdUrlState=" + hdUrlState + " " + hdUrlOrigin + " detail=" + detail;
}

bool LocalDicomRepositoryService::TryReconcileCloudOriginalAsync(const Guid& appImageId,
                                                                 const std::optional<std::string>& cloudHdImgUrl) {
    return TryReconcileCloudOriginalAsync(std::string(LocalDicomCloudMappingKinds::UnspecifiedSource), appImageId,
                                          cloudHdImgUrl);
}

bool LocalDicomRepositoryService::TryReconcileCloudOriginalAsync(const std::optional<std::string>& source,
                                                                 const Guid& appImageId,
                                                                 const std::optional<std::string>& cloudHdImgUrl) {
    const std::string label =
        Text::IsBlank(source) ? std::string(LocalDicomCloudMappingKinds::UnspecifiedSource) : *source;
    std::string state = DescribeCloudHdUrlDiagnosticState(cloudHdImgUrl);
    const std::string origin = DescribeCloudHdUrlDiagnosticOrigin(cloudHdImgUrl);
    try {
        if (appImageId.IsEmpty()) {
            Log(BuildCloudMappingDiagnosticMessage(label, LocalDicomCloudMappingKinds::Skip, appImageId, state, origin,
                                                   LocalDicomCloudMappingKinds::EmptyAppImageId));
            return false;
        }
        std::string identity;
        if (!TryGetCloudHdImgIdentity(cloudHdImgUrl, identity, state)) {
            Log(BuildCloudMappingDiagnosticMessage(label, LocalDicomCloudMappingKinds::Skip, appImageId, state, origin,
                                                   GetCloudHdUrlSkipReason(state)));
            return false;
        }
        try {
            const bool updated = LocalDicomIndexStore::Instance()->TryUpdateCloudMappingAsync(appImageId.ToString(), identity);
            Log(updated ? BuildCloudMappingDiagnosticMessage(label, LocalDicomCloudMappingKinds::Confirmed, appImageId,
                                                             state, origin, GetCloudMappingSuccessDetail(state))
                        : BuildCloudMappingDiagnosticMessage(label, LocalDicomCloudMappingKinds::NoMatch, appImageId,
                                                             state, origin,
                                                             LocalDicomCloudMappingKinds::NoRetainedRowForAppImageId));
            if (updated) {
                TryTriggerPendingCorlaneCloudCommitmentReportsAsync(appImageId);
            }
            return updated;
        } catch (const std::exception& ex) {
            Log("Failed to reconcile the retained DICOM cloud-original mapping. " +
                    BuildCloudMappingDiagnosticMessage(label, LocalDicomCloudMappingKinds::Error, appImageId, state,
                                                       origin, LocalDicomCloudMappingKinds::Exception),
                &ex);
        }
    } catch (...) {
        Log("Failed to reconcile the retained DICOM cloud-original mapping. " +
            BuildCloudMappingDiagnosticMessage(label, LocalDicomCloudMappingKinds::Error, appImageId, state, origin,
                                               LocalDicomCloudMappingKinds::Exception));
    }
    return false;
}

void LocalDicomRepositoryService::TryTriggerPendingCorlaneCloudCommitmentReportsAsync(const Guid& appImageId) {
    const auto reports = gReports.Get();
    if (!reports) {
        return;
    }
    for (const auto& row : LocalDicomIndexStore::Instance()->QueryInstancesByAppImageIdAsync(appImageId.ToString())) {
        if (!Text::IsBlank(row.SopInstanceUid)) {
            reports->DeliverPendingEventReportsForSopAsync(row.SopInstanceUid);
        }
    }
}

} // namespace TalWinRT
