#include "capture/CaptureMgrRoadJournal.h"

#include "appcore/App.h"
#include "extraction/DataExtraction.h"
#include "extraction/DicomReader.h"
#include "model/Img.h"
#include "model/Utils.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/GroupedSync.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageName.h"
#include "storage/StorageMgr.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace TalWinRT {

using Platform::Runtime::Guid;
using Platform::Runtime::Text;
using Platform::Storage::StorageException;
using Platform::Storage::StorageName;
namespace fs = std::filesystem;

void StartBackgroundRun(std::function<void()> fn);

namespace {

constexpr const char* kIntakeJournal = ".intake";
constexpr const char* kIntakeCopy = ".incoming";
// The journal of a pass's copies, and that journal written and not yet in place (its copies
// are then all still strays).
constexpr const char* kIntakeGroup = ".intakes";
constexpr const char* kIntakeDraft = ".intakes-new";
constexpr const char* kImportJournal = ".import";
// An import journal written and not yet in place: its copy is not in place either.
constexpr const char* kImportDraft = ".import-new";


// The recovery's run in this process: not yet, under way on some thread, or ended. Done only
// once it has ended, so that a start or a pass that comes meanwhile waits for it.
enum class Recovery { NotRun, Running, Done };
std::mutex gRecoveryLock;
std::condition_variable gRecoveryEnded;
Recovery gRecovery = Recovery::NotRun;
int gRecoveryWaiters = 0;
thread_local bool tRecovering = false;
// The passes that left while the recovery ran, each run once after it.
std::vector<void (*)()> gPassesAfterRecovery;

// Waits while another thread recovers; true when this thread may go on without recovering.
bool AwaitRecoveryElsewhere(std::unique_lock<std::mutex>& lock) {
    if (gRecovery != Recovery::Running || tRecovering) return gRecovery != Recovery::NotRun || tRecovering;
    ++gRecoveryWaiters;
    gRecoveryEnded.wait(lock, [] { return gRecovery != Recovery::Running; });
    --gRecoveryWaiters;
    return gRecovery == Recovery::Done;
}

// When this process began: a temporary file older than that is left by an earlier one.
const std::filesystem::file_time_type kProcessStart = std::filesystem::file_time_type::clock::now();

// The temporary files of record writes that a stop cut short: never renamed into a record,
// they would stay in "unsaved" for good; and those of copies into "working" cut short (the
// listener's where "working" is another file system), each the size of an instance. Those of
// this process's own writes are left alone.
void SweepInterruptedRecordWrites() {
    for (const auto& folder : {App::aUnsavedFolder.Get(), App::aUploadingFolder.Get(), App::aWorkingFolder.Get()}) {
        if (!folder) continue;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(*folder, ec)) {
            if (!StorageName::IsTempName(entry.path().filename().string())) continue;
            std::error_code fileEc;
            if (!entry.is_regular_file(fileEc) || fs::last_write_time(entry.path(), fileEc) >= kProcessStart || fileEc) continue;
            fs::remove(entry.path(), fileEc);
        }
    }
}

std::optional<fs::path> WorkingPath() { return App::aWorkingFolder.Get(); }
// Whether this thread (the working pass's) wrote the mark: only its own steps end it.
thread_local bool tProcessingMarked = false;
// Whether that mark was made durable: its removal is then made durable too, or a power cut
// could bring back a count for a file whose processing has ended well.
thread_local bool tProcessingMarkDurable = false;
// Beside the working folder, not in it: nothing that lists or empties that folder meets it.
fs::path ProcessingMarkPath() {
    return Platform::Storage::ApplicationData::LocalFolderPath() / "working-file.processing";
}

