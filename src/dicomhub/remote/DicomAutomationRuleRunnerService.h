#pragma once

#include "dicomhub/remote/RemoteDicomStudyQuery.h"
#include "dicomhub/settings/DicomAutomationRule.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/ThreadPoolTimer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

struct DicomAutomationRuleRunResult {
    std::optional<std::string> RuleId;
    std::optional<std::string> Status;
    std::optional<std::string> Detail;
    std::optional<std::string> LastRunAt;
    int32_t QueryResultCount = 0;
    int32_t RetrieveAttemptCount = 0;
    int32_t RegisteredInstanceCount = 0;
    int32_t AcceptedInstanceCount = 0;
};

struct DicomAutomationRunnerBatchResult {
    int32_t CandidateRuleCount = 0;
    int32_t ExecutedRuleCount = 0;
    int32_t SucceededRuleCount = 0;
    int32_t FailedRuleCount = 0;
    int32_t SkippedRuleCount = 0;
    std::vector<DicomAutomationRuleRunResult> RuleResults;
    // The batch found a run going on: nothing ran yet, it starts when that run ends.
    bool QueuedBehindRun = false;
};

// Runs the hub's remote query/retrieve pull rules: the due poll rules (also every minute
// while the poll scheduler runs and a user is signed in), all manual rules, or one rule by
// id. One run at a time: a request that finds a run going is queued and answered at once
// with a result that says so; it starts, once, when that run ends (a request like one
// already queued joins it), and no thread waits for it meanwhile. A tick of the scheduler
// that finds a run going is skipped. Each run saves the last-run and checkpoint
// fields of the rules it ran into the stored rules, leaving the rest of the stored list as
// it is then. Instances already retained are not retrieved again.
class DicomAutomationRuleRunnerService {
public:
    using Rule = Entities::DicomAutomationRule;
    using DateTimeOffset = Platform::Runtime::DateTimeOffset;

    static constexpr int32_t DefaultMaxQueryResults = 25;
    static constexpr const char* StatusSucceeded = "succeeded";
    static constexpr const char* StatusPartial = "partial";
    static constexpr const char* StatusFailed = "failed";
    static constexpr const char* StatusSkipped = "skipped";
    // A run that the logout ended between two of its remote operations.
    static constexpr const char* StatusStoppedAtLogout = "stopped at logout";
    // The answer to a request for one rule that found a run going on (not saved).
    static constexpr const char* StatusQueued = "queued";
    static constexpr const char* LogCategory = "DicomAutomation";
    // Most instances still to fetch that one run keeps of a study's listing (or the
    // remaining budget, when larger); retained rows do not count, so a larger study is
    // reached over runs. Tests set a small one.
    static inline int32_t StudyDetailListingLimit = 5000;
    // A study recorded complete is not listed while the source reports it unchanged, for
    // this long after it was found complete; then it is listed again, so that a change on
    // the source that keeps the study's count (an instance replaced) is found in time.
    static constexpr std::chrono::hours CompleteStudyListingInterval{24};

    // One C-GET to do.
    struct AutomationRetrieveTarget {
        std::optional<std::string> StudyInstanceUid;
        std::optional<std::string> SeriesInstanceUid;
        std::optional<std::string> SopInstanceUid;
        std::vector<std::string> ExpectedSopClassUids;
    };

    // What one study asks of a run: the instances to retrieve (at most the remaining
    // budget), those of its usable instances already retained, and how many usable
    // instances are not retained yet.
    struct StudyRetrievePlan {
        std::vector<AutomationRetrieveTarget> Targets;
        int32_t AlreadyRetainedCount = 0;
        int32_t PendingInstanceCount = 0;
        // Listed instances a retrieve already found in conflict with the hub's copy under
        // another study: not retrieved again, and no hold on the checkpoint.
        std::vector<std::string> KnownConflictSopInstanceUids;
        // The detail query answered and its listing was not cut by the listing limit.
        bool ListingComplete = false;
        // Answers of the listing whose study or series is not the one asked about: dropped.
        int32_t MismatchedAnswers = 0;
    };

    static DicomAutomationRuleRunnerService& Instance();

    void StartPollSchedulerAsync(const std::optional<std::string>& source);
    void StopPollSchedulerAsync(const std::optional<std::string>& source);
    bool IsPollSchedulerRunning() const;

