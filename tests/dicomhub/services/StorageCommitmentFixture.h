/*
 * Gives each storage commitment test a clean service, journal store and settings, with dialogs
 * sent to a headless service and short report timeouts. The helpers follow the course of a
 * commitment: RegisterRequestor supplies the address for the callback, Retain puts an instance in
 * the index, and Item and Request build the message that refers to it. JournalSql reads the
 * journal database through the sqlite3 shell, so a check does not lean on the store's own reading
 * code.
 */
#pragma once

#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/services/StorageCommitmentPeers.h"

#include "appcore/App.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "dicomhub/services/LocalDicomStorageCommitmentStore.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/xaml/HeadlessDialogService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace HubTest {

// A fresh journal, index and settings; the requester "MODALITY" is registered for the
// callback at the port a test gives it.
class StorageCommitmentFixture : public HubFixture {
protected:
    using Service = TalWinRT::LocalDicomStorageCommitmentService;
    using Store = TalWinRT::LocalDicomStorageCommitmentStore;

    void SetUp() override {
        // The base is set up first and torn down last, so the resets here and in TearDown run
        // while its environment is in place.
        HubFixture::SetUp();
        TalWinRT::DicomConfigService::ResetForTesting();
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        Store::ResetInstance();
        Service::ResetInstance();
        // Far above what a loaded machine needs, yet a silent peer ends a test in seconds.
        Service::SetReportTimeouts({30, 30, 3});
    }
    void TearDown() override {
        // Work still queued on the pool could be using the service, so the pool is drained before
        // the instance is reset.
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        // The retries a test left scheduled go with its service.
        Service::ResetInstance();
        // The timeouts are set through a static call and would outlast this test; an empty value
        // replaces the short ones from SetUp.
        Service::SetReportTimeouts({});
        TalWinRT::DicomConfigService::ResetForTesting();
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        HubFixture::TearDown();
    }

    // The title must match the one a request carries. The defaults agree: here, in Request and in
    // NActionArgs::CallingAe it is "MODALITY".
    static void RegisterRequestor(int port, const std::string& policy = "local-retained",
                                  const std::string& title = "MODALITY") {
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = title;
        e.Host = "127.0.0.1";
        e.Port = port;
        e.StorageCommitmentDurabilityPolicy = policy;
        TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    }

    // Retains an instance as the listener does and returns the retained file.
    std::filesystem::path Retain(const std::string& sop, const std::string& sopClass = Instance().SopClass) {
        Instance inst;
        inst.Sop = sop;
        inst.SopClass = sopClass;
        const auto file = WriteDicom(scratch.Path() / (sop + ".dcm"), inst);
        // EXPECT rather than ASSERT, because a gtest ASSERT can't be used in a function that
        // returns a value.
        EXPECT_TRUE(TalWinRT::LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(
            file, std::string("w-" + sop), image, std::string("dicom-c-store")));
        const auto row = TalWinRT::LocalDicomIndexStore::Instance()->TryGetInstanceAsync(sop);
        // Without an index row the path is empty, so a failed registration also shows in the
        // result.
        return row ? std::filesystem::path(row->FilePath) : std::filesystem::path();
    }

    static TalWinRT::LocalDicomStorageCommitmentRequest Request(
        const std::string& uid, std::vector<TalWinRT::LocalDicomStorageCommitmentRequestedInstance> items,
        const std::string& requestor = "MODALITY") {
        TalWinRT::LocalDicomStorageCommitmentRequest r;
        r.TransactionUid = uid;
        r.RequestorAETitle = requestor;
        r.ReferencedInstances = std::move(items);
        return r;
    }
    static TalWinRT::LocalDicomStorageCommitmentRequestedInstance Item(const std::string& sop,
                                                                      const std::string& sopClass = Instance().SopClass) {
        // The aggregate takes the class first and the instance second, the reverse of this
        // function's parameters.
        return {sopClass, sop};
    }

    std::filesystem::path JournalPath() const { return StoreFolder() / "index" / "dicom-storage-commitment.db"; }
    std::string JournalSql(const std::string& statement) const {
        // The statement sits inside double quotes on a command line, so text literals in the SQL
        // need single quotes.
        const auto r = HubTest::Run("sqlite3 '" + JournalPath().string() + "' \"" + statement + "\"");
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return r.Output;
    }

    Platform::Runtime::Guid image = *Platform::Runtime::Guid::TryParse("0f8fad5b-d9cb-469f-a165-70867728950e");
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
};

} // namespace HubTest