std::map<std::string, std::string> ReadJournal(const fs::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string JournalText(const std::map<std::string, std::string>& values) {
    std::string text;
    for (const auto& [key, value] : values) {
        if (value.find_first_of("\r\n") != std::string::npos) throw std::invalid_argument("A journal value holds a line break.");
        text += key + "=" + value + "\n";
    }
    return text;
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

void Remove(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

int64_t Ticks(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string SizeAndTime(const fs::path& file) {
    const auto props = CaptureMgr::StorageFile(file).GetBasicPropertiesAsync();
    return std::to_string(props.Size) + "@" + std::to_string(Ticks(props.DateModified));
}

bool HasRecord(const Guid& id) {
    const std::string name = id.ToString() + ".SER";
    for (const auto& folder : {App::aUnsavedFolder.Get(), App::aUploadingFolder.Get()}) {
        if (folder && Exists(*folder / name)) return true;
    }
    return false;
}

// The name "name (2).ext", "name (3).ext", ... that nothing in folder has, with no stray copy
// of its own either.
std::string FreeName(const fs::path& folder, const std::string& name) {
    const fs::path asPath(name);
    const std::string stem = asPath.stem().string();
    const std::string ext = asPath.extension().string();
    // Names compare as the platform names files, so that a name differing only in case is
    // taken for the same one. The folder is read at most once for all the names tried, not
    // once for each of them.
    std::optional<std::set<std::string>> folded;
    const auto taken = [&](const std::string& candidate) {
        StorageName::Validate(candidate);
        struct stat st {};
        if (::lstat((folder / candidate).c_str(), &st) == 0) return true;
        if (!folded) {
            folded.emplace();
            DIR* dir = ::opendir(folder.c_str());
            if (!dir) throw StorageException::FromErrno(errno, folder);
            while (const dirent* e = ::readdir(dir)) {
                const std::string_view entry(e->d_name);
                if (entry != "." && entry != ".." && !StorageName::IsTempName(entry)) folded->insert(StorageName::Fold(entry));
            }
            ::closedir(dir);
        }
        return folded->count(StorageName::Fold(candidate)) != 0;
    };
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken(candidate) && !taken(candidate + kIntakeCopy) && !taken(candidate + kIntakeJournal)) {
            return candidate;
        }
    }
}

// The folder whose file system holds file's folder, when that is not the root's: the
// nearest folder above file on another device than its own parent (a share's mount point).
std::optional<fs::path> MountRootOf(const fs::path& file) {
    fs::path folder = file.parent_path();
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return std::nullopt;
    while (folder.has_relative_path()) {
        const fs::path parent = folder.parent_path();
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0) return std::nullopt;
        if (up.st_dev != st.st_dev) return folder;
        folder = parent;
        st = up;
    }
    return std::nullopt;
}

// True when the inbox file cannot be looked at now: its folder is missing (a share not
// mounted yet) or cannot be reached, or the folder the share was mounted on when the file was
// copied (mount, from its journal) is there but holds no file system of its own. Gone from a
// folder that is there is not this.
bool Unreachable(const fs::path& file, const std::map<std::string, std::string>& values) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) return false;
    if (errno != ENOENT) return true;
    if (::stat(file.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    if (const auto mount = values.find("mount"); mount != values.end() && !mount->second.empty()) {
        const fs::path root(mount->second);
        struct stat at {}, up {};
        if (::stat(root.c_str(), &at) != 0 || ::stat(root.parent_path().c_str(), &up) != 0) return true;
        return at.st_dev == up.st_dev; // an empty mount point: the share is not mounted
    }
    return false;
}

// Journals of intake copies kept at the start because their inbox files could not be looked
// at then: the intake pass asks them before it copies a file again.
std::mutex gKeptIntakesLock;
std::set<fs::path> gKeptIntakes;

// One copy of an intake journal: the inbox file it names was copied when its stray copy is
// gone (the rename that places the copy is the step's last); the inbox file is then deleted,
// unless it changed since, and otherwise the half-made copy goes and the inbox file is taken
// again. False when the journal must stay for the next start.
bool RecoverIntakeCopy(const fs::path& copy, const std::map<std::string, std::string>& values) {
    const fs::path stray = fs::path(copy.string() + kIntakeCopy);
    const auto source = values.find("source");
    if (Exists(stray)) {
        Remove(stray);
    } else if (source != values.end() && Unreachable(source->second, values)) {
        // Whether it was deleted cannot be told yet: kept, so that the file is not taken
        // again once the share is back.
        return false;
    } else if (source != values.end() && Exists(source->second)) {
        std::string now;
        try {
            now = SizeAndTime(source->second);
        } catch (...) {
        }
        if (const auto was = values.find("file"); was != values.end() && was->second == now) {
            std::error_code ec;
            fs::remove(source->second, ec);
            if (ec) return false; // kept for the next start: the inbox file is still the copy's twin
            CaptureMgr::AppendCapturePipelineDiagnosticAsync(
                "interrupted-intake-completed", "An inbox file already copied into the working folder was deleted. workingFile=" +
                                                    copy.filename().string());
        }
    }
    return true;
}

// A journal of one copy, named after it.
void RecoverIntake(const fs::path& journal) {
    if (RecoverIntakeCopy(fs::path(journal).replace_extension(""), ReadJournal(journal))) Remove(journal);
}

// A pass's journal: its copies one after the other, each as "copy=", "source=", "file=".
std::vector<std::map<std::string, std::string>> ReadGroupJournal(const fs::path& file) {
    std::vector<std::map<std::string, std::string>> copies;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        if (key == "copy" || copies.empty()) copies.emplace_back();
        copies.back()[key] = line.substr(eq + 1);
    }
    return copies;
}

void RecoverIntakeGroup(const fs::path& journal) {
    bool done = true;
    for (const auto& values : ReadGroupJournal(journal)) {
        const auto copy = values.find("copy");
        if (copy == values.end() || fs::path(copy->second).filename() != fs::path(copy->second)) continue;
        done = RecoverIntakeCopy(journal.parent_path() / copy->second, values) && done;
    }
    if (done) Remove(journal);
}

