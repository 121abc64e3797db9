/*
 * Provides the signed-in setting in which the storage tests run, with fakes for the token check,
 * logout, refresh and dialogs around a fresh store. A test acts on the store through OffUi or
 * Call, which run the work in the background while the test's thread pumps the UI, and then reads
 * back dialogs, log lines, telemetry or recorded calls. Application values and hooks are
 * process-wide, so SetUp fills them and TearDown puts them back. Fakes that can be called from the
 * background guard their records with a mutex.
 */
#pragma once

#include "cloud/api/ApiService.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/api/SessionHooks.h"
#include "fakes/FakeCloud.h"
#include "model/RecordingErrorLogSink.h"
#include "model/Utils.h"
#include "platform/net/NetworkInformation.h"
#include "platform/runtime/UiTask.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "appcore/App.h"
#include "storage/DataStoreHooks.h"
#include "storage/StorageMgr.h"
#include "support/ReportingChannels.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace TalWinRT {

// Reaches the store's private slots, as the loads of the data store do.
class StorageMgrTestAccess {
public:
    // Slots are indexed by the numeric value of the method, so this replaces what that one method
    // runs and leaves the others alone.
    static void SetOperation(StorageMgr& store, DataStoreMethod method, StorageMgr::DataStoreOperation operation) {
        store.mOperations[static_cast<size_t>(method)] = std::move(operation);
    }
    // Another call's time-out handling has just shown its dialog and logged out: within the
    // suppression window, a call that finds the session expired is refused untold.
    static void SessionTimeoutJustHandled() {
        // The stamp comes from the runtime's current clock, so the suppression window follows
        // virtual time. It belongs to the class and not to one store instance.
        StorageMgr::sLastSessionTimeoutHandledAt = Platform::Runtime::Clock::Current()->SteadyNow();
    }
    // This and the setters below go through ReplaceCollection instead of assigning the member, so
    // the list being replaced is treated as it would be in a real load.
    static void LoadImgs(StorageMgr& s, std::shared_ptr<StorageMgr::ImgCollection> l) {
        s.ReplaceCollection(&StorageMgr::mImgs, std::move(l));
    }
    static void LoadFundusImgs(StorageMgr& s, std::shared_ptr<StorageMgr::ImgCollection> l) {
        s.ReplaceCollection(&StorageMgr::mFundusImgs, std::move(l));
    }
    static void LoadPatients(StorageMgr& s, std::shared_ptr<StorageMgr::PatientCollection> l) {
        s.ReplaceCollection(&StorageMgr::mPatients, std::move(l));
    }
    static void LoadActivityFeed(StorageMgr& s, std::shared_ptr<StorageMgr::PatientCollection> l) {
        s.ReplaceCollection(&StorageMgr::mActivityFeed, std::move(l));
    }
    static void LoadDevices(StorageMgr& s, std::shared_ptr<StorageMgr::DeviceCollection> l) {
        s.ReplaceCollection(&StorageMgr::mDevices, std::move(l));
    }
    static void LoadPatientSearchResults(StorageMgr& s, std::shared_ptr<StorageMgr::PatientCollection> l) {
        s.ReplaceCollection(&StorageMgr::mPatientSearchResults, std::move(l));
    }
};

} // namespace TalWinRT

namespace StorageTest {

// Tokens are opaque to these tests: the validator is told which are expired or unreadable.
class ScriptedTokenValidator : public TalWinRT::ITokenValidator {
public:
    // A token listed in both sets throws, because malformed is tested first. A token in neither
    // set counts as still valid.
    bool HasExpired(const std::string& token) override {
        std::lock_guard lock(mutex);
        if (malformed.count(token)) throw std::runtime_error("jwt is not well formed");
        return expired.count(token) > 0;
    }
    // The sets are public and filled directly by tests. Hold this mutex when changing them while a
    // background call may be running.
    std::mutex mutex;
    std::set<std::string> expired;
    std::set<std::string> malformed;
};

// The shell's logout as far as the data store sees it: it empties the store's lists, and
// it notes how it was called and on which thread.
class RecordingLogout : public TalWinRT::ISessionLogout {
public:
    struct Call {
        bool preservePendingSessionRecoveryLogin;
        bool logoutFromIdentityProvider;
        bool onUiThread;
    };
    // The call is noted before failWith is looked at, so a logout that throws still appears in
    // Calls(), but the store's lists are then left as they were. The lock is released before the
    // store is cleared, so clearing never runs under it.
    void GlobalLogoutButtonHandlerAsync(bool preserve, bool fromIdentityProvider) override {
        const auto ui = Platform::Runtime::Dispatcher::Ui();
        {
            std::lock_guard lock(mutex);
            // Without a UI dispatcher this records false instead of failing.
            calls.push_back({preserve, fromIdentityProvider, ui && ui->HasThreadAccess()});
        }
        if (failWith) throw std::runtime_error(*failWith);
        TalWinRT::StorageMgr::Instance()->ClearCollectionsForLogout();
    }
    std::vector<Call> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Not covered by the mutex, so set it before a logout can run. While it holds a value, each
    // logout throws that text.
    std::optional<std::string> failWith;

private:
    std::mutex mutex;
    std::vector<Call> calls;
};

struct LogLine {
    std::string category;
    std::string message;
    std::string exceptionMessage; // of the continuation line, when the entry had a failure

