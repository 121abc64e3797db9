#pragma once

#include "CloudTestSupport.h"

#include "cloud/api/DicomRepositoryHooks.h"
#include "cloud/api/ReferenceDataHooks.h"

#include <functional>
#include <thread>

namespace CloudTest {

// The data store's loaded modalities and devices as the cloud client sees them.
class FakeReferenceStore : public TalWinRT::IReferenceDataStore {
public:
    struct Entry {
        Platform::Runtime::Guid Id;
        std::optional<std::string> Name;
    };
    std::optional<std::string> FirstModalityNameById(const Platform::Runtime::Guid& id) override {
        return First(modalities, id);
    }
    std::optional<std::string> FirstDeviceModalityNameById(const Platform::Runtime::Guid& id) override {
        return First(devices, id);
    }
    bool AppendDeviceIfLoaded(const TalWinRT::Device& device) override {
        appendThread = std::this_thread::get_id();
        if (!devicesLoaded) {
            return false;
        }
        appended.push_back(device.Name.value_or(""));
        return true;
    }

    std::vector<Entry> modalities, devices; // devices: id and modality name
    bool devicesLoaded = true;
    std::vector<std::string> appended;
    std::optional<std::thread::id> appendThread;

private:
    static std::optional<std::string> First(const std::vector<Entry>& list, const Platform::Runtime::Guid& id) {
        for (const auto& e : list) {
            if (e.Id == id) return e.Name;
        }
        return std::nullopt;
    }
};

class FakeReconciler : public TalWinRT::ICloudOriginalReconciler {
public:
    struct Call {
        std::string source, appImageId;
        std::optional<std::string> url;
    };
    bool TryReconcileCloudOriginalAsync(const std::optional<std::string>& source,
                                        const Platform::Runtime::Guid& appImageId,
                                        const std::optional<std::string>& url) override {
        std::lock_guard lock(mutex);
        calls.push_back({source.value_or(""), appImageId.ToString(), url});
        return true;
    }
    std::mutex mutex;
    std::vector<Call> calls;
};

// The cloud fixture with a current location, the data store's reference data and the
// retained repository faked.
class EndpointFixture : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        TalWinRT::App::aLocationId = cloud.DefaultLocationId();
        TalWinRT::ReferenceDataHooks::Register(store);
        TalWinRT::DicomRepositoryHooks::RegisterCloudOriginalReconciler(reconciler);
    }
    void TearDown() override {
        TalWinRT::ReferenceDataHooks::Register(nullptr);
        TalWinRT::DicomRepositoryHooks::RegisterCloudOriginalReconciler(nullptr);
        TalWinRT::App::aLocationId = std::nullopt;
        CloudFixture::TearDown();
    }

    static std::shared_ptr<TalWinRT::ApiService> Api() { return TalWinRT::ApiService::Instance(); }

    // The message an operation failed with, or "(no error)".
    template <typename E = std::exception>
    static std::string FailureOf(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const E& e) {
            return e.what();
        }
        return "(no error)";
    }

    // The one request to method and path; fails the test when there is not exactly one.
    TestKit::RecordedRequest Only(const std::string& method, const std::string& path) const {
        const auto requests = cloud.RequestsTo(method, path);
        EXPECT_EQ(requests.size(), 1u) << method << " " << path;
        return requests.empty() ? TestKit::RecordedRequest() : requests.front();
    }

    std::shared_ptr<FakeReferenceStore> store = std::make_shared<FakeReferenceStore>();
    std::shared_ptr<FakeReconciler> reconciler = std::make_shared<FakeReconciler>();
};

} // namespace CloudTest
