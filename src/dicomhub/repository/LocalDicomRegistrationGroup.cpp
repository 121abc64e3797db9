/*
 * Removes and measures a group's staged forms, using the entries the repository service adds.
 */
#include "dicomhub/repository/LocalDicomRegistrationGroup.h"

#include <system_error>

namespace TalWinRT {

LocalDicomRegistrationGroup::~LocalDicomRegistrationGroup() {
    std::error_code ec;
    for (const auto& e : mEntries) {
        // An entry already filed has an empty path here, so nothing is removed.
        std::filesystem::remove(e.Staged, ec);
    }
}

int64_t LocalDicomRegistrationGroup::StagedBytes() const {
    int64_t bytes = 0;
    for (const auto& e : mEntries) {
        // Taken from the record, so no disk access.
        bytes += e.Record.FileSizeBytes;
    }
    return bytes;
}

bool LocalDicomRegistrationGroup::Contains(const std::string& sopInstanceUid) const {
    return mSopInstanceUids.count(sopInstanceUid) != 0;
}

} // namespace TalWinRT
