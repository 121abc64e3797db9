#include "dicomhub/repository/LocalDicomIncomingInstance.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <system_error>

namespace TalWinRT {

LocalDicomIncomingInstance::LocalDicomIncomingInstance(const std::filesystem::path& file,
                                                       LocalDicomRetainedCopy::Load load)
    : mCopy(std::make_unique<LocalDicomRetainedCopy>(file, load)) {}

LocalDicomIncomingInstance::LocalDicomIncomingInstance(std::unique_ptr<DcmDataset> dataset)
    : mCopy(std::make_unique<LocalDicomRetainedCopy>(std::move(dataset))) {}

LocalDicomIncomingInstance::~LocalDicomIncomingInstance() {
    std::error_code ec;
    if (!mStaged.empty()) {
        std::filesystem::remove(mStaged, ec);
    }
}

void LocalDicomIncomingInstance::SetReceivedForm(const std::filesystem::path& file, std::string sha256,
                                                 std::filesystem::path reservedStagingFile,
                                                 LocalDicomRepositoryService::SealAhead* sealAhead,
                                                 int receivedDescriptor) {
    mReceivedDescriptor = receivedDescriptor;
    mReceivedFile = file;
    mReceivedSha256 = std::move(sha256);
    mReservedStaging = std::move(reservedStagingFile);
    mSealAhead = sealAhead;
}

} // namespace TalWinRT
