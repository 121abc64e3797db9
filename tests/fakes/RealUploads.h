#pragma once

#include "fakes/FakeBlobStore.h"
#include "fakes/FakeCloud.h"
#include "platform/transfer/BackgroundTransfer.h"

#include <filesystem>

namespace TestKit {

// The real background transfer service, its journal in a folder of the test's, uploading to
// the fake blob store that the fake cloud's upload preparation names; both undone when it goes.
class RealUploads {
public:
    RealUploads(FakeCloud& cloud, FakeBlobStore& blobs, const std::filesystem::path& journalFolder) : mCloud(cloud) {
        Platform::Transfer::BackgroundTransferService::Options options;
        options.JournalFile = journalFolder / Platform::Transfer::BackgroundTransferService::kJournalFileName;
        Platform::Transfer::BackgroundTransferService::Install(options);
        mCloud.SetBlobStore(&blobs);
    }
    ~RealUploads() {
        Platform::Transfer::BackgroundTransferService::Shutdown();
        mCloud.SetBlobStore(nullptr);
    }
    RealUploads(const RealUploads&) = delete;
    RealUploads& operator=(const RealUploads&) = delete;

private:
    FakeCloud& mCloud;
};

} // namespace TestKit
