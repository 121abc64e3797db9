#pragma once

#include "dashboard/viewmodels/ConnectionsDashboardViewModel.h"
#include "dashboard/service/IConnectionDashboardService.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ConnDashTest {

using namespace TalWinRT;
using VM = TalWinRT::ViewModels::ConnectionsDashboardViewModel;
using Hub = TalWinRT::ViewModels::ConnectionsDashboardHubServices;
using Text = std::optional<std::string>;

// A call the test holds open until it lets it go (busy flags, dropped refreshes).
class Gate {
public:
    // Call this before starting the operation to be held. It also forgets earlier arrivals: Pass
    // notes an arrival even at an open gate, so without the reset WaitEntered could return at once
    // for an old call.
    void Close() {
        std::lock_guard lock(mMutex);
        mOpen = false;
        mEntered = false;
    }
    // The gate stays open until the next Close, so later calls go straight through as well.
    void Open() {
        {
            std::lock_guard lock(mMutex);
            mOpen = true;
        }
        mChanged.notify_all();
    }
    // On the pool: note the arrival, then wait until the test opens the gate.
    void Pass() {
        std::unique_lock lock(mMutex);
        mEntered = true;
        // The test's thread and the held calls wait on the same condition variable, so notify_all
        // is needed; each waiter then checks its own predicate.
        mChanged.notify_all();
        // Waiting releases the mutex, which is what lets WaitEntered and Open take it while a call
        // is held.
        mChanged.wait(lock, [this] { return mOpen; });
    }
    // On the test's thread: wait until a call has arrived at the gate.
    bool WaitEntered() {
        std::unique_lock lock(mMutex);
        // This timeout is real time, not the virtual clock's. It returns false if no call arrives,
        // so a test fails instead of hanging; assert on the result.
        return mChanged.wait_for(lock, std::chrono::seconds(30), [this] { return mEntered; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    // Open by default, so tests that do not use the gate are never held up.
    bool mOpen = true;
    bool mEntered = false;
};

// The dashboard service as the view model sees it: scripted answers per call, a failure
// on demand and a gate that can hold the next call of one kind.
class FakeDashboardService : public IConnectionDashboardService {
public:
    // The answers are called without holding the mutex; replace them only while no service call is
    // running.
    std::function<ConnectionDashboardSnapshot()> snapshot = [] { return ConnectionDashboardSnapshot{}; };
    std::function<ConnectionDashboardVerifyResult(const Text&)> verifySource = [](const Text& ae) {
        ConnectionDashboardVerifyResult r;
        r.Attempted = r.Succeeded = true;
        r.Status = "verified";
        r.SourceAETitle = ae;
        return r;
    };
    std::function<ConnectionDashboardVerifyResult(const ConnectionDashboardConnectionDraft*)> verifyDraft =
        [](const ConnectionDashboardConnectionDraft* d) {
            ConnectionDashboardVerifyResult r;
            r.Attempted = r.Succeeded = true;
            r.Status = "verified";
            r.Detail = "draft echo ok";
            // A null draft is accepted and yields a result without an AE title.
            r.SourceAETitle = d ? d->AETitle : std::nullopt;
            r.ObservedServices = {"verification"};
            r.ObservedQueryModels = {"study-root"};
            return r;
        };
    std::function<ConnectionDashboardConnectionActionResult(const ConnectionDashboardConnectionDraft*)> create =
        [](const ConnectionDashboardConnectionDraft* d) {
            ConnectionDashboardConnectionActionResult r;
            r.Succeeded = true;
            r.Status = "Connection updated";
            r.Detail = "Updated " + d->AETitle.value_or("") + ".";
            r.SourceAETitle = d->AETitle;
            return r;
        };
    std::function<ConnectionDashboardRecentPollRuleActionResult(const ConnectionDashboardRecentPollRuleDraft*)> recentPoll =
        [](const ConnectionDashboardRecentPollRuleDraft* d) {
            ConnectionDashboardRecentPollRuleActionResult r;
            r.Succeeded = true;
            r.Status = "Recent poll rule applied";
            r.Detail = "Polling " + d->SourceAETitle.value_or("") + ".";
            r.SourceAETitle = d->SourceAETitle;
            r.RuleId = "rule-1";
            return r;
        };
    std::function<ConnectionDashboardMwlPresetActionResult(const Text&)> preset = [](const Text& id) {
        ConnectionDashboardMwlPresetActionResult r;
        r.Succeeded = true;
        r.Detail = "Selected " + id.value_or("") + ". Refresh the MWL cache to serve that preset.";
        return r;
    };
    std::function<ConnectionDashboardProfileActionResult(const Text&)> profile = [](const Text&) {
        ConnectionDashboardProfileActionResult r;
        r.Succeeded = true;
        // The blanks around the status and the empty detail are deliberate input: the page test
        // expects "Draft profile created", so the status must be trimmed and used when the detail
        // is empty.
        r.Status = " Draft profile created ";
        r.Detail = "";
        return r;
    };
    std::function<ConnectionDashboardHfa3MigrationRunSummaryResult(const ConnectionDashboardRow*)> hfa3 =
        [](const ConnectionDashboardRow*) {
            ConnectionDashboardHfa3MigrationRunSummaryResult r;
            r.Succeeded = true;
            r.Detail = "HFA3 inbound proof summary written to /diag/run-1.";
            return r;
        };
    Gate snapshotGate;
    Gate verifyGate;

    // Calls in the order made, as "Name(argument)".
    std::vector<std::string> Calls() {
        // Returns a copy made under the lock, so the caller can walk it while pool threads go on
        // adding calls.
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    size_t CountOf(const std::string& prefix) {
        size_t n = 0;
        // Matches the start of the entry: "VerifyRemoteSource" counts calls for any AE title,
        // "VerifyRemoteSource(PACS1)" only those for that one.
        for (const auto& c : Calls()) n += c.rfind(prefix, 0) == 0;
        return n;
    }
    std::vector<ConnectionDashboardConnectionDraft> Drafts() {
        std::lock_guard lock(mMutex);
        return mDrafts;
    }
    std::optional<ConnectionDashboardRecentPollRuleDraft> LastPollDraft() {
        std::lock_guard lock(mMutex);
        return mPollDraft;
    }

    ConnectionDashboardSnapshot GetSnapshotAsync() override {
        // Logged ahead of the gate, so a held refresh already counts. The answer is produced after
        // the gate, so it reflects rows changed while the call was held.
        Note("GetSnapshot()");
        snapshotGate.Pass();
        return snapshot();
    }
    ConnectionDashboardHfa3MigrationRunSummaryResult WriteHfa3MigrationRunSummaryAsync(const ConnectionDashboardRow* row) override {
        Note("WriteHfa3(" + (row ? row->SourceAETitle.value_or("") : std::string()) + ")");
        return hfa3(row);
    }
    ConnectionDashboardVerifyResult VerifyRemoteSourceAsync(const Text& ae) override {
        Note("VerifyRemoteSource(" + ae.value_or("") + ")");
        // Shared with VerifyConnectionDraftAsync: closing verifyGate holds checks of saved sources
        // and of drafts alike.
        verifyGate.Pass();
        return verifySource(ae);
    }
    ConnectionDashboardVerifyResult VerifyConnectionDraftAsync(const ConnectionDashboardConnectionDraft* d) override {
        Note("VerifyDraft(" + (d ? d->AETitle.value_or("") : std::string()) + ")");
        verifyGate.Pass();
        return verifyDraft(d);
    }
    ConnectionDashboardConnectionActionResult CreateConnectionAsync(const ConnectionDashboardConnectionDraft* d) override {
        Note("Create(" + (d ? d->AETitle.value_or("") : std::string()) + ")");
        {
            // The draft is copied because the pointer belongs to the caller. The lock ends before
            // the scripted answer runs, so that answer may itself call Calls() or Drafts() without
            // deadlocking on the non-recursive mutex. A null draft is logged as "Create()" but not
            // kept.
            std::lock_guard lock(mMutex);
            if (d) mDrafts.push_back(*d);
        }
        return create(d);
    }
    // Cannot be scripted; it logs the call and returns a default-constructed result.
    ConnectionDashboardPullRuleActionResult ApplyPullRuleAsync(const ConnectionDashboardPullRuleDraft*) override {
        Note("ApplyPullRule()");
        return {};
    }
    ConnectionDashboardRecentPollRuleActionResult ApplyRecentSourcePollingRuleAsync(
        const ConnectionDashboardRecentPollRuleDraft* d) override {
        Note("ApplyRecentPoll(" + (d ? d->SourceAETitle.value_or("") : std::string()) + ")");
        {
            std::lock_guard lock(mMutex);
            // Keeps just the latest non-null draft, unlike mDrafts, which keeps the whole series.
            if (d) mPollDraft = *d;
        }
        return recentPoll(d);
    }
    ConnectionDashboardMwlPresetActionResult SetActiveMwlPresetAsync(const Text& id) override {
        Note("SetPreset(" + id.value_or("") + ")");
        return preset(id);
    }
    ConnectionDashboardProfileActionResult EnsureProfileAsync(const Text& id) override {
        Note("EnsureProfile(" + id.value_or("") + ")");
        return profile(id);
    }

private:
    // Takes the mutex itself, so it must not be called with the mutex held.
    void Note(std::string call) {
        std::lock_guard lock(mMutex);
        mCalls.push_back(std::move(call));
    }
    std::mutex mMutex;
    std::vector<std::string> mCalls;
    std::vector<ConnectionDashboardConnectionDraft> mDrafts;
    std::optional<ConnectionDashboardRecentPollRuleDraft> mPollDraft;
};

// Builds an enabled, online, outbound PACS row; tests change single fields afterwards to get other
// roles or directions.
inline ConnectionDashboardRow Remote(const std::string& ae, const std::string& name, const std::string& host = "10.0.0.5",
                                     int32_t port = 104) {
    ConnectionDashboardRow row;
    row.Kind = "remote-source";
    row.IsRemoteSource = true;
    row.SourceAETitle = ae;
    row.Name = name;
    row.Host = host;
    row.Port = port;
    row.RoleKind = "pacs";
    row.Role = "PACS / archive";
    row.Direction = "Outbound";
    row.StatusKind = StatusKind::Ok;
    row.StatusLabel = "Online";
    row.IsConnectionEnabled = true;
    return row;
}

// The label alone varies: a "Starting" listener still has the kind Ok, so code that watches the
// start-up has to tell the two apart by the label.
inline ConnectionDashboardRow Listener(const std::string& status = "Listening") {
    ConnectionDashboardRow row;
    row.Kind = "local-listener";
    row.Name = "This workstation";
    row.StatusLabel = status;
    row.StatusKind = StatusKind::Ok;
    return row;
}

inline ConnectionDashboardSnapshot SnapshotOf(std::vector<ConnectionDashboardRow> rows) {
    ConnectionDashboardSnapshot s;
    s.OverallStatusLabel = "Healthy";
    s.Connections = std::move(rows);
    return s;
}

// Records what hub services the view model called; each answer can be scripted or fail.
struct HubRecorder {
    std::vector<std::string> calls;
    std::vector<std::string> failOn;
    std::vector<Entities::DicomAutomationRule> rules;
    LocalDicomModalityWorklistSyncResult sync;
    LocalDicomModalityWorklistCacheMutationResult removed;
    DicomAutomationRunnerBatchResult batch;
    DicomAutomationRuleRunResult single;
    LocalDicomFilesystemImportResult import;
    std::optional<LocalDicomFilesystemImportRequest> lastImport;
    std::mutex mutex;

    void Note(const std::string& call) {
        // Guards the log and the failure check; the scripted results are read outside it, so set
        // them before the call starts.
        std::lock_guard lock(mutex);
        calls.push_back(call);
        for (const auto& f : failOn) {
            // The call is logged before it fails, so a test sees the attempt too. With "Import" in
            // failOn, "Import(exam)" is recorded and then throws "Import broke".
            if (call.rfind(f, 0) == 0) throw std::runtime_error(f + " broke");
        }
    }
    // The callbacks capture this recorder by pointer, so it must outlive each view model that
    // holds them and must not be moved.
    Hub Services() {
        Hub hub;
        hub.EnsureFreshWorklistCache = [this](const Text& reason, bool force) {
            // The force flag shows up in the log: reason "open" gives "EnsureFresh(open)", or
            // "EnsureFresh(open,force)" when forced.
            Note("EnsureFresh(" + reason.value_or("") + (force ? ",force" : "") + ")");
            return sync;
        };
        hub.RemoveCachedWorklistEntries = [this](const Text& reason, const std::vector<Text>& ids) {
            // Logs just the first id: reason "done" with ids A and B gives "Remove(done,A)".
            Note("Remove(" + reason.value_or("") + "," + (ids.empty() ? std::string() : ids[0].value_or("")) + ")");
            return removed;
        };
        hub.ClearWorklistCache = [this](const Text& reason) { Note("Clear(" + reason.value_or("") + ")"); };
        hub.QueryWorklistUnfiltered = [this](const Text& ae) {
            Note("Query(" + ae.value_or("") + ")");
            // A successful result with all other fields at their defaults; only a failOn entry
            // makes this query fail.
            LocalDicomModalityWorklistQueryResult r;
            r.Success = true;
            return r;
        };
        hub.RunDuePollRules = [this] {
            Note("RunDue()");
            // Due and manual runs share one scripted batch; the log entry tells which of them was
            // asked for.
            return batch;
        };
        hub.RunManualRules = [this] {
            Note("RunManual()");
            return batch;
        };
        hub.RunRule = [this](const Text& id) {
            Note("RunRule(" + id.value_or("") + ")");
            return single;
        };
        // Not logged, so it neither appears in calls nor can be made to fail through failOn.
        hub.GetRegisteredRules = [this] { return rules; };
        hub.SetCloudQueryRetrieveDiscoveryEnabled = [this](bool on) { Note(std::string("SetDiscovery(") + (on ? "on" : "off") + ")"); };
        hub.SetCloudQueryRetrieveMaterializationEnabled = [this](bool on) {
            Note(std::string("SetMaterialization(") + (on ? "on" : "off") + ")");
        };
        hub.ImportLooseFolder = [this](const LocalDicomFilesystemImportRequest& request) {
            Note("Import(" + request.SourceLabel.value_or("") + ")");
            // Set after the log entry, so an import made to fail through failOn leaves the
            // previous request in place.
            lastImport = request;
            return import;
        };
        return hub;
    }
};

// A view model over the fake service on a virtual clock and a manual UI dispatcher; the
// names it raised are recorded in order.
class ViewModelFixture : public ::testing::Test {
public:
    void SetUp() override {
        service = std::make_shared<FakeDashboardService>();
        vm = std::make_shared<VM>(service, hub.Services());
        // Subscribed after construction, so names raised inside the constructor are not in the
        // list.
        vm->PropertyChanged.Add([this](VM&, const std::string& name) { raised.push_back(name); });
    }

    template <class T>
    T Run(Platform::Runtime::UiTask<T> task) {
        return rt.RunToCompletion(task);
    }
    void Refresh() { Run(vm->RefreshAsync()); }
    // The names raised since the last call.
    std::vector<std::string> TakeRaised() {
        auto out = std::move(raised);
        // A moved-from vector is valid but its contents are unspecified, so it is emptied
        // explicitly before recording goes on.
        raised.clear();
        return out;
    }

    // Member order matters: destruction runs in reverse, so vm goes before the service, the
    // recorder its callbacks point into, and the runtime.
    TestKit::VirtualRuntime rt;
    HubRecorder hub;
    std::shared_ptr<FakeDashboardService> service;
    std::shared_ptr<VM> vm;
    std::vector<std::string> raised;
};

} // namespace ConnDashTest