    // Given the result of a request that was queued once its run has ended (or did not
    // start, at logout), or the exception that ended it; called on a worker of the pool.
    using QueuedBatchEnded = std::function<void(const DicomAutomationRunnerBatchResult*, std::exception_ptr)>;
    using QueuedRuleEnded = std::function<void(const DicomAutomationRuleRunResult*, std::exception_ptr)>;

    // Each runs nothing when nobody is signed in, or when the scheduler was stopped (the
    // logout) while it was queued. Queued, it answers at once (QueuedBehindRun, or the
    // status "queued") and reports to whenQueuedRunEnds.
    DicomAutomationRunnerBatchResult RunDuePollRulesAsync(QueuedBatchEnded whenQueuedRunEnds = nullptr);
    DicomAutomationRunnerBatchResult RunManualRulesAsync(QueuedBatchEnded whenQueuedRunEnds = nullptr);
    DicomAutomationRuleRunResult RunRuleAsync(const std::optional<std::string>& ruleId,
                                              QueuedRuleEnded whenQueuedRunEnds = nullptr);

    // ---- which rules can run
    static bool IsSupportedRemoteQueryRetrieveRule(const Rule* rule);
    static bool IsRecentSourcePollingRule(const Rule* rule);
    static bool IsStableQueryFilterValue(const std::optional<std::string>& value);
    static bool HasRequiredQueryFilter(const Rule* rule);
    static bool HasRequiredSafetyLimits(const Rule* rule);
    static bool IsPollRuleDue(const Rule* rule, const DateTimeOffset& now);

