#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/repository/LocalDicomRetainedCopy.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

class LocalDicomRepositoryService;

// An incoming instance read once for everything that follows its arrival: the caller's
// own checks, the receive preflight and the registration. The preflight leaves the
// retained form it produced (staged, hashed) here, so that the registration files those
// bytes instead of reading, hashing and writing the instance again. A staged form that
// is never filed is removed with the object.
class LocalDicomIncomingInstance {
public:
    // Reads the whole file into memory, so the object stays valid when the file is moved
    // afterwards. Throws std::runtime_error when it is not a readable DICOM file.
    explicit LocalDicomIncomingInstance(const std::filesystem::path& file);
    ~LocalDicomIncomingInstance();
    LocalDicomIncomingInstance(const LocalDicomIncomingInstance&) = delete;
    LocalDicomIncomingInstance& operator=(const LocalDicomIncomingInstance&) = delete;

    const LocalDicomRetainedCopy& Copy() const { return *mCopy; }
    LocalDicomRetainedCopy& Copy() { return *mCopy; }

private:
    friend class LocalDicomRepositoryService;

    std::unique_ptr<LocalDicomRetainedCopy> mCopy;
    // Set by the preflight: the record built from the copy (or why there is none) and
    // the staged retained form whose hash the record carries.
    bool mBuilt = false;
    std::optional<LocalDicomIndexRecord> mRecord;
    std::string mFailureDetail;
    std::filesystem::path mStaged;
};

} // namespace TalWinRT