    friend bool operator==(const LogLine&, const LogLine&) = default;
    // Lets GoogleTest print readable entries when a comparison of logs fails.
    friend std::ostream& operator<<(std::ostream& os, const LogLine& l) {
        return os << "{" << l.category << " | " << l.message << " | " << l.exceptionMessage << "}";
    }
};

// The function is taken by value so that it lives in the coroutine's own frame. A reference could
// dangle once the coroutine is suspended.
template <class R>
Platform::Runtime::UiTask<R> InBackground(std::function<R()> fn) {
    co_return co_await Platform::Runtime::Background(std::move(fn));
}
inline Platform::Runtime::UiTask<> InBackgroundVoid(std::function<void()> fn) {
    co_await Platform::Runtime::Background(std::move(fn));
}

// A signed-in workstation against the fake cloud: a virtual clock and a manual UI
// dispatcher on the test's thread, scripted dialogs, the session hooks faked, the store
// fresh and registered with the lower layers, alerts and telemetry on loopback.
class StorageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        using TalWinRT::App;
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
        App::aDiagnosticsFolder = std::nullopt;
        App::aApiUrl = cloud.BaseUrl();
        App::aApiToken = std::string("fake-access-token");
        App::aMobileServiceUser = TalWinRT::MobileServiceUser{"user-1", "mobile-token"};
        TalWinRT::Auth0User user;
        user.IdToken = "id-token";
        // The profile and App::aLocationId carry the same location, the cloud's default one, so
        // loads that use either agree.
        user.Profile = {{"name", "ana@clinic.test"}, {"tenantid", "1"}, {"locationid", cloud.DefaultLocationId()}};
        App::aAuth0User = user;
        App::aLocationId = cloud.DefaultLocationId();
        App::aPendingSessionRecoveryLogin = false;
        App::aCacheEnabled = true;
        TalWinRT::ApiService::Clear();

        dialogs = std::make_shared<Platform::Xaml::HeadlessDialogService>();
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        validator = std::make_shared<ScriptedTokenValidator>();
        logout = std::make_shared<RecordingLogout>();
        refresh = std::make_shared<CloudTest::FakeRefresh>(cloud);
        cloud.ScriptRefresh(false);
        TalWinRT::DataStoreHooks::RegisterTokenValidator(validator);
        TalWinRT::DataStoreHooks::RegisterLogout(logout);
        TalWinRT::SessionHooks::RegisterRefresh(refresh);

        store = TalWinRT::StorageMgr::InstallFreshInstance();
        TalWinRT::StorageMgr::RegisterWithLowerLayers();

