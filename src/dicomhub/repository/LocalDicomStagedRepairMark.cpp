#include "dicomhub/repository/LocalDicomStagedRepairMark.h"

#include "dicomhub/repository/LocalDicomIntakeFiles.h"
#include "platform/storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>
#include <utility>

namespace TalWinRT {

namespace fs = std::filesystem;

// The mark's text: the staged file's name, a line break and the ends in a row.
std::optional<LocalDicomStagedRepairMark::Ended> LocalDicomStagedRepairMark::Read(const fs::path& markFile) {
    std::ifstream in(markFile, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Ended ended;
    std::string count;
    std::getline(in, ended.Name);
    std::getline(in, count);
    if (ended.Name.empty() || ended.Name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    int n = 0;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    ended.Ends = ec == std::errc() && end == count.data() + count.size() && n > 1 ? std::min(n, 1000) : 1;
    return ended;
}

LocalDicomStagedRepairMark::LocalDicomStagedRepairMark(fs::path markFile) : mFile(std::move(markFile)) {
    std::error_code ec;
    // A mark found may have been flushed: it is removed as one that was.
    mWritten = mDurable = fs::exists(mFile, ec);
    if (mWritten) {
        mFound = Read(mFile);
    }
}

void LocalDicomStagedRepairMark::Leave(const fs::path& markFile, const Ended& ended) {
    const std::string text = ended.Name + "\n" + std::to_string(ended.Ends) + "\n";
    Platform::Storage::AtomicFile::WriteAll(markFile, std::string_view(text), S_IRUSR | S_IWUSR);
}

void LocalDicomStagedRepairMark::Begin(const std::string& name, int ends) {
    const std::string text = name + "\n" + std::to_string(ends) + "\n";
    // Once a mark was flushed, each that replaces it is too: a power cut must not bring back
    // the flushed count of a file whose handling has ended well.
    const bool durable = ends >= kEndsBeforeQuarantine || mDurable;
    if (durable) {
        Platform::Storage::AtomicFile::WriteAll(mFile, std::string_view(text), S_IRUSR | S_IWUSR);
    } else {
        auto& files = LocalDicomIntakeFiles::Current();
        const int fd = files.Open(mFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot write " + mFile.string());
        }
        const ssize_t written = files.Write(fd, text.data(), text.size());
        const int err = errno;
        files.Close(fd);
        if (written != static_cast<ssize_t>(text.size())) {
            throw std::system_error(written < 0 ? err : EIO, std::generic_category(), "cannot write " + mFile.string());
        }
    }
    mWritten = true;
    mDurable = mDurable || durable;
}

void LocalDicomStagedRepairMark::End() noexcept {
    if (!mWritten) {
        return;
    }
    mWritten = false;
    LocalDicomIntakeFiles::Remove(mFile);
    if (std::exchange(mDurable, false)) {
        try {
            LocalDicomIntakeFiles::FlushPath(mFile.parent_path());
        } catch (...) {
        }
    }
}

} // namespace TalWinRT