std::string JournalLine(const std::string& key, const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) throw std::invalid_argument("A journal value holds a line break.");
    return key + "=" + value + "\n";
}

// The HD file of an import that stopped after its copy: "HD_<id>" with any type, else the
// copy's first name.
std::optional<fs::path> HdFileOf(const Guid& id, const std::map<std::string, std::string>& values) {
    const auto inbox = App::aImgInboxFolder.Get();
    if (!inbox) return std::nullopt;
    if (const auto ext = values.find("ext"); ext != values.end() && Exists(*inbox / ("HD_" + id.ToString() + ext->second))) {
        return *inbox / ("HD_" + id.ToString() + ext->second);
    }
    if (const auto copy = values.find("copy"); copy != values.end() && !copy->second.empty() && Exists(*inbox / copy->second)) {
        return *inbox / copy->second;
    }
    return std::nullopt;
}

// The patient's fields of the extracted data into the image.
void ApplyPatient(Img& img, const MetadataRecord& data) {
    if (data.Contains("firstname")) img.PatientFirstName = data.Get("firstname");
    if (data.Contains("lastname")) img.PatientLastName = data.Get("lastname");
    if (data.Contains("emrid")) img.PatientEmrId = data.Get("emrid");
    if (data.Contains("eye") && data.Get("eye")) img.Eye = data.Get("eye");
    if (const auto dob = data.Get("dob")) {
        if (const auto millis = Platform::Runtime::Formats::TryParseInt64(*dob)) img.PatientDob = *millis;
    }
    if (const auto date = data.Get("capturedate")) {
        if (const auto millis = Platform::Runtime::Formats::TryParseInt64(*date)) img.CaptureDate = *millis;
    }
}

// A record for an image whose source is gone: what its HD file, or the working name its
// journal kept, says of it, unassigned.
bool RebuildRecord(const Guid& id, const fs::path& hd, const std::optional<std::string>& source) {
    const auto inbox = hd.parent_path();
    Img img;
    img.Id = id;
    const std::string ext = Text::ToUpper(hd.extension().string());
    img.FileType = ext.empty() ? std::string() : ext.substr(1);
    img.HdImgUrl = hd.string();
    img.ThumbnailUrl = (inbox / ("THUMBNAIL_" + id.ToString() + ".PNG")).string();
    img.ImgUrl = (inbox / (id.ToString() + ".PNG")).string();
    img.ModalityName = std::string("NEW IMAGE");
    if (const auto location = Guid::TryParse(App::aLocationId.Get().value_or(std::string()))) img.LocationId = *location;
    try {
        if (ext == ".DCM") {
            ApplyPatient(img, DicomReader::ExtractDicom(hd));
        } else if (source && App::aAutoSave.load() &&
                   Text::ToUpper(fs::path(*source).filename().string()).find("CAMERA") == std::string::npos) {
            // The device's fields are in the working file's name, as the import read them.
            if (const auto data = DataExtraction::ExtractByFileName(*source)) ApplyPatient(img, *data);
        }
    } catch (...) {
        // Nothing readable: the image comes back unassigned and without patient data.
    }
    return StorageMgr::Instance()->SerializeUnsavedImgAsync(img);
}

// An import journal never put in place: its copy, if it got as far as its bytes, is still a
// stray under the name listings skip, and its source is where the next pass finds it.
void RecoverImportDraft(const fs::path& draft) {
    const auto values = ReadJournal(draft);
    const auto copy = values.find("copy");
    const auto inbox = App::aImgInboxFolder.Get();
    if (inbox && copy != values.end() && !copy->second.empty() &&
        fs::path(copy->second).filename() == fs::path(copy->second)) {
        Remove(*inbox / (std::string(Platform::Storage::StorageName::kTempPrefix) + copy->second));
    }
    Remove(draft);
}

// An import journal: a record on disk means the import got that far, and a source still
// there is its leftover; no record and a source still there means the import is done again
// from the source (what it copied is not brought back, or the image would be there twice);
// no record and no source leaves the HD file as the only copy, and it gets a record.
// The file whose processing ended the last process goes aside under a name no pass lists
// (so the user and support find it in the working folder) and is counted among the failed
// imports; the support log says what happened without its name, which may carry a patient's.
void SetAsideWorkingFile(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    // Only a file of this working folder, as it is now.
    if (file.empty() || file.parent_path() != folder) return;
    const std::string name = file.filename().string();
    if (!fs::is_regular_file(file, ec)) return; // it was taken after all
    std::string setAsideAs = "(unavailable)";
    uintmax_t size = fs::file_size(file, ec);
    try {
        CaptureMgr::StorageFile aside(file);
        aside.RenameAsync("CRASHED_" + name + ".err", Platform::Storage::NameCollisionOption::GenerateUniqueName);
        setAsideAs = "CRASHED_*.err";
    } catch (const std::exception&) {
    }
    CaptureMgr::AppendCapturePipelineDiagnosticAsync(
        "working-file-ended-process",
        "A working file whose processing ended the program was set aside. type=" +
            (file.extension().empty() ? std::string("(none)") : Text::ToLower(file.extension().string())) +
            " bytes=" + std::to_string(ec ? 0 : size) + " setAsideAs=" + setAsideAs);
    Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, "its processing ended the program",
                              "ProcessWorkingFolder: import failed, file set aside " + name);
}

