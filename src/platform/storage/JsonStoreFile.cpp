#include "platform/storage/JsonStoreFile.h"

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

JsonStoreFile::JsonStoreFile(fs::path path) : mPath(std::move(path)) {}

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

void JsonStoreFile::LoadIfChanged(bool underLock) {
    struct stat st {};
    if (::stat(mPath.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            ThrowErrno(errno, mPath);
        }
        mObject = nlohmann::json::object();
        mSignature = {};
        mLoaded = true;
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        // A folder (or anything else) where the file belongs is not a damaged file: setting
        // it aside would move someone's folder, so refuse and leave it where it is.
        ThrowErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, mPath);
    }
    Signature sig{st.st_ino, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (mLoaded && sig == mSignature) {
        return;
    }
    std::ifstream in(mPath, std::ios::binary);
    if (!in) {
        ThrowErrno(errno ? errno : EIO, mPath);
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    nlohmann::json parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Set aside only under the folder lock, so that a file another process is
        // replacing at this moment is not taken for a broken one.
        if (!underLock) {
            FolderLock lock(mPath.parent_path());
            mLoaded = false;
            LoadIfChanged(true);
            return;
        }
        const fs::path aside = SetAsideFile::Move(mPath);
        Report(fmt::format("stage=settings-load detail=The file {} could not be read as a JSON object; it was kept as {} "
                           "and the settings start empty.",
                           mPath.string(), aside.filename().string()));
        mObject = nlohmann::json::object();
        mSignature = {};
        mLoaded = true;
        return;
    }
    mObject = std::move(parsed);
    mSignature = sig;
    mLoaded = true;
}

nlohmann::json JsonStoreFile::Snapshot() {
    std::lock_guard guard(mLock);
    LoadIfChanged(false);
    return mObject;
}

void JsonStoreFile::Update(const std::function<void(nlohmann::json& object)>& change) {
    std::lock_guard guard(mLock);
    std::error_code ec;
    fs::create_directories(mPath.parent_path(), ec);
    FolderLock lock(mPath.parent_path());
    mLoaded = false; // always start from what is on disk now
    LoadIfChanged(true);
    nlohmann::json next = mObject;
    change(next);
    AtomicFile::WriteAll(mPath, next.dump(2), 0600);
    mObject = std::move(next);
    struct stat st {};
    if (::stat(mPath.c_str(), &st) == 0) {
        mSignature = {st.st_ino, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
}

} // namespace Platform::Storage
