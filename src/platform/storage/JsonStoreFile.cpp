#include "platform/storage/JsonStoreFile.h"

#include "platform/runtime/ThreadPool.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/SetAsideFile.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageInternals.h"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform::Storage {

using Internal::ThrowErrno;

namespace {
std::mutex gReporterLock;
std::function<void(const std::string&)> gReporter;

// Holds an exclusive advisory lock on a folder for the length of a read-change-write.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) {
        mFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mFd < 0) {
            ThrowErrno(errno, folder);
        }
        while (::flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() { ::close(mFd); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int mFd = -1;
};

} // namespace

using Signature = std::tuple<uint64_t, uint64_t, int64_t, long>;

struct JsonStoreFile::State {
    State(fs::path p, Writes w) : path(std::move(p)), writes(w) {}

    const fs::path path;
    const Writes writes;
    std::mutex lock; // everything below
    nlohmann::json object = nlohmann::json::object();
    Signature signature{};
    bool loaded = false;
    std::vector<Change> inFlight; // taken by the write that runs now
    std::vector<Change> queued;   // for the next write
    bool writePosted = false;
    std::mutex writeLock; // one write at a time

    void ApplyPending(nlohmann::json& target) const {
        for (const auto& change : inFlight) change(target);
        for (const auto& change : queued) change(target);
    }
    // Called with lock held. False, with nothing changed, when the file does not parse and
    // underLock is not set: it is set aside only under the folder lock, which is taken
    // before lock, never inside it (the write behind holds the folder lock and then takes
    // lock), so the caller lets go of lock and comes back with both.
    bool LoadIfChanged(bool underLock);
    // Runs use with lock held, on the object as loaded now.
    template <class Use>
    auto WithLoaded(Use&& use);
    bool WriteBehind();
};

namespace {

Signature SignatureOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::string Describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

JsonStoreFile::JsonStoreFile(fs::path path, Writes writes) : mState(std::make_shared<State>(std::move(path), writes)) {}

JsonStoreFile::~JsonStoreFile() {
    if (mState->writes == Writes::Behind) Flush();
}

const fs::path& JsonStoreFile::Path() const { return mState->path; }

void JsonStoreFile::SetDiagnosticReporter(std::function<void(const std::string&)> reporter) {
    std::lock_guard guard(gReporterLock);
    gReporter = std::move(reporter);
}

void JsonStoreFile::Report(const std::string& line) {
    std::function<void(const std::string&)> reporter;
    {
        std::lock_guard guard(gReporterLock);
        reporter = gReporter;
    }
    if (reporter) {
        reporter(line);
    } else {
        std::cerr << line << std::endl;
    }
}

bool JsonStoreFile::State::LoadIfChanged(bool underLock) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            ThrowErrno(errno, path);
        }
        if (loaded && signature == Signature{}) return true;
        object = nlohmann::json::object();
        ApplyPending(object);
        signature = {};
        loaded = true;
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        // A folder (or anything else) where the file belongs is not a damaged file: setting
        // it aside would move someone's folder, so refuse and leave it where it is.
        ThrowErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    }
    Signature sig{st.st_ino, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (loaded && sig == signature) {
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ThrowErrno(errno ? errno : EIO, path);
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    nlohmann::json parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Set aside only under the folder lock, so that a file another process is
        // replacing at this moment is not taken for a broken one.
        if (!underLock) return false;
        const fs::path aside = SetAsideFile::Move(path);
        Report(fmt::format("stage=settings-load detail=The file {} could not be read as a JSON object; it was kept as {} "
                           "and the settings start empty.",
                           path.string(), aside.filename().string()));
        object = nlohmann::json::object();
        ApplyPending(object);
        signature = {};
        loaded = true;
        return true;
    }
    object = std::move(parsed);
    ApplyPending(object);
    signature = sig;
    loaded = true;
    return true;
}

template <class Use>
auto JsonStoreFile::State::WithLoaded(Use&& use) {
    {
        std::lock_guard guard(lock);
        if (LoadIfChanged(false)) return use();
    }
    FolderLock folder(path.parent_path());
    std::lock_guard guard(lock);
    loaded = false;
    LoadIfChanged(true);
    return use();
}

namespace {

// The object on disk now, read under the folder lock the caller holds: empty without a
// file, and a file that is not a JSON object is set aside as when it is read.
nlohmann::json ReadUnderFolderLock(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) ThrowErrno(errno, path);
        return nlohmann::json::object();
    }
    if (!S_ISREG(st.st_mode)) ThrowErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    std::ifstream in(path, std::ios::binary);
    if (!in) ThrowErrno(errno ? errno : EIO, path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    nlohmann::json parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        const fs::path aside = SetAsideFile::Move(path);
        JsonStoreFile::Report(fmt::format("stage=settings-load detail=The file {} could not be read as a JSON object; "
                                          "it was kept as {} and the settings start empty.",
                                          path.string(), aside.filename().string()));
        return nlohmann::json::object();
    }
    return parsed;
}

} // namespace

bool JsonStoreFile::State::WriteBehind() {
    // Only this function changes inFlight, and only under writeLock: it reads the batch
    // without the state lock, which readers hold while they replay it.
    std::lock_guard one(writeLock);
    {
        std::lock_guard guard(lock);
        writePosted = false;
        if (queued.empty()) return true;
        inFlight = std::move(queued);
        queued.clear();
    }
    try {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        // The folder lock before the state lock, as everywhere.
        FolderLock folder(path.parent_path());
        nlohmann::json next = ReadUnderFolderLock(path);
        for (const auto& change : inFlight) change(next);
        AtomicFile::WriteAll(path, next.dump(2), 0600);
        std::lock_guard guard(lock);
        inFlight.clear();
        object = std::move(next);
        for (const auto& change : queued) change(object);
        signature = SignatureOf(path);
        loaded = true;
        return true;
    } catch (...) {
        const auto error = std::current_exception();
        {
            std::lock_guard guard(lock);
            auto waiting = std::move(queued);
            queued = std::move(inFlight);
            inFlight.clear();
            for (auto& change : waiting) queued.push_back(std::move(change));
        }
        Report(fmt::format("stage=settings-write detail=The file {} could not be written; the changes are kept in "
                           "memory and written with the next change. error={}",
                           path.string(), Describe(error)));
        return false;
    }
}

nlohmann::json JsonStoreFile::Snapshot() {
    return mState->WithLoaded([this] { return mState->object; });
}

void JsonStoreFile::Update(const Change& change) {
    auto& s = *mState;
    if (s.writes == Writes::Behind) {
        const bool post = s.WithLoaded([&s, &change] {
            change(s.object);
            s.queued.push_back(change);
            if (s.writePosted) return false;
            s.writePosted = true;
            return true;
        });
        if (!post) return;
        if (!Platform::Runtime::ThreadPool::Default()->Post([state = mState] { state->WriteBehind(); })) {
            s.WriteBehind();
        }
        return;
    }
    std::error_code ec;
    fs::create_directories(s.path.parent_path(), ec);
    FolderLock lock(s.path.parent_path());
    std::lock_guard guard(s.lock);
    s.loaded = false; // always start from what is on disk now
    s.LoadIfChanged(true);
    nlohmann::json next = s.object;
    change(next);
    AtomicFile::WriteAll(s.path, next.dump(2), 0600);
    s.object = std::move(next);
    s.signature = SignatureOf(s.path);
}

bool JsonStoreFile::Flush() {
    if (mState->writes == Writes::Through) return true;
    return mState->WriteBehind();
}

} // namespace Platform::Storage