// How many times a file may end the process inside its processing before the next start
// sets it aside rather than handing it to its processor again: a single power cut, kill or
// shutdown at that moment is not the file's fault, and the file is processed again.
constexpr int kEndsBeforeSetAside = 2;

// The working file the last process ended in, as this start found it: when the pass hands
// that same file to its processor again, its mark counts this end too.
struct EndedIn {
    std::string path;
    int ends = 0;
    uintmax_t size = 0;
    fs::file_time_type written{};
};
std::mutex gEndedInLock;
std::optional<EndedIn> gEndedIn;
// The file this thread's mark names.
thread_local std::string tMarkedPath;

std::optional<EndedIn> FileAsItIs(const std::string& path, int ends) {
    std::error_code ec;
    EndedIn e{path, ends, fs::file_size(path, ec), {}};
    if (ec) return std::nullopt;
    e.written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return e;
}

bool SameFile(const EndedIn& a, const std::optional<EndedIn>& b) {
    return b && a.path == b->path && a.size == b->size && a.written == b->written;
}

// The handling of the marked file ended without ending the process. The end the last process
// had in it is forgotten once the file has gone through its processor (it left the folder,
// changed, or reached the road's first journaled step, from which the road's own recovery
// counts); a file the processor left as it was (waiting for its sidecar, deferred) keeps it
// for the next time the pass meets it, so that its next end still counts as the second.
void ProcessingOfMarkedFileEnded(bool reachedJournal) {
    const std::string path = std::exchange(tMarkedPath, std::string());
    std::lock_guard lock(gEndedInLock);
    if (gEndedIn && gEndedIn->path == path && (reachedJournal || !SameFile(*gEndedIn, FileAsItIs(path, 0)))) {
        gEndedIn.reset();
    }
}

// The mark: the file's path, a NUL and the process ends in a row it stands for. A mark of
// an earlier version holds the path alone and stands for one end.
std::pair<std::string, int> ReadProcessingMark(const fs::path& mark) {
    std::ifstream in(mark, std::ios::binary);
    std::string named, count;
    std::getline(in, named, '\0');
    std::getline(in, count, '\0');
    const auto n = Platform::Runtime::Formats::TryParseInt64(count);
    return {named, n && *n > 1 ? static_cast<int>(std::min<int64_t>(*n, 1000)) : 1};
}

void SetAsideFileThatEndedTheProcess(const fs::path& folder) {
    const fs::path mark = ProcessingMarkPath();
    {
        std::lock_guard lock(gEndedInLock);
        gEndedIn.reset();
    }
    std::error_code ec;
    if (!fs::exists(mark, ec)) return;
    const auto [named, ends] = ReadProcessingMark(mark);
    Remove(mark);
    if (ends >= kEndsBeforeSetAside) {
        SetAsideWorkingFile(folder, fs::path(named));
        return;
    }
    // Processed again; the pass's mark counts this end when it meets the file.
    const fs::path file(named);
    if (named.empty() || file.parent_path() != folder) return;
    auto was = FileAsItIs(named, ends);
    std::lock_guard lock(gEndedInLock);
    gEndedIn = std::move(was);
}

// The resumes of imports from their source that the last start made, each as the source's
// path and its size and time: a resume ending the process again finds its source here at
// the next start. Only this start's resumes are kept, so a count stands for ends in a row.
// Beside the working folder, as the processing mark is.
fs::path ResumesPath() { return Platform::Storage::ApplicationData::LocalFolderPath() / "working-file.resumes"; }

// A file may end the process inside its import, past the mark's end, as often as inside
// its processing before it is set aside rather than imported again (kEndsBeforeSetAside).

using Resumes = std::map<std::string, int>; // source + '\t' + size and time -> resumes made

std::string ResumeKey(const std::string& source, const std::string& file) { return file + "\t" + source; }