        // The tap may be called from a background thread, hence the lock. It captures this fixture
        // and must be removed before the fixture goes away.
        TalWinRT::App::SetTelemetryTap([this](const std::string& message, const std::exception*) {
            std::lock_guard lock(mTapMutex);
            telemetry.push_back(message);
        });
    }

    void TearDown() override {
        using TalWinRT::App;
        App::SetTelemetryTap({});
        TalWinRT::Utils::SetErrorLogSink(nullptr);
        TalWinRT::SessionHooks::RegisterRefresh(nullptr);
        // SetUp does not register this hook or the window content below. They are cleared in case
        // a test registered its own.
        TalWinRT::SessionHooks::RegisterTimeoutHandling(nullptr);
        TalWinRT::DataStoreHooks::RegisterTokenValidator(nullptr);
        TalWinRT::DataStoreHooks::RegisterLogout(nullptr);
        TalWinRT::DataStoreHooks::RegisterWindowContent(nullptr);
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        TalWinRT::ApiService::Clear();
        // Replaces the shared instance, so later code cannot reach this test's lists through
        // Instance(). The store member keeps the old instance alive until the fixture is
        // destroyed.
        TalWinRT::StorageMgr::InstallFreshInstance();
        App::aApiToken = std::nullopt;
        App::aMobileServiceUser = std::nullopt;
        App::aAuth0User = std::nullopt;
        App::aLocationId = std::nullopt;
        App::aApiUrl = std::string();
        App::aPendingSessionRecoveryLogin = false;
        App::aCacheEnabled = true;
        App::aDiagnosticsFolder = std::nullopt;
        Platform::Net::NetworkInformation::SetConnectivityOverride(std::nullopt);
    }

    // Changes just the reported connectivity. The fake cloud keeps running, so a request sent in
    // spite of it would still be recorded. The state lasts until TearDown.
    void GoOffline() {
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::None);
    }

    // Reports of the dialogs go to a recorder instead of the store, so that none is still
    // being written when the test's data folder goes away.
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> RecordErrorReports() {
        auto sink = std::make_shared<TalWinRT::RecordingErrorLogSink>();
        TalWinRT::Utils::SetErrorLogSink(sink);
        return sink;
    }

    // Runs fn on the pool, as a page handler's Background() does, pumping the UI thread
    // meanwhile; gives fn's result or raises its failure.
    template <class F>
    auto OffUi(F fn) {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            rt.RunToCompletion(InBackgroundVoid(std::function<void()>(std::move(fn))));
        } else {
            return rt.RunToCompletion(InBackground<R>(std::function<R()>(std::move(fn))));
        }
    }

    // Method and arguments are copied into the task. A failed load comes back as an Outcome and is
    // not raised, so a test that drops the result has to check the lists instead.
    TalWinRT::DataStoreCallResult Call(TalWinRT::DataStoreMethod method, const TalWinRT::DataStoreMethodArgs& args = {}) {
        return OffUi([=, this] { return store->CallDataStoreAsync(method, args); });
    }

    // Makes method run fn, counting its runs.
    void Script(TalWinRT::DataStoreMethod method, std::function<void()> fn) {
        TalWinRT::StorageMgrTestAccess::SetOperation(*store, method,
                                                     [this, fn](TalWinRT::StorageMgr&, const TalWinRT::DataStoreMethodArgs&) {
                                                         // Counted before fn runs, so a run that throws is
                                                         // counted as well.
                                                         ++runs;
                                                         fn();
                                                     });
    }

    std::vector<std::string> DialogTitles() const {
        std::vector<std::string> titles;
        for (const auto& d : dialogs->Shown()) titles.push_back(d.Title);
        return titles;
    }

    std::vector<std::string> Telemetry() {
        std::lock_guard lock(mTapMutex);
        return telemetry;
    }

    static std::filesystem::path DiagnosticsFile(const std::string& fileName) {
        return Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "diagnostics" / fileName;
    }

    // The entries of a diagnostics log, in order.
    static std::vector<LogLine> Log(const std::string& fileName) {
        std::ifstream in(DiagnosticsFile(fileName));
        std::vector<LogLine> out;
        std::string line;
        while (std::getline(in, line)) {
            // getline removes the newline but leaves the carriage return of a Windows line end,
            // which would otherwise spoil the comparison of an exception message.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto cat = line.find("] category=");
            const auto msg = line.find(" message=");
            const auto user = line.find(" user=");
            if (!line.empty() && line[0] == '[' && cat != std::string::npos && msg != std::string::npos &&
                user != std::string::npos) {
                out.push_back({line.substr(cat + 11, msg - cat - 11), line.substr(msg + 9, user - msg - 9), {}});
            } else if (const auto ex = line.find("exceptionMessage="); ex != std::string::npos && !out.empty()) {
                // Attached to the entry read last, and a later such line overwrites an earlier
                // one. One that precedes every entry is ignored.
                out.back().exceptionMessage = line.substr(ex + 17);
            }
        }
        return out;
    }
    static std::vector<LogLine> AuthLog() { return Log("auth-session.log"); }
    static std::vector<LogLine> SupportLog() { return Log("support.log"); }

    // The order of these members matters, because they are destroyed in reverse. The store and the
    // fakes go before the cloud and the runtime, and the data folder goes last.
    TestKit::ScopedDataRoot dataRoot;
    TestKit::ReportingChannels channels;
    TestKit::VirtualRuntime rt;
    TestKit::FakeCloud cloud;
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs;
    std::shared_ptr<ScriptedTokenValidator> validator;
    std::shared_ptr<RecordingLogout> logout;
    std::shared_ptr<CloudTest::FakeRefresh> refresh;
    std::shared_ptr<TalWinRT::StorageMgr> store;
    // Atomic because scripted operations run in the background while the test's thread may read
    // the count.
    std::atomic<int> runs{0};

private:
    std::mutex mTapMutex;
    std::vector<std::string> telemetry;
};

} // namespace StorageTest
