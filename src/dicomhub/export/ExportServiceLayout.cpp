/*
 * Turns package paths, file names and file identities into strings, and resolves stored relative
 * paths back to files without leaving the package folder. A stamp joins the device, inode, size,
 * times and hash of a regular file, so a later check takes one stat and a string comparison.
 * RecordFileStamp may first move the file's modification time back, while the matching methods
 * only read. The stat that the path lookup hands back can go straight into StatMatchesStamp, which
 * spares another call.
 */
#include "dicomhub/export/ExportService.h"

#include "platform/runtime/Text.h"
#include "platform/security/Sha256.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;
namespace fs = std::filesystem;

namespace {

// SafeFileName replaces these characters and the package lookup rejects them, so a change here
// affects both new names and paths already stored. Bytes from 128 up pass, which keeps UTF-8 text
// intact.
bool ForbiddenInFileName(unsigned char c) {
    return c < 32 || c == '"' || c == '<' || c == '>' || c == '|' || c == ':' || c == '*' || c == '?' ||
           c == '\\' || c == '/';
}

} // namespace

// A blank part is dropped along with its separator: "a", "", "b" gives "a/b". Other parts are
// joined as they stand, untrimmed.
std::string ExportService::BuildPackageRelativePath(const std::optional<std::vector<Text>>& parts) {
    std::string path;
    if (!parts) return path;
    for (const auto& part : *parts) {
        if (PT::Text::IsBlank(part)) continue;
        if (!path.empty()) path += '/';
        path += *part;
    }
    return path;
}

std::string ExportService::SafeFileName(const Text& value) {
    std::string text = PT::Text::IsBlank(value) ? std::string("unknown") : PT::Text::Trim(*value);
    for (char& c : text) {
        if (ForbiddenInFileName(static_cast<unsigned char>(c))) c = '_';
    }
    if (PT::Text::Utf16Length(text) > MaxPackageFileNameLength) {
        // Cut at a code point, never inside one; characters beyond the basic plane count twice.
        std::string cut;
        size_t units = 0;
        for (size_t i = 0; i < text.size();) {
            const unsigned char lead = static_cast<unsigned char>(text[i]);
            // The lead byte gives the length of the UTF-8 sequence. A stray continuation byte
            // counts as one, so the loop still advances.
            const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            const size_t w = len == 4 ? 2 : 1;
            // A two-unit character that finds one unit left is dropped whole, so the result may
            // end one unit short of the limit.
            if (units + w > MaxPackageFileNameLength) break;
            cut.append(text, i, len);
            units += w;
            i += len;
        }
        text = std::move(cut);
    }
    return text;
}

Text ExportService::ComputeSha256Async(const std::optional<StorageFile>& file) {
    if (!file) return std::nullopt;
    return Platform::Security::Sha256::HashFileHex(file->Path());
}