Resumes ReadResumes() {
    Resumes resumes;
    std::ifstream in(ResumesPath(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        if (const auto n = Platform::Runtime::Formats::TryParseInt64(line.substr(0, tab)); n && *n > 0) {
            resumes[line.substr(tab + 1)] = static_cast<int>(std::min<int64_t>(*n, 1000));
        }
    }
    return resumes;
}

void WriteResumes(const Resumes& resumes) {
    if (resumes.empty()) {
        Remove(ResumesPath());
        return;
    }
    std::string text;
    for (const auto& [key, n] : resumes) {
        if (key.find_first_of("\r\n") != std::string::npos) continue;
        text += std::to_string(n) + "\t" + key + "\n";
    }
    Platform::Storage::AtomicFile::WriteAll(ResumesPath(), std::string_view(text), S_IRUSR | S_IWUSR);
}

// The resumes of the last start, and those this one makes.
struct ResumeCounts {
    Resumes before, now;
};

void RecoverImport(const fs::path& journal, const fs::path& folder, ResumeCounts& counts) {
    const auto id = Guid::TryParse(journal.stem().string());
    if (!id) {
        Remove(journal);
        return;
    }
    const auto values = ReadJournal(journal);
    const auto source = values.find("source");
    const bool sourceLeft = source != values.end() && Exists(source->second);
    // Recorded: the record is there, or was written and has gone since with the image's
    // upload. The source left is its twin while it is still the file that was imported; a
    // file changed since is a new one of the same name, for the working pass.
    if (HasRecord(*id) || values.count("recorded")) {
        bool same = true;
        if (const auto was = values.find("file"); sourceLeft && was != values.end()) {
            try {
                same = SizeAndTime(source->second) == was->second;
            } catch (...) {
                return; // unreadable now: judged at the next start
            }
        }
        if (sourceLeft && same) {
            std::error_code ec;
            fs::remove(source->second, ec);
            if (ec) return;
            CaptureMgr::AppendCapturePipelineDiagnosticAsync(
                "interrupted-import-completed",
                "The source of an image that already has its unsaved record was deleted. imageId=" + id->ToString());
        }
    } else if (sourceLeft) {
        // Imported again from the source by the working pass, unless that import has already
        // ended the process as often as a file may: the file is then set aside, as one whose
        // processing ended it before the road's first step is. The count is on disk before the
        // journal goes, so that the resume it stands for is never made uncounted.
        const auto was = values.find("file");
        const std::string key = ResumeKey(source->second, was != values.end() ? was->second : std::string());
        const auto before = counts.before.find(key);
        const int made = before != counts.before.end() ? before->second : 0;
        if (made + 1 >= kEndsBeforeSetAside) {
            SetAsideWorkingFile(folder, fs::path(source->second));
        } else {
            counts.now[key] = made + 1;
            WriteResumes(counts.now);
        }
    } else {
        if (const auto hd = HdFileOf(*id, values)) {
            const std::optional<std::string> sourceName =
                source != values.end() ? std::optional<std::string>(source->second) : std::nullopt;
            if (!RebuildRecord(*id, *hd, sourceName)) return; // the journal stays for the next start
            CaptureMgr::AppendCapturePipelineDiagnosticAsync(
                "interrupted-import-recovered", "An image file without its unsaved record got one rebuilt. imageId=" +
                                                    id->ToString() + " fileType=" + hd->extension().string());
        }
    }
    Remove(journal);
}

} // namespace

