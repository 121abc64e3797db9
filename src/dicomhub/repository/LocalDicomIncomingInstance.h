#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/repository/LocalDicomRetainedCopy.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class DcmDataset;

namespace TalWinRT {

// An incoming instance read once for everything that follows its arrival: the caller's
// own checks, the receive preflight and the registration. The preflight leaves the
// retained form it produced (staged, hashed) here, so that the registration files those
// bytes instead of reading, hashing and writing the instance again. A staged form that
// is never filed is removed with the object.
class LocalDicomIncomingInstance {
public:
    // Reads the whole file into memory (Load::InMemory), so the object stays valid when the
    // file is moved afterwards; with Load::Lazy its large values stay in the file, which must
    // then keep its name while the object is used. Throws std::runtime_error when it is not
    // a readable DICOM file (DicomStructureRefused when the structure check refused it).
    explicit LocalDicomIncomingInstance(const std::filesystem::path& file,
                                        LocalDicomRetainedCopy::Load load = LocalDicomRetainedCopy::Load::InMemory);
    // Takes over a data set received in memory.
    explicit LocalDicomIncomingInstance(std::unique_ptr<DcmDataset> dataset);
    ~LocalDicomIncomingInstance();
    LocalDicomIncomingInstance(const LocalDicomIncomingInstance&) = delete;
    LocalDicomIncomingInstance& operator=(const LocalDicomIncomingInstance&) = delete;

    const LocalDicomRetainedCopy& Copy() const { return *mCopy; }
    LocalDicomRetainedCopy& Copy() { return *mCopy; }

    // Says that `file` was written as its retained form would be (our file meta header,
    // then the data set as received) and that `sha256` is the hash of its bytes. When the
    // retained form hashes the same, the file itself is staged, by a link, instead of the
    // same bytes being written again; it must then never be written in place.
    // When `reservedStagingFile` is given, the same bytes are also under that name in the
    // staging folder (a name made durable beforehand, ReserveStagingFiles): the instance is
    // then staged without a new name at all.
    // A seal of the reserved staging file started as it was received is given as sealAhead;
    // the registration takes it when it seals that file with the same hash and source.
    // receivedDescriptor, when given, is a descriptor of the file's writer, kept open by the
    // caller until the instance is registered: the flush of the file goes through it.
    void SetReceivedForm(const std::filesystem::path& file, std::string sha256,
                         std::filesystem::path reservedStagingFile = {},
                         LocalDicomRepositoryService::SealAhead* sealAhead = nullptr, int receivedDescriptor = -1);
    // Whether the repository took the reserved staging file over (it then removes or files
    // it); until then it is the caller's to remove.
    bool ReservedStagingFileTaken() const { return mReservedTaken; }

private:
    friend class LocalDicomRepositoryService;

    std::unique_ptr<LocalDicomRetainedCopy> mCopy;
    // Set by the preflight: the record built from the copy (or why there is none) and
    // the staged retained form whose hash the record carries.
    bool mBuilt = false;
    std::optional<LocalDicomIndexRecord> mRecord;
    std::string mFailureDetail;
    std::filesystem::path mStaged;
    bool mStagedDurablyNamed = false;
    std::shared_ptr<LocalDicomPendingFlush> mStagedPending;
    int mReceivedDescriptor = -1;
    std::filesystem::path mReceivedFile;
    std::string mReceivedSha256;
    std::filesystem::path mReservedStaging;
    bool mReservedTaken = false;
    LocalDicomRepositoryService::SealAhead* mSealAhead = nullptr;
};

} // namespace TalWinRT