namespace {

// The hash is trimmed and lowered so that its spelling cannot cause a mismatch. Nanoseconds are
// padded to nine digits: 5 s and 7 ns becomes "5.000000007". Stored stamps are compared as text,
// so changing this format invalidates them all.
Text StampOf(const struct stat& st, const Text& sha256) {
    if (PT::Text::IsBlank(sha256) || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string hash = PT::Text::Trim(*sha256);
    for (char& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return fmt::format("v1:{}:{}:{}:{}.{:09}:{}.{:09}:{}", static_cast<uint64_t>(st.st_dev),
                       static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                       static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
                       static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec), hash);
}

} // namespace

Text ExportService::BuildFileStamp(const std::optional<StorageFile>& file, const Text& sha256) {
    if (!file || PT::Text::IsBlank(sha256)) return std::nullopt;
    struct stat st {};
    if (::stat(file->Path().c_str(), &st) != 0) return std::nullopt;
    return StampOf(st, sha256);
}

// A write in the same clock tick as the stamp could leave the modification time unchanged and go
// unnoticed. A file whose time is not older than the current tick is therefore dated just before
// it, and any later write then shows a different time.
Text ExportService::RecordFileStamp(const std::optional<StorageFile>& file, const Text& sha256) {
    if (!file || PT::Text::IsBlank(sha256)) return std::nullopt;
    struct stat st {};
    if (::stat(file->Path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    timespec tick {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &tick) != 0) return std::nullopt;
    const auto notBefore = [](const timespec& a, const timespec& b) {
        return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
    };
    if (notBefore(st.st_mtim, tick)) {
        timespec times[2];
        // The access time stays as it is.
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = tick;
        if (times[1].tv_nsec > 0) {
            times[1].tv_nsec -= 1;
        } else {
            // Borrows a second when the nanoseconds are zero: 100.000000000 becomes 99.999999999.
            times[1].tv_sec -= 1;
            times[1].tv_nsec = 999999999;
        }
        if (::utimensat(AT_FDCWD, file->Path().c_str(), times, 0) != 0) return std::nullopt;
    }
    // Reads the file's status afresh, because utimensat has changed both the modification and the
    // change time.
    return BuildFileStamp(file, sha256);
}

bool ExportService::FileMatchesStamp(const std::optional<StorageFile>& file, const Text& stamp, const Text& sha256) {
    if (PT::Text::IsBlank(stamp)) return false;
    const Text now = BuildFileStamp(file, sha256);
    return now && *now == PT::Text::Trim(*stamp);
}

bool ExportService::StatMatchesStamp(const struct stat& st, const Text& stamp, const Text& sha256) {
    if (PT::Text::IsBlank(stamp)) return false;
    const Text now = StampOf(st, sha256);
    return now && *now == PT::Text::Trim(*stamp);
}

// No file counts as length 0, but a file whose size cannot be read throws.
uint64_t ExportService::GetFileLengthAsync(const std::optional<StorageFile>& file) {
    if (!file) return 0;
    return static_cast<uint64_t>(fs::file_size(file->Path()));
}

std::optional<StorageFile> ExportService::TryGetPackageRelativeFileAsync(const std::optional<StorageFolder>& packageFolder,
                                                                        const Text& relativePath, struct stat* found) {
    if (!packageFolder || PT::Text::IsBlank(relativePath)) return std::nullopt;
    const std::string& raw = *relativePath;
    // Rooted paths and drive prefixes such as "C:" are refused before splitting, which would
    // otherwise drop the leading separator.
    if (raw.starts_with('/') || raw.starts_with('\\') || (raw.size() >= 2 && raw[1] == ':')) return std::nullopt;
    std::vector<std::string> parts;
    std::string current;
    for (char c : raw) {
        if (c == '/' || c == '\\') {
            // Empty segments vanish, so "a//b" and "a\b" both yield "a" and "b".
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    if (parts.empty()) return std::nullopt;
    for (const auto& part : parts) {
        if (part == "." || part == "..") return std::nullopt;
        for (char c : part) {
            if (ForbiddenInFileName(static_cast<unsigned char>(c))) return std::nullopt;
        }
    }
    // A path spelt as on disk through plain folders to a plain file stays inside the package
    // whatever the package folder itself is: one lstat per part proves it. Another spelling,
    // a link or anything odd takes the lookup below, which settles those.
    {
        fs::path current = packageFolder->Path();
        struct stat st {};
        bool plain = true;
        for (size_t i = 0; plain && i < parts.size(); ++i) {
            current /= parts[i];
            // Inner parts must be real folders and the last a regular file; lstat does not follow
            // links, so a link fails here.
            plain = ::lstat(current.c_str(), &st) == 0 && (i + 1 == parts.size() ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode));
        }
        if (plain) {
            if (found) *found = st;
            return StorageFile(current);
        }
    }
    try {
        StorageFolder folder = *packageFolder;
        for (size_t i = 0; i + 1 < parts.size(); ++i) folder = folder.GetFolderAsync(parts[i]);
        StorageFile file = folder.GetFileAsync(parts.back());
        // A link inside the package could still lead out of it.
        std::error_code ec;
        const fs::path root = fs::weakly_canonical(packageFolder->Path(), ec);
        const fs::path target = fs::weakly_canonical(file.Path(), ec);
        if (ec) return std::nullopt;
        auto rel = target.lexically_relative(root);
        // With root /p, a target /q/x gives "../q/x" and is refused, while /p/a/x gives "a/x" and
        // passes.
        if (rel.empty() || *rel.begin() == "..") return std::nullopt;
        if (found && ::stat(file.Path().c_str(), found) != 0) return std::nullopt;
        return file;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace Dicomhub::Export