namespace RoadJournal {

void Step(const char* step) {
    // From its first journaled step on, the road's own recovery resumes a file whose process
    // ended: it is no longer the guard's to set aside.
    if (tProcessingMarked) {
        ProcessingOfMarkedFileEnded(true);
        ProcessingEnded();
    }
    if (CaptureMgr::RoadStepHookForTesting) CaptureMgr::RoadStepHookForTesting(step);
}

IntakeCopies::IntakeCopies(CaptureMgr::StorageFolder working) : mFolder(working.Path()) {
    const std::string name = Guid::NewGuid().ToString();
    mJournal = mFolder / (name + kIntakeGroup);
    mDraft = mFolder / (name + kIntakeDraft);
}

IntakeCopies::~IntakeCopies() { Discard(); }

void IntakeCopies::Discard() {
    for (const auto& e : mEntries) {
        Remove(e.stray);
        if (e.placed) Remove(e.target);
    }
    if (!mEntries.empty()) {
        Remove(mDraft);
        Remove(mJournal);
    }
    mEntries.clear();
}

void IntakeCopies::Add(const CaptureMgr::StorageFile& inboxFile, const std::string& workingName) {
    Entry e;
    e.target = mFolder / FreeName(mFolder, workingName);
    e.stray = e.target.string() + kIntakeCopy;
    e.text = JournalLine("copy", e.target.filename().string()) + JournalLine("source", inboxFile.Path().string());
    // A file of a share: the next start tells the share not mounted yet from the file gone.
    if (const auto mount = MountRootOf(inboxFile.Path())) e.text += JournalLine("mount", mount->string());
    // A patient's image: the owner alone reads it, whatever the umask.
    mSync.AddCopy(inboxFile.Path(), e.stray, S_IRUSR | S_IWUSR);
    try {
        // The size and time of the file as copied.
        e.text += JournalLine("file", SizeAndTime(inboxFile.Path()));
    } catch (...) {
        Remove(e.stray);
        throw;
    }
    mEntries.push_back(std::move(e));
}

std::vector<IntakeCopies::Placed> IntakeCopies::Place() {
    using Platform::Storage::GroupedSync;
    if (mEntries.empty()) return {};
    try {
        // The copies' bytes and the journal's on disk, then the journal under its name,
        // then the copies: a process ending at any point leaves strays that the next start
        // removes, or a journal whose copies are whole.
        std::string text;
        for (const auto& e : mEntries) text += e.text;
        mSync.AddText(mDraft, text, S_IRUSR | S_IWUSR);
        mSync.FlushFiles();
        GroupedSync::FlushFolder(mFolder);
        Step("intake-flushed");
        fs::rename(mDraft, mJournal);
        GroupedSync::FlushFolder(mFolder);
        Step("intake-journalled");
        for (auto& e : mEntries) {
            fs::rename(e.stray, e.target);
            e.placed = true;
        }
        GroupedSync::FlushFolder(mFolder);
    } catch (...) {
        Discard();
        throw;
    }
    std::vector<Placed> placed;
    for (const auto& e : mEntries) placed.push_back({CaptureMgr::StorageFile(e.target), mJournal});
    mEntries.clear();
    for (size_t i = 0; i < placed.size(); ++i) Step("intake-copied");
    return placed;
}

void IntakeDeleted(const fs::path& inboxFile, const std::optional<fs::path>& journal) {
    const auto found = journal ? journal : IntakeJournalOf(inboxFile);
    if (!found) return;
    if (found->extension() == kIntakeGroup) {
        for (const auto& values : ReadGroupJournal(*found)) {
            const auto source = values.find("source");
            if (source != values.end() && source->second != inboxFile.string() && Exists(source->second)) return;
        }
    }
    Remove(*found);
}

void IntakesDeleted(const fs::path& journal) {
    for (const auto& values : ReadGroupJournal(journal)) {
        const auto source = values.find("source");
        if (source != values.end() && Exists(source->second)) return;
    }
    Remove(journal);
}

bool CopiedAtKeptIntake(const fs::path& inboxFile) {
    std::vector<fs::path> kept;
    {
        std::lock_guard lock(gKeptIntakesLock);
        if (gKeptIntakes.empty()) return false;
        for (auto it = gKeptIntakes.begin(); it != gKeptIntakes.end();) {
            if (Exists(*it)) {
                kept.push_back(*it);
                ++it;
            } else {
                it = gKeptIntakes.erase(it);
            }
        }
    }
    for (const auto& journal : kept) {
        const auto copies = journal.extension() == kIntakeGroup ? ReadGroupJournal(journal)
                                                                : std::vector<std::map<std::string, std::string>>{ReadJournal(journal)};
        for (const auto& values : copies) {
            const auto source = values.find("source");
            const auto was = values.find("file");
            if (source == values.end() || was == values.end() || source->second != inboxFile.string()) continue;
            try {
                if (SizeAndTime(inboxFile) == was->second) return true;
            } catch (...) {
            }
        }
    }
    return false;
}

std::optional<fs::path> IntakeJournalOf(const fs::path& inboxFile) {
    const auto folder = WorkingPath();
    if (!folder) return std::nullopt;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        const auto ext = entry.path().extension();
        if (ext == kIntakeJournal) {
            const auto values = ReadJournal(entry.path());
            if (const auto it = values.find("source"); it != values.end() && it->second == inboxFile.string()) {
                return entry.path();
            }
        } else if (ext == kIntakeGroup) {
            for (const auto& values : ReadGroupJournal(entry.path())) {
                if (const auto it = values.find("source"); it != values.end() && it->second == inboxFile.string()) {
                    return entry.path();
                }
            }
        }
    }
    return std::nullopt;
}

namespace {

// A second name of source at path, its inode flushed (the bytes are the listener's,
// flushed already; the link count is the inode's own). False when the file system cannot
// give the file another name there (another file system, no hard links), leaving nothing.
bool LinkFlushed(const fs::path& source, const fs::path& path) {
    if (::link(source.c_str(), path.c_str()) != 0) {
        const int err = errno;
        if (err == EXDEV || err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP) return false;
        throw StorageException::FromErrno(err, path);
    }
    // Opened to read: this name never writes into the file it shares.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0) err = errno;
        ::close(fd);
    }
    if (err != 0) {
        ::unlink(path.c_str());
        throw StorageException::FromErrno(err, path);
    }
    return true;
}

} // namespace

