#include "dicomhub/repository/LocalDicomIncomingInstance.h"

#include <system_error>

namespace TalWinRT {

LocalDicomIncomingInstance::LocalDicomIncomingInstance(const std::filesystem::path& file)
    : mCopy(std::make_unique<LocalDicomRetainedCopy>(file, LocalDicomRetainedCopy::Load::InMemory)) {}

LocalDicomIncomingInstance::~LocalDicomIncomingInstance() {
    if (!mStaged.empty()) {
        std::error_code ec;
        std::filesystem::remove(mStaged, ec);
    }
}

void LocalDicomIncomingInstance::SetReceivedForm(const std::filesystem::path& file, std::string sha256,
                                                 std::filesystem::path reservedStagingFile) {
    mReceivedFile = file;
    mReceivedSha256 = std::move(sha256);
    mReservedStaging = std::move(reservedStagingFile);
}

} // namespace TalWinRT
