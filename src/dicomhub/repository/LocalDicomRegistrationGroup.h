#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace TalWinRT {

class LocalDicomRepositoryService;

// Registrations made durable together rather than one by one: each staged retained form
// waits here, written but not flushed and without its row, until
// LocalDicomRepositoryService::CommitRegistrationGroupAsync flushes them all at once,
// commits their rows in one transaction and files them. Staged forms of a group that is
// never committed are removed with it; a crash leaves them to the start-up repair, which
// removes staged forms that no row names.
class LocalDicomRegistrationGroup {
public:
    LocalDicomRegistrationGroup() = default;
    ~LocalDicomRegistrationGroup();
    LocalDicomRegistrationGroup(const LocalDicomRegistrationGroup&) = delete;
    LocalDicomRegistrationGroup& operator=(const LocalDicomRegistrationGroup&) = delete;

    size_t Size() const { return mEntries.size(); }
    bool Empty() const { return mEntries.empty(); }
    // The size of the retained forms waiting here.
    int64_t StagedBytes() const;
    // Whether a registration of the instance waits here (a second one must wait for the
    // group's commit, as it is judged against the first one's row).
    bool Contains(const std::string& sopInstanceUid) const;
    const std::set<std::string>& SopInstanceUids() const { return mSopInstanceUids; }

private:
    friend class LocalDicomRepositoryService;

    struct Entry {
        LocalDicomIndexRecord Record;
        std::filesystem::path Staged;
        std::filesystem::path Destination;
    };
    std::vector<Entry> mEntries;
    std::set<std::string> mSopInstanceUids;
};

} // namespace TalWinRT