ImportCopy ImportCopied(const Guid& id, const CaptureMgr::StorageFile& source, const CaptureMgr::StorageFolder& folder,
                        const std::string& copyName, const std::string& hdName, bool shareSource) {
    using Platform::Storage::GroupedSync;
    const auto working = WorkingPath();
    const fs::path journal = working ? *working / (id.ToString() + kImportJournal) : fs::path();
    const fs::path draft = working ? *working / (id.ToString() + kImportDraft) : fs::path();
    // Under a name listings skip until its bytes are on disk.
    const fs::path stray = folder.Path() / (std::string(Platform::Storage::StorageName::kTempPrefix) + copyName);
    const fs::path copy = folder.Path() / copyName, hd = folder.Path() / hdName;
    fs::path placed;
    bool journalPlaced = false;
    try {
        GroupedSync sync;
        if (working) {
            sync.AddText(draft,
                         JournalText({{"source", source.Path().string()},
                                      {"copy", copyName},
                                      {"ext", Text::ToUpper(source.FileType())},
                                      {"file", SizeAndTime(source.Path())}}),
                         S_IRUSR | S_IWUSR);
        }
        // A patient's image: the owner alone reads it, whatever the umask. A shared file
        // keeps the retained copy's mode, in folders the owner alone opens.
        if (!shareSource || !LinkFlushed(source.Path(), stray)) sync.AddCopy(source.Path(), stray, S_IRUSR | S_IWUSR);
        // The bytes of both on disk, then the journal under its name, then the copy: a
        // process ending between leaves a draft or a stray the next start removes, or a
        // journal whose copy, if placed, is whole.
        sync.FlushFiles();
        Step("import-flushed");
        const auto rename = [](const fs::path& from, const fs::path& to) {
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        };
        if (working) {
            if (const int err = rename(draft, journal)) throw StorageException::FromErrno(err, journal);
            journalPlaced = true;
        }
        if (const int err = rename(stray, copy)) throw StorageException::FromErrno(err, copy);
        placed = copy;
        ImportCopy result{CaptureMgr::StorageFile(copy), std::nullopt};
        if (const int err = rename(copy, hd)) {
            result.renameFailure = StorageException::FromErrno(err, hd).what();
        } else {
            placed = hd;
            result.copy = CaptureMgr::StorageFile(hd);
        }
        if (working) GroupedSync::FlushFolder(*working);
        GroupedSync::FlushFolder(folder.Path());
        return result;
    } catch (...) {
        Remove(stray);
        if (!placed.empty()) Remove(placed);
        if (working) {
            Remove(draft);
            if (journalPlaced) Remove(journal);
        }
        throw;
    }
}

void ImportDone(const Guid& id) {
    if (const auto folder = WorkingPath()) Remove(*folder / (id.ToString() + kImportJournal));
}

void ImportSourceKept(const Guid& id) {
    const auto folder = WorkingPath();
    if (!folder) return;
    const fs::path journal = *folder / (id.ToString() + kImportJournal);
    try {
        auto values = ReadJournal(journal);
        if (values.empty()) return;
        values["recorded"] = "1";
        Platform::Storage::AtomicFile::WriteAll(journal, std::string_view(JournalText(values)), S_IRUSR | S_IWUSR);
    } catch (...) {
        // Without the mark the next start still deletes the source while the record is there.
    }
}

void ProcessingBegins(const CaptureMgr::StorageFile& file) {
    const std::string path = file.Path().string();
    int ends = 1;
    {
        std::lock_guard lock(gEndedInLock);
        // The same file as the one the last process ended in, not a new one under its name.
        if (gEndedIn && SameFile(*gEndedIn, FileAsItIs(path, 0))) ends = gEndedIn->ends + 1;
    }
    tMarkedPath = path;
    std::string text = path;
    text += '\0';
    text += std::to_string(ends);
    tProcessingMarked = true;
    tProcessingMarkDurable = ends >= kEndsBeforeSetAside;
    if (!tProcessingMarkDurable) {
        // Not flushed: it stands for a process that ends, and the page cache outlives that;
        // a power cut that takes it only has the file processed again, as one end gets.
        std::ofstream mark(ProcessingMarkPath(), std::ios::binary | std::ios::trunc);
        mark << text;
        return;
    }
    // The count that sets the file aside is on disk before the processor runs, so that a
    // second end (a power cut too) is counted.
    try {
        Platform::Storage::AtomicFile::WriteAll(ProcessingMarkPath(), std::string_view(text), S_IRUSR | S_IWUSR);
    } catch (const std::exception&) {
        // Without it the file is only processed once more.
    }
}

void ProcessingEnded() {
    if (!tProcessingMarked) return;
    ProcessingOfMarkedFileEnded(false);
    tProcessingMarked = false;
    const fs::path mark = ProcessingMarkPath();
    Remove(mark);
    if (std::exchange(tProcessingMarkDurable, false)) {
        try {
            Platform::Storage::GroupedSync::FlushFolder(mark.parent_path());
        } catch (...) {
        }
    }
}

} // namespace RoadJournal