    // ---- one rule
    // Never throws for a rule that cannot run; exceptions of the remote operations pass.
    // A recent-source rule's checkpoint fields move in place. A stop of the scheduler (the
    // logout) while it runs ends it before its next study or retrieve.
    DicomAutomationRuleRunResult ExecuteRuleAsync(Rule* rule, const DateTimeOffset& now);
    // listHeldSeries: every series is listed at image level, also one the hub holds as many
    // instances of as the source counts.
    StudyRetrievePlan BuildRetrieveTargetsAsync(const Rule* rule, const std::string& sourceAETitle,
                                                const RemoteDicomStudyQueryResult& queryResult,
                                                int32_t remainingInstanceRetrieveCount, bool listHeldSeries = false);
    static std::string BuildRecentStudyDateWindow(const Rule* rule, const DateTimeOffset& now);
    static std::vector<RemoteDicomStudyQueryResult> FilterAndOrderRecentQueryResults(
        const Rule* rule, const std::vector<RemoteDicomStudyQueryResult>& queryResults);
    static bool IsAfterRecentCheckpoint(const Rule* rule, const RemoteDicomStudyQueryResult& result);
    // With pendingInstanceCount known (the study listed whole), the study is complete when
    // no pending instance was left out; retained instances count toward a reported count.
    static bool IsCompleteStudyRetrieveForCheckpoint(const RemoteDicomStudyQueryResult& queryResult,
                                                     const std::vector<AutomationRetrieveTarget>& retrieveTargets,
                                                     int32_t remainingBeforeStudy, int32_t alreadyRetainedCount = 0,
                                                     std::optional<int32_t> pendingInstanceCount = std::nullopt);
    static void ApplyRecentSourceCheckpoint(Rule* rule, const std::vector<RemoteDicomStudyQueryResult>& processedResults,
                                            const std::optional<std::string>& timestamp);
    static std::optional<std::string> NormalizeText(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomDate(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomTime(const std::optional<std::string>& value);
    static std::string FormatTimestamp(const DateTimeOffset& timestamp);
    static std::string JoinDetailParts(const std::vector<std::optional<std::string>>& parts);
    static DicomAutomationRuleRunResult BuildRunResult(const std::optional<std::string>& ruleId,
                                                       const std::optional<std::string>& status,
                                                       const std::optional<std::string>& detail,
                                                       const std::optional<std::string>& lastRunAt,
                                                       int32_t queryResultCount, int32_t retrieveAttemptCount,
                                                       int32_t registeredInstanceCount, int32_t acceptedInstanceCount);

    static void ApplyRuleRunResult(std::vector<Rule>& rules, const std::optional<std::string>& ruleId,
                                   const DicomAutomationRuleRunResult* result);
    // rulesAsRunStarted: the rules as the run read them, so that a checkpoint reset made
    // while it ran is kept (SaveDicomAutomationRuleRunStates); without it the run's
    // checkpoint is written.
    static void SaveRuleRunResult(std::vector<Rule>& rules, const std::optional<std::string>& ruleId,
                                  const DicomAutomationRuleRunResult* result,
                                  const std::vector<Rule>* rulesAsRunStarted = nullptr);

    // Runs inside every rule execution before its remote work; a test throws from it to
    // stand for a remote operation that fails unexpectedly.
    static inline std::function<void(const Rule&)> BeforeExecuteHookForTesting;

private:
    DicomAutomationRuleRunnerService() = default;

    // A request for a run: a batch of one kind (with the time it was asked at), or one rule.
    struct RunRequest {
        std::string BatchKind;
        std::optional<std::string> RuleId;
        DateTimeOffset Now;
        // The count of stops when it was asked for.
        uint64_t Stops = 0;
        std::vector<QueuedBatchEnded> BatchEnded;
        std::vector<QueuedRuleEnded> RuleEnded;
    };
    // Ends the turn of the run that holds it.
    class RunTurn {
    public:
        explicit RunTurn(DicomAutomationRuleRunnerService* owner) : mOwner(owner) {}
        ~RunTurn() {
            if (mOwner) mOwner->EndRun();
        }
        RunTurn(const RunTurn&) = delete;
        RunTurn& operator=(const RunTurn&) = delete;

    private:
        DicomAutomationRuleRunnerService* mOwner;
    };

    void OnPollTimerElapsed(Platform::Runtime::ThreadPoolTimer* timer);
    // Takes the turn when no run goes on (true), else queues the request.
    bool BeginOrQueue(RunRequest request);
    // Takes the turn when no run goes on.
    bool TryBeginRun();
    // Hands the turn to the requests queued meanwhile (run on a worker of the pool), or frees it.
    void EndRun();
    // Runs the queued requests one after another, then frees the turn.
    void RunQueued();
    // Runs a request with the turn held.
    DicomAutomationRunnerBatchResult RunBatchRequest(const RunRequest& request);
    DicomAutomationRunnerBatchResult RequestBatch(const std::string& batchKind, const DateTimeOffset& now,
                                                  QueuedBatchEnded whenQueuedRunEnds);
    // keepGoing, when given, is asked before each rule; a false answer ends the batch there.
    // stopsAtStart: the count of stops when the caller asked for the batch, before it was
    // queued.
    DicomAutomationRunnerBatchResult RunMatchingRulesCoreAsync(const std::string& batchKind,
                                                               const std::function<bool(const Rule&)>& predicate,
                                                               const DateTimeOffset& now, uint64_t stopsAtStart,
                                                               const std::function<bool()>& keepGoing = nullptr);
    // The tick's timer is still the scheduler's, not cancelled, and a user is signed in.
    bool IsLiveTick(const Platform::Runtime::ThreadPoolTimer* timer) const;
    DicomAutomationRuleRunResult RunRuleCoreAsync(const std::optional<std::string>& ruleId, uint64_t stopsAtStart);
    // stopsAtStart: the count of stops when the run (or its batch) began.
    DicomAutomationRuleRunResult ExecuteRuleCoreAsync(Rule* rule, const DateTimeOffset& now, uint64_t stopsAtStart);
    // The scheduler was stopped since the run began, or nobody is signed in any more: a run
    // whose worker took its count between a logout's stop and its clearing of the session
    // sees only the second.
    bool StoppedSince(uint64_t stopsAtStart) const;

    // A run goes on (its turn is held, or handed to the queued requests), and the requests
    // that found it so, in the order they came.
    std::mutex mTurnLock;
    bool mRunning = false;
    std::deque<RunRequest> mQueued;
    mutable std::mutex mSchedulerLock;
    std::shared_ptr<Platform::Runtime::ThreadPoolTimer> mPollTimer;
    // Counts the stops of the scheduler, which the logout makes: a run that began before
    // one ends at its next remote operation.
    std::atomic<uint64_t> mStops{0};
};

} // namespace TalWinRT