bool CaptureMgr::WaitForRoadRecovery(void (*passAgain)()) {
    std::unique_lock lock(gRecoveryLock);
    if (gRecovery != Recovery::Running || tRecovering) return true;
    ++gRecoveryWaiters;
    const bool ended = gRecoveryEnded.wait_for(lock, std::chrono::milliseconds(RoadRecoveryWaitBoundMs.load()),
                                               [] { return gRecovery != Recovery::Running; });
    --gRecoveryWaiters;
    if (ended) return true;
    if (std::find(gPassesAfterRecovery.begin(), gPassesAfterRecovery.end(), passAgain) == gPassesAfterRecovery.end())
        gPassesAfterRecovery.push_back(passAgain);
    return false;
}

int CaptureMgr::RoadRecoveryWaiters() {
    std::lock_guard lock(gRecoveryLock);
    return gRecoveryWaiters;
}

void CaptureMgr::RecoverInterruptedRoadAsync() {
    {
        std::unique_lock lock(gRecoveryLock);
        if (AwaitRecoveryElsewhere(lock)) return;
        gRecovery = Recovery::Running;
    }
    tRecovering = true;
    // Done only once everything below has ended, on every way out.
    struct EndRecovery {
        ~EndRecovery() {
            tRecovering = false;
            std::vector<void (*)()> again;
            {
                std::lock_guard lock(gRecoveryLock);
                gRecovery = Recovery::Done;
                again.swap(gPassesAfterRecovery);
            }
            gRecoveryEnded.notify_all();
            for (auto* pass : again) StartBackgroundRun(pass);
        }
    } end;
    if (RoadStepHookForTesting) RoadStepHookForTesting("recovery-begun");
    // Before anything reads the record folders.
    try {
        SweepInterruptedRecordWrites();
    } catch (...) {
    }
    const auto folder = WorkingPath();
    if (!folder) return;
    try {
        SetAsideFileThatEndedTheProcess(*folder);
    } catch (...) {
    }
    try {
        std::vector<fs::path> intakes, groups, imports, strays, drafts, importDrafts;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(*folder, ec)) {
            const std::string ext = entry.path().extension().string();
            if (ext == kIntakeJournal) intakes.push_back(entry.path());
            else if (ext == kIntakeGroup) groups.push_back(entry.path());
            else if (ext == kImportJournal) imports.push_back(entry.path());
            else if (ext == kIntakeCopy) strays.push_back(entry.path());
            else if (ext == kIntakeDraft) drafts.push_back(entry.path());
            else if (ext == kImportDraft) importDrafts.push_back(entry.path());
        }
        for (const auto& j : intakes) {
            try {
                RecoverIntake(j);
            } catch (...) {
            }
        }
        for (const auto& j : groups) {
            try {
                RecoverIntakeGroup(j);
            } catch (...) {
            }
        }
        {
            std::lock_guard lock(gKeptIntakesLock);
            for (const auto* list : {&intakes, &groups}) {
                for (const auto& j : *list) {
                    if (Exists(j)) gKeptIntakes.insert(j);
                }
            }
        }
        // A journal never put in place: its copy is still a stray, removed below.
        for (const auto& d : drafts) Remove(d);
        for (const auto& d : importDrafts) {
            try {
                RecoverImportDraft(d);
            } catch (...) {
            }
        }
        // A copy cut short before its journal was written: its inbox file is still there.
        for (const auto& s : strays) {
            if (!Exists(fs::path(s).replace_extension("").string() + kIntakeJournal)) Remove(s);
        }
        ResumeCounts counts;
        try {
            counts.before = ReadResumes();
        } catch (...) {
        }
        for (const auto& j : imports) {
            try {
                RecoverImport(j, *folder, counts);
            } catch (...) {
            }
        }
        // The resumes of the last start that none of this one follows have ended.
        try {
            WriteResumes(counts.now);
        } catch (...) {
        }
        // After the imports' journals: a photo whose import had stored it is gone by now, so
        // what is left there was never taken in.
        TakeInLeftPhotos(*folder);
    } catch (...) {
        AppendCapturePipelineDiagnosticAsync("interrupted-road-recovery-failed",
                                             "The recovery of an interrupted import could not finish. " +
                                                 ExceptionMessage(std::current_exception()));
    }
}

void CaptureMgr::ResetRoadRecovery() {
    {
        std::lock_guard lock(gRecoveryLock);
        gRecovery = Recovery::NotRun;
    }
    gRecoveryEnded.notify_all();
    std::lock_guard lock(gKeptIntakesLock);
    gKeptIntakes.clear();
}

} // namespace TalWinRT
