#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "dicomhub/remote/DicomAutomationRuleStateStore.h"

#include "appcore/App.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/remote/RemoteDicomServiceText.h"
#include "dicomhub/repository/DicomKeyMatch.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomQueryCriteria.h"
#include "dicomhub/settings/DicomAutomationKinds.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/ThreadPool.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>

namespace TalWinRT {

namespace {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Runner = DicomAutomationRuleRunnerService;
using Rule = Entities::DicomAutomationRule;
using RemoteDicomText::Lower;

bool EqualsIgnoringCase(const std::optional<std::string>& a, const char* b) {
    return a && Lower(*a) == Lower(b);
}

// Ordinal comparison ignoring case, as the rule texts are compared.
int CompareIgnoringCase(const std::string& a, const std::string& b) {
    const std::string la = Lower(a);
    const std::string lb = Lower(b);
    return la < lb ? -1 : la > lb ? 1 : 0;
}

std::string Trimmed(const std::optional<std::string>& value) { return Runner::NormalizeText(value).value_or(""); }

DateTimeOffset UtcNow() {
    const auto utc = DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow());
    return DateTimeOffset(DateTime::SpecifyKind(utc, DateTimeKind::Utc));
}

std::string AuditSourceOf(const Rule& rule) { return "DicomAutomation." + Trimmed(rule.RuleId); }

// Whether an answer's key is one the question asked for: a blank filter asks nothing, an
// answer without the key cannot show that it fits, a list asks for any of its values.
bool AnswerKeyMatches(const std::optional<std::string>& filter, const std::optional<std::string>& answer) {
    const std::string asked = Trimmed(filter);
    if (asked.empty()) return true;
    const std::string got = Trimmed(answer);
    if (got.empty()) return false;
    size_t from = 0;
    for (;;) {
        const size_t to = asked.find('\\', from);
        const std::string one = Runner::NormalizeText(asked.substr(from, to == std::string::npos ? std::string::npos
                                                                                             : to - from))
                                    .value_or("");
        if (one.find_first_of("*?") != std::string::npos ? DicomKeyMatch::MatchesPattern(got, one) : one == got) return true;
        if (to == std::string::npos) return false;
        from = to + 1;
    }
}

// Keys of a study's place in time: date, time, UID (missing keys as empty texts).
struct StudyKey {
    std::string Date;
    std::string Time;
    std::string Uid;
};

StudyKey KeyOf(const RemoteDicomStudyQueryResult& r) {
    return {Runner::NormalizeDicomDate(r.StudyDate).value_or(""), Runner::NormalizeDicomTime(r.StudyTime).value_or(""),
            Trimmed(r.StudyInstanceUid)};
}

int Compare(const StudyKey& a, const StudyKey& b) {
    if (const int c = a.Date.compare(b.Date)) {
        return c < 0 ? -1 : 1;
    }
    if (const int c = a.Time.compare(b.Time)) {
        return c < 0 ? -1 : 1;
    }
    return CompareIgnoringCase(a.Uid, b.Uid);
}

std::string DigitsPrefix(const std::string& text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    return text.substr(0, n);
}

void AppendLog(const std::string& message, const std::exception* ex = nullptr) {
    App::AppendSupportDiagnosticAsync(Runner::LogCategory, message, ex);
}

// The logout stops the scheduler before it clears the session: work that reached its thread
// after the stop (a tick, a Run that waited for a worker of the pool) still finds nobody.
bool SomeoneSignedIn() { return App::aMobileServiceUser.Get().has_value(); }

std::function<bool(const Rule&)> DuePollRule(const DateTimeOffset& now) {
    return [now](const Rule& rule) {
        return EqualsIgnoringCase(rule.TriggerKind, Entities::DicomAutomationTriggerKinds::PollInterval) &&
               Runner::IsPollRuleDue(&rule, now);
    };
}

// The listed instance is the one a retrieve found in conflict with the hub's copy that is
// still retained. A store that cannot answer makes it unknown: it is pulled once more.
bool IsKnownConflict(const std::string& sourceAETitle, const RemoteDicomInstanceDetail& instance) {
    const auto retained = Runner::NormalizeText(instance.LocalContentSha256);
    if (!retained) {
        return false;
    }
    try {
        const auto known = DicomAutomationRuleStateStore::FindConflict(sourceAETitle, Trimmed(instance.StudyInstanceUid),
                                                                       Trimmed(instance.SopInstanceUid));
        return known && CompareIgnoringCase(known->RetainedContentSha256, *retained) == 0;
    } catch (const std::exception& ex) {
        AppendLog("Could not read the known conflicts of the automation rules.", &ex);
        return false;
    }
}

// How many of the study's instances (of one series, when given) the hub's index holds with
// their files present, or nothing when it cannot say. A row whose file is gone holds nothing.
std::optional<int32_t> HeldInstancesOf(const std::string& studyUid, const std::optional<std::string>& seriesUid) {
    try {
        LocalDicomQueryCriteria criteria;
        criteria.Level = LocalDicomQueryLevel::Image;
        criteria.StudyInstanceUid = studyUid;
        criteria.SeriesInstanceUid = seriesUid;
        criteria.MaxResults = INT32_MAX;
        int32_t held = 0;
        for (const auto& row : LocalDicomIndexStore::Instance()->QueryInstanceKeysAsync(criteria)) {
            std::error_code ec;
            if (CompareIgnoringCase(row.StudyInstanceUid, studyUid) == 0 &&
                (!seriesUid || CompareIgnoringCase(row.SeriesInstanceUid, *seriesUid) == 0) && !row.FilePath.empty() &&
                std::filesystem::exists(row.FilePath, ec)) {
                ++held;
            }
        }
        return held;
    } catch (const std::exception& ex) {
        AppendLog("Could not count the retained instances of a study.", &ex);
        return std::nullopt;
    }
}

// The hub's retained count of the series when it holds at least the remote's count of it
// (files present), else 0: without a count from the remote the series is listed.
int32_t RetainedCountOfCompleteSeries(const std::string& studyUid, const std::string& seriesUid,
                                      const std::optional<int32_t>& remoteCount) {
    if (!remoteCount || *remoteCount <= 0) {
        return 0;
    }
    const auto held = HeldInstancesOf(studyUid, seriesUid);
    return held && *held >= *remoteCount ? *held : 0;
}

// Of the study's instances once found in conflict, those that still are: the hub still
// retains, under another study, the copy each conflicted with. One whose copy went (the
// practice resolved it) is pending again.
std::vector<std::string> StandingConflicts(const std::string& sourceAETitle, const std::string& studyUid,
                                           const std::vector<std::string>& sopInstanceUids) {
    std::vector<std::string> standing;
    auto& remote = RemoteDicomQueryRetrieveService::Instance();
    for (const auto& sop : sopInstanceUids) {
        const auto retained = remote.TryGetLocalRetainedRecordAsync(sop);
        if (!retained || CompareIgnoringCase(retained->StudyInstanceUid, studyUid) == 0) {
            continue;
        }
        RemoteDicomInstanceDetail instance;
        instance.StudyInstanceUid = studyUid;
        instance.SopInstanceUid = sop;
        instance.LocalContentSha256 = Runner::NormalizeText(retained->ContentSha256);
        if (IsKnownConflict(sourceAETitle, instance)) {
            standing.push_back(sop);
        }
    }
    return standing;
}

// Whether the record of a complete study is too old to skip the listing on: a change on the
// source that keeps the study's count (an instance replaced) is found within this bound.
bool IsRecordDueForListing(const std::string& recordedUtc, const DateTimeOffset& now) {
    const auto parsed = Formats::TryParseRoundTripDateTime(recordedUtc);
    if (!parsed) {
        return true;
    }
    const DateTime utc = parsed->Kind() == DateTimeKind::Unspecified ? DateTime::SpecifyKind(*parsed, DateTimeKind::Utc)
                                                                     : parsed->ToUniversalTime();
    const int64_t bound = std::chrono::duration_cast<std::chrono::minutes>(Runner::CompleteStudyListingInterval).count();
    // A record from the future (a clock set back) is listed too.
    return utc.Ticks() > now.UtcTicks() || utc.Ticks() + bound * DateTime::TicksPerMinute <= now.UtcTicks();
}

// A study found complete before, which the source reports unchanged (the same number of
// instances, date and time), of which the hub still holds as many files as it was recorded
// with and the conflicts too, and whose record is recent: what it holds, and its standing
// conflicts. Without a count from the source a study is always listed, as instances may have
// come.
struct UnchangedStudy {
    int32_t Held = 0;
    int32_t KnownConflicts = 0;
};

std::optional<UnchangedStudy> UnchangedCompleteStudy(const std::string& sourceAETitle,
                                                     const RemoteDicomStudyQueryResult& study, const DateTimeOffset& now) {
    if (!study.MatchingInstanceCount || *study.MatchingInstanceCount <= 0) {
        return std::nullopt;
    }
    const std::string uid = Trimmed(study.StudyInstanceUid);
    std::optional<DicomAutomationRuleStateStore::CompleteStudy> known;
    try {
        known = DicomAutomationRuleStateStore::FindCompleteStudy(sourceAETitle, uid);
    } catch (const std::exception& ex) {
        AppendLog("Could not read the complete studies of the automation rules.", &ex);
        return std::nullopt;
    }
    if (!known || known->InstanceCount != *study.MatchingInstanceCount ||
        Runner::NormalizeDicomDate(known->StudyDate) != Runner::NormalizeDicomDate(study.StudyDate) ||
        Runner::NormalizeDicomTime(known->StudyTime) != Runner::NormalizeDicomTime(study.StudyTime) ||
        IsRecordDueForListing(known->RecordedUtc, now)) {
        return std::nullopt;
    }
    const auto held = HeldInstancesOf(uid, std::nullopt);
    if (!held) {
        return std::nullopt;
    }
    const auto standing = StandingConflicts(sourceAETitle, uid, known->KnownConflictSopInstanceUids);
    // The recorded count too: a hub that holds more of the study than the source counts (an
    // instance the source replaced) would still reach the source's count with a file lost.
    if (standing.size() != known->KnownConflictSopInstanceUids.size() || *held < known->RetainedCount ||
        *held + static_cast<int64_t>(standing.size()) < *study.MatchingInstanceCount) {
        return std::nullopt;
    }
    return UnchangedStudy{*held, static_cast<int32_t>(standing.size())};
}

// The study is whole in the hub by the source's count: the instances whose files it holds
// under the study and the study's standing known conflicts reach it. Without a count from
// the source nothing can be said here (true); with one, a count the index cannot give is
// not whole.
bool IsWholeBySourceCount(const std::string& sourceAETitle, const RemoteDicomStudyQueryResult& study,
                          const std::vector<std::string>& knownConflicts, int32_t* held) {
    *held = 0;
    if (!study.MatchingInstanceCount || *study.MatchingInstanceCount <= 0) {
        return true;
    }
    const std::string uid = Trimmed(study.StudyInstanceUid);
    const auto count = HeldInstancesOf(uid, std::nullopt);
    if (!count) {
        return false;
    }
    *held = *count;
    const auto standing = StandingConflicts(sourceAETitle, uid, knownConflicts);
    return *count + static_cast<int64_t>(standing.size()) >= *study.MatchingInstanceCount;
}

// A study recorded complete whose record has passed its bound, or of which the hub now holds
// fewer files than recorded: listed whole, every series at image level, as a series the hub
// holds as many of as the source counts may still have had an instance replaced, or have
// lost one while it holds the one replaced.
bool IsRecordedStudyDueForListing(const std::string& sourceAETitle, const RemoteDicomStudyQueryResult& study,
                                  const DateTimeOffset& now) {
    try {
        const std::string uid = Trimmed(study.StudyInstanceUid);
        const auto known = DicomAutomationRuleStateStore::FindCompleteStudy(sourceAETitle, uid);
        if (!known) {
            return false;
        }
        if (IsRecordDueForListing(known->RecordedUtc, now)) {
            return true;
        }
        const auto held = HeldInstancesOf(uid, std::nullopt);
        return !held || *held < known->RetainedCount;
    } catch (const std::exception& ex) {
        AppendLog("Could not read the complete studies of the automation rules.", &ex);
        return false;
    }
}

void RecordCompleteStudy(const std::string& sourceAETitle, const RemoteDicomStudyQueryResult& study, int32_t held,
                         const std::vector<std::string>& knownConflicts, const DateTimeOffset& now) {
    if (!study.MatchingInstanceCount || *study.MatchingInstanceCount <= 0) {
        return;
    }
    DicomAutomationRuleStateStore::CompleteStudy k;
    k.SourceAETitle = sourceAETitle;
    k.StudyInstanceUid = Trimmed(study.StudyInstanceUid);
    k.InstanceCount = *study.MatchingInstanceCount;
    k.RetainedCount = held;
    k.StudyDate = Runner::NormalizeDicomDate(study.StudyDate);
    k.StudyTime = Runner::NormalizeDicomTime(study.StudyTime);
    k.RecordedUtc = Runner::FormatTimestamp(now);
    k.KnownConflictSopInstanceUids = knownConflicts;
    try {
        DicomAutomationRuleStateStore::RecordCompleteStudy(k);
    } catch (const std::exception& ex) {
        AppendLog("Could not record a complete study of the automation rules.", &ex);
    }
}

// Whether the C-GET of one listed instance left it in the hub: a remote may answer success
// with no sub-operation at all, or with the wrong object.
bool DeliveredTarget(const Runner::AutomationRetrieveTarget& target, const RemoteDicomRetrieveResult& result) {
    const std::string sop = Trimmed(target.SopInstanceUid);
    for (const auto& i : result.Instances) {
        if ((i.Registered || i.SkippedBecauseAlreadySaved) && CompareIgnoringCase(Trimmed(i.SopInstanceUid), sop) == 0) {
            return true;
        }
    }
    return false;
}

// Keeps the conflicts a retrieve reported, so that the next runs do not pull them again.
void RecordConflicts(const std::string& sourceAETitle, const Runner::AutomationRetrieveTarget& target,
                     const RemoteDicomRetrieveResult& result) {
    for (const auto& i : result.Instances) {
        const auto existing = Runner::NormalizeText(i.ExistingContentSha256);
        const auto sop = Runner::NormalizeText(i.SopInstanceUid);
        if (!EqualsIgnoringCase(Runner::NormalizeText(i.FailureDetail), "retained-conflict-quarantined") || !existing ||
            !sop) {
            continue;
        }
        DicomAutomationRuleStateStore::KnownConflict k;
        k.SourceAETitle = sourceAETitle;
        k.StudyInstanceUid = Runner::NormalizeText(i.StudyInstanceUid).value_or(Trimmed(target.StudyInstanceUid));
        k.SopInstanceUid = *sop;
        k.RetainedContentSha256 = *existing;
        k.IncomingContentSha256 = Runner::NormalizeText(i.IncomingContentSha256);
        k.QuarantinePath = Runner::NormalizeText(i.FailureArtifactPath);
        try {
            DicomAutomationRuleStateStore::RecordConflict(k);
            AppendLog(fmt::format("Recorded a known conflict: source={} study={} sop={} retained-sha256={} quarantine={}",
                                  k.SourceAETitle, k.StudyInstanceUid, k.SopInstanceUid, k.RetainedContentSha256,
                                  k.QuarantinePath.value_or("n/a")));
        } catch (const std::exception& ex) {
            AppendLog("Could not record a known conflict of the automation rules.", &ex);
        }
    }
}

} // namespace

DicomAutomationRuleRunnerService& DicomAutomationRuleRunnerService::Instance() {
    static DicomAutomationRuleRunnerService instance;
    return instance;
}

// ================================================================ rule tests

bool DicomAutomationRuleRunnerService::IsSupportedRemoteQueryRetrieveRule(const Rule* rule) {
    return rule && EqualsIgnoringCase(rule->SourceKind, Entities::DicomAutomationSourceKinds::RemoteQueryRetrieve) &&
           (EqualsIgnoringCase(rule->TriggerKind, Entities::DicomAutomationTriggerKinds::Manual) ||
            EqualsIgnoringCase(rule->TriggerKind, Entities::DicomAutomationTriggerKinds::PollInterval)) &&
           EqualsIgnoringCase(rule->ActionKind, Entities::DicomAutomationActionKinds::RemoteQueryRetrieve);
}

bool DicomAutomationRuleRunnerService::IsRecentSourcePollingRule(const Rule* rule) {
    return rule && EqualsIgnoringCase(NormalizeText(rule->QueryMode), Entities::DicomAutomationQueryModeKinds::RecentSource);
}

bool DicomAutomationRuleRunnerService::IsStableQueryFilterValue(const std::optional<std::string>& value) {
    const auto v = NormalizeText(value);
    return v && v->find_first_of("*?") == std::string::npos;
}

bool DicomAutomationRuleRunnerService::HasRequiredQueryFilter(const Rule* rule) {
    if (!rule) {
        return false;
    }
    if (IsRecentSourcePollingRule(rule)) {
        return rule->LookbackDays > 0;
    }
    return IsStableQueryFilterValue(rule->StudyInstanceUid) || IsStableQueryFilterValue(rule->PatientId) ||
           IsStableQueryFilterValue(rule->AccessionNumber);
}

bool DicomAutomationRuleRunnerService::HasRequiredSafetyLimits(const Rule* rule) {
    return rule && rule->MaxQueryResults > 0 && rule->MaxRetrieveStudiesPerRun > 0 && rule->MaxRetrieveInstancesPerRun > 0;
}

bool DicomAutomationRuleRunnerService::IsPollRuleDue(const Rule* rule, const DateTimeOffset& now) {
    if (!rule || rule->PollIntervalMinutes <= 0) {
        return false;
    }
    const auto text = NormalizeText(rule->LastRunAt);
    if (!text) {
        return true;
    }
    auto parsed = Formats::TryParseRoundTripDateTime(*text);
    if (!parsed) {
        return true;
    }
    // A value without an offset is taken as UTC.
    const DateTime utc = parsed->Kind() == DateTimeKind::Unspecified ? DateTime::SpecifyKind(*parsed, DateTimeKind::Utc)
                                                                     : parsed->ToUniversalTime();
    const int64_t due = utc.Ticks() + static_cast<int64_t>(rule->PollIntervalMinutes) * DateTime::TicksPerMinute;
    return due <= now.UtcTicks();
}

// ================================================================ scheduler

void DicomAutomationRuleRunnerService::StartPollSchedulerAsync(const std::optional<std::string>& source) {
    bool started = false;
    {
        std::lock_guard lock(mSchedulerLock);
        if (!mPollTimer) {
            mPollTimer = Platform::Runtime::ThreadPoolTimer::CreatePeriodicTimer(
                [this](Platform::Runtime::ThreadPoolTimer& timer) { OnPollTimerElapsed(&timer); },
                std::chrono::minutes(1));
            started = true;
        }
    }
    if (started) {
        AppendLog("Started DICOM automation poll scheduler. source=" + source.value_or("n/a"));
    }
}

void DicomAutomationRuleRunnerService::StopPollSchedulerAsync(const std::optional<std::string>& source) {
    std::shared_ptr<Platform::Runtime::ThreadPoolTimer> timer;
    {
        std::lock_guard lock(mSchedulerLock);
        timer = std::move(mPollTimer);
        mPollTimer.reset();
    }
    // Also without a timer: a manual run may be going on.
    ++mStops;
    if (timer) {
        timer->Cancel();
        AppendLog("Stopped DICOM automation poll scheduler. source=" + source.value_or("n/a"));
    }
}

bool DicomAutomationRuleRunnerService::IsPollSchedulerRunning() const {
    std::lock_guard lock(mSchedulerLock);
    return mPollTimer != nullptr;
}

bool DicomAutomationRuleRunnerService::IsLiveTick(const Platform::Runtime::ThreadPoolTimer* timer) const {
    {
        // Start and stop write the field from other threads.
        std::lock_guard lock(mSchedulerLock);
        if (!timer || timer != mPollTimer.get() || timer->IsCancelled()) {
            return false;
        }
    }
    return SomeoneSignedIn();
}

void DicomAutomationRuleRunnerService::OnPollTimerElapsed(Platform::Runtime::ThreadPoolTimer* timer) {
    if (!IsLiveTick(timer)) {
        return;
    }
    // A tick is neither queued nor waits: the next tick comes within the minute.
    if (!TryBeginRun()) {
        AppendLog("DICOM automation poll tick skipped: a run is going on.");
        return;
    }
    RunTurn turn(this);
    if (!IsLiveTick(timer)) {
        return;
    }
    try {
        const DateTimeOffset now = UtcNow();
        RunMatchingRulesCoreAsync(Entities::DicomAutomationTriggerKinds::PollInterval, DuePollRule(now), now,
                                  mStops.load(), [this, timer] { return IsLiveTick(timer); });
    } catch (const std::exception& ex) {
        AppendLog("DICOM automation poll scheduler tick failed.", &ex);
    } catch (...) {
        AppendLog("DICOM automation poll scheduler tick failed.");
    }
}

// ================================================================ runs

namespace {

std::function<bool(const Rule&)> ManualRule() {
    return [](const Rule& rule) { return EqualsIgnoringCase(rule.TriggerKind, Entities::DicomAutomationTriggerKinds::Manual); };
}

DicomAutomationRunnerBatchResult BatchNotStarted(const std::string& batchKind) {
    AppendLog(fmt::format("batch={} not started: the user signed out before it started.", batchKind));
    return {};
}

DicomAutomationRuleRunResult RuleNotStarted(const std::string& id) {
    AppendLog(fmt::format("Rule {} not started: the user signed out before it started.", id));
    return Runner::BuildRunResult(id, Runner::StatusStoppedAtLogout, "not-started-signed-out",
                                  Runner::FormatTimestamp(UtcNow()), 0, 0, 0, 0);
}

} // namespace

DicomAutomationRunnerBatchResult DicomAutomationRuleRunnerService::RunDuePollRulesAsync(QueuedBatchEnded whenQueuedRunEnds) {
    return RequestBatch(Entities::DicomAutomationTriggerKinds::PollInterval, UtcNow(), std::move(whenQueuedRunEnds));
}

DicomAutomationRunnerBatchResult DicomAutomationRuleRunnerService::RunManualRulesAsync(QueuedBatchEnded whenQueuedRunEnds) {
    return RequestBatch(Entities::DicomAutomationTriggerKinds::Manual, UtcNow(), std::move(whenQueuedRunEnds));
}

DicomAutomationRunnerBatchResult DicomAutomationRuleRunnerService::RequestBatch(const std::string& batchKind,
                                                                                const DateTimeOffset& now,
                                                                                QueuedBatchEnded whenQueuedRunEnds) {
    RunRequest request{batchKind, std::nullopt, now, mStops.load(), {}, {}};
    // Asked for nobody (a worker of the pool that came after the logout): not even queued.
    if (StoppedSince(request.Stops)) {
        return BatchNotStarted(batchKind);
    }
    if (whenQueuedRunEnds) {
        request.BatchEnded.push_back(std::move(whenQueuedRunEnds));
    }
    if (!BeginOrQueue(request)) {
        DicomAutomationRunnerBatchResult queued;
        queued.QueuedBehindRun = true;
        return queued;
    }
    RunTurn turn(this);
    return RunBatchRequest(request);
}

DicomAutomationRunnerBatchResult DicomAutomationRuleRunnerService::RunBatchRequest(const RunRequest& request) {
    return RunMatchingRulesCoreAsync(request.BatchKind,
                                     request.BatchKind == Entities::DicomAutomationTriggerKinds::Manual
                                         ? ManualRule()
                                         : DuePollRule(request.Now),
                                     request.Now, request.Stops);
}

bool DicomAutomationRuleRunnerService::TryBeginRun() {
    std::lock_guard lock(mTurnLock);
    if (mRunning) {
        return false;
    }
    mRunning = true;
    return true;
}

bool DicomAutomationRuleRunnerService::BeginOrQueue(RunRequest request) {
    std::lock_guard lock(mTurnLock);
    if (!mRunning) {
        mRunning = true;
        return true;
    }
    // The same request asked again (by another page, or twice) runs once for all who asked.
    for (RunRequest& q : mQueued) {
        if (q.BatchKind == request.BatchKind && q.Stops == request.Stops &&
            Lower(q.RuleId.value_or("")) == Lower(request.RuleId.value_or(""))) {
            for (auto& f : request.BatchEnded) q.BatchEnded.push_back(std::move(f));
            for (auto& f : request.RuleEnded) q.RuleEnded.push_back(std::move(f));
            return false;
        }
    }
    AppendLog(request.RuleId ? fmt::format("Rule {} queued: a run is going on.", *request.RuleId)
                             : fmt::format("batch={} queued: a run is going on.", request.BatchKind));
    mQueued.push_back(std::move(request));
    return false;
}

void DicomAutomationRuleRunnerService::EndRun() {
    {
        std::lock_guard lock(mTurnLock);
        if (mQueued.empty()) {
            mRunning = false;
            return;
        }
    }
    // The turn passes to the queued requests without being freed, so that no request
    // comes between; they run on a worker of their own, not on the thread of the run that
    // ended, whose caller waits for its own result.
    if (Platform::Runtime::ThreadPool::Default()->Post([this] { RunQueued(); })) {
        return;
    }
    std::deque<RunRequest> dropped;
    {
        std::lock_guard lock(mTurnLock);
        dropped.swap(mQueued);
        mRunning = false;
    }
    AppendLog(fmt::format("{} queued DICOM automation run(s) dropped: the process is ending.", dropped.size()));
}

void DicomAutomationRuleRunnerService::RunQueued() {
    for (;;) {
        RunRequest request;
        {
            std::lock_guard lock(mTurnLock);
            if (mQueued.empty()) {
                mRunning = false;
                return;
            }
            request = std::move(mQueued.front());
            mQueued.pop_front();
        }
        std::exception_ptr failure;
        if (request.RuleId) {
            std::optional<DicomAutomationRuleRunResult> result;
            try {
                result = RunRuleCoreAsync(request.RuleId, request.Stops);
            } catch (...) {
                failure = std::current_exception();
            }
            for (const auto& f : request.RuleEnded) f(result ? &*result : nullptr, failure);
        } else {
            std::optional<DicomAutomationRunnerBatchResult> result;
            try {
                result = RunBatchRequest(request);
            } catch (...) {
                failure = std::current_exception();
            }
            for (const auto& f : request.BatchEnded) f(result ? &*result : nullptr, failure);
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& ex) {
                AppendLog("Queued DICOM automation run failed.", &ex);
            } catch (...) {
                AppendLog("Queued DICOM automation run failed.");
            }
        }
    }
}

bool DicomAutomationRuleRunnerService::StoppedSince(uint64_t stopsAtStart) const {
    return mStops.load() != stopsAtStart || !SomeoneSignedIn();
}

DicomAutomationRunnerBatchResult DicomAutomationRuleRunnerService::RunMatchingRulesCoreAsync(
    const std::string& batchKind, const std::function<bool(const Rule&)>& predicate, const DateTimeOffset& now,
    uint64_t stopsAtStart, const std::function<bool()>& keepGoing) {
    // Asked for by a user who signed out while it was queued behind another run: nothing of
    // it runs for nobody.
    if (StoppedSince(stopsAtStart)) {
        return BatchNotStarted(batchKind);
    }
    std::vector<Rule> rules = DicomConfigService::GetRegisteredDicomAutomationRules();
    const std::vector<Rule> asStarted = rules;
    std::vector<size_t> candidates;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].IsEnabled && predicate(rules[i])) {
            candidates.push_back(i);
        }
    }

    DicomAutomationRunnerBatchResult batch;
    batch.CandidateRuleCount = static_cast<int32_t>(candidates.size());
    std::vector<Rule> ran;
    for (const size_t i : candidates) {
        if ((keepGoing && !keepGoing()) || StoppedSince(stopsAtStart)) {
            break;
        }
        DicomAutomationRuleRunResult result = ExecuteRuleCoreAsync(&rules[i], now, stopsAtStart);
        ApplyRuleRunResult(rules, rules[i].RuleId, &result);
        ran.push_back(rules[i]);
        batch.RuleResults.push_back(std::move(result));
    }
    if (!batch.RuleResults.empty()) {
        // Only the fields this run owns: the rule list may have changed while it ran.
        DicomConfigService::SaveDicomAutomationRuleRunStates(ran, asStarted);
    }
    for (const auto& r : batch.RuleResults) {
        if (EqualsIgnoringCase(r.Status, StatusSkipped)) {
            ++batch.SkippedRuleCount;
            continue;
        }
        ++batch.ExecutedRuleCount;
        if (EqualsIgnoringCase(r.Status, StatusSucceeded)) {
            ++batch.SucceededRuleCount;
        } else if (EqualsIgnoringCase(r.Status, StatusFailed) || EqualsIgnoringCase(r.Status, StatusPartial)) {
            ++batch.FailedRuleCount;
        }
    }
    if (!candidates.empty()) {
        AppendLog(fmt::format("batch={} candidates={} executed={} succeeded={} failed={} skipped={}", batchKind,
                              batch.CandidateRuleCount, batch.ExecutedRuleCount, batch.SucceededRuleCount,
                              batch.FailedRuleCount, batch.SkippedRuleCount));
    }
    return batch;
}

DicomAutomationRuleRunResult DicomAutomationRuleRunnerService::RunRuleAsync(const std::optional<std::string>& ruleId,
                                                                            QueuedRuleEnded whenQueuedRunEnds) {
    const auto id = NormalizeText(ruleId);
    RunRequest request{"", id, UtcNow(), mStops.load(), {}, {}};
    if (!id) {
        return RunRuleCoreAsync(id, request.Stops);
    }
    // Asked for nobody (a worker of the pool that came after the logout): not even queued.
    if (StoppedSince(request.Stops)) {
        return RuleNotStarted(*id);
    }
    if (whenQueuedRunEnds) {
        request.RuleEnded.push_back(std::move(whenQueuedRunEnds));
    }
    if (!BeginOrQueue(request)) {
        return BuildRunResult(id, StatusQueued, "queued-behind-a-run", FormatTimestamp(request.Now), 0, 0, 0, 0);
    }
    RunTurn turn(this);
    return RunRuleCoreAsync(id, request.Stops);
}

DicomAutomationRuleRunResult DicomAutomationRuleRunnerService::RunRuleCoreAsync(const std::optional<std::string>& ruleId,
                                                                                uint64_t stopsAtStart) {
    const auto id = NormalizeText(ruleId);
    if (!id) {
        return BuildRunResult(std::nullopt, StatusSkipped, "missing-rule-id", FormatTimestamp(UtcNow()), 0, 0, 0, 0);
    }
    // Asked for by a user who signed out while it was queued behind another run: it does not
    // start, and the stored rule keeps its last real run.
    if (StoppedSince(stopsAtStart)) {
        return RuleNotStarted(*id);
    }
    std::vector<Rule> rules = DicomConfigService::GetRegisteredDicomAutomationRules();
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) {
        return r.RuleId && Lower(*r.RuleId) == Lower(*id);
    });
    if (rule == rules.end()) {
        return BuildRunResult(id, StatusSkipped, "rule-not-found", FormatTimestamp(UtcNow()), 0, 0, 0, 0);
    }
    const std::vector<Rule> asStarted = rules;
    DicomAutomationRuleRunResult result = ExecuteRuleCoreAsync(&*rule, UtcNow(), stopsAtStart);
    SaveRuleRunResult(rules, rule->RuleId, &result, &asStarted);
    return result;
}

void DicomAutomationRuleRunnerService::ApplyRuleRunResult(std::vector<Rule>& rules, const std::optional<std::string>& ruleId,
                                                          const DicomAutomationRuleRunResult* result) {
    const auto id = NormalizeText(ruleId);
    if (!id || !result) {
        return;
    }
    for (Rule& rule : rules) {
        if (rule.RuleId && Lower(*rule.RuleId) == Lower(*id)) {
            rule.LastRunStatus = result->Status;
            rule.LastRunDetail = result->Detail;
            rule.LastRunAt = result->LastRunAt;
            return;
        }
    }
}

void DicomAutomationRuleRunnerService::SaveRuleRunResult(std::vector<Rule>& rules, const std::optional<std::string>& ruleId,
                                                         const DicomAutomationRuleRunResult* result,
                                                         const std::vector<Rule>* rulesAsRunStarted) {
    ApplyRuleRunResult(rules, ruleId, result);
    const auto id = NormalizeText(ruleId);
    std::vector<Rule> ran;
    for (const Rule& rule : rules) {
        if (id && rule.RuleId && Lower(*rule.RuleId) == Lower(*id)) {
            ran.push_back(rule);
            break;
        }
    }
    DicomConfigService::SaveDicomAutomationRuleRunStates(ran, rulesAsRunStarted ? *rulesAsRunStarted : std::vector<Rule>());
}

// ================================================================ one rule

DicomAutomationRuleRunResult DicomAutomationRuleRunnerService::ExecuteRuleAsync(Rule* rule, const DateTimeOffset& now) {
    return ExecuteRuleCoreAsync(rule, now, mStops.load());
}

DicomAutomationRuleRunResult DicomAutomationRuleRunnerService::ExecuteRuleCoreAsync(Rule* rule, const DateTimeOffset& now,
                                                                                 uint64_t stopsAtStart) {
    const std::string timestamp = FormatTimestamp(now);
    const auto refuse = [&](const char* status, const char* detail) {
        return BuildRunResult(rule ? rule->RuleId : std::nullopt, status, detail, timestamp, 0, 0, 0, 0);
    };
    if (!rule) {
        return refuse(StatusSkipped, "missing-rule");
    }
    if (!rule->IsEnabled) {
        return refuse(StatusSkipped, "rule-disabled");
    }
    if (!IsSupportedRemoteQueryRetrieveRule(rule)) {
        return refuse(StatusSkipped, "unsupported-rule-kind");
    }
    const auto sourceAETitle = NormalizeText(rule->SourceReference);
    if (!sourceAETitle) {
        return refuse(StatusFailed, "missing-source-reference");
    }
    if (!HasRequiredQueryFilter(rule)) {
        return refuse(StatusFailed, "missing-required-query-filter");
    }
    if (!HasRequiredSafetyLimits(rule)) {
        return refuse(StatusFailed, "missing-required-safety-limits");
    }
    if (BeforeExecuteHookForTesting) {
        BeforeExecuteHookForTesting(*rule);
    }
    const bool recentSourceRule = IsRecentSourcePollingRule(rule);
    auto& remote = RemoteDicomQueryRetrieveService::Instance();
    // The logout is read inside each remote operation too, not only between them.
    RemoteDicomQueryRetrieveService::OperationStopScope stop([this, stopsAtStart] { return StoppedSince(stopsAtStart); });
    // The run's study query and listings go on one association, let go before retrieves.
    RemoteDicomQueryRetrieveService::SharedFindAssociationScope finds;

    RemoteDicomStudyQueryCriteria criteria;
    criteria.AuditSource = AuditSourceOf(*rule);
    criteria.SourceAETitle = sourceAETitle;
    criteria.PatientId = rule->PatientId;
    criteria.AccessionNumber = rule->AccessionNumber;
    criteria.StudyInstanceUid = rule->StudyInstanceUid;
    criteria.Modality = rule->Modality;
    criteria.StudyDate = recentSourceRule ? std::optional<std::string>(BuildRecentStudyDateWindow(rule, now)) : rule->StudyDate;
    criteria.MaxResults = std::min(rule->MaxQueryResults, DefaultMaxQueryResults);
    criteria.OrderByStudyDateBeforeLimit = recentSourceRule;
    const RemoteDicomStudyQueryResponse queryResponse = remote.QueryStudiesAsync(&criteria);
    const auto resultCount = static_cast<int32_t>(queryResponse.Results.size());
    if (!queryResponse.Succeeded) {
        return BuildRunResult(rule->RuleId, StatusFailed,
                              JoinDetailParts({std::string("query-failed"), queryResponse.FailureDetail,
                                               queryResponse.SourceResolutionDetail, queryResponse.ResponseStatus}),
                              timestamp, resultCount, 0, 0, 0);
    }

    // A remote (or a gateway before it) that applies a key loosely would hand over another
    // patient's studies: an answer is taken only when it fits the rule's own filter.
    std::vector<RemoteDicomStudyQueryResult> studies;
    int32_t mismatchedStudies = 0;
    for (const auto& r : queryResponse.Results) {
        if (!NormalizeText(r.StudyInstanceUid)) {
            continue;
        }
        if (!AnswerKeyMatches(rule->PatientId, r.PatientId) ||
            !AnswerKeyMatches(rule->AccessionNumber, r.AccessionNumber) ||
            !AnswerKeyMatches(rule->StudyInstanceUid, r.StudyInstanceUid)) {
            ++mismatchedStudies;
            continue;
        }
        studies.push_back(r);
    }
    if (mismatchedStudies > 0) {
        AppendLog(fmt::format("Rule {} dropped {} study answers that do not fit its filter.", Trimmed(rule->RuleId),
                              mismatchedStudies));
    }
    if (recentSourceRule) {
        studies = FilterAndOrderRecentQueryResults(rule, studies);
    }
    const std::optional<std::string> mismatchFailure =
        mismatchedStudies > 0 ? std::optional<std::string>(fmt::format("answers-not-matching-filter={}", mismatchedStudies))
                              : std::nullopt;
    if (studies.empty()) {
        if (mismatchFailure) {
            return BuildRunResult(rule->RuleId, StatusFailed, JoinDetailParts({std::string("query-failed"), mismatchFailure}),
                                  timestamp, resultCount, 0, 0, 0);
        }
        return BuildRunResult(rule->RuleId, StatusSucceeded, "query-complete-no-retrievable-studies", timestamp,
                              resultCount, 0, 0, 0);
    }

    int32_t attempts = 0;
    int32_t successes = 0;
    int32_t registered = 0;
    int32_t accepted = 0;
    int32_t remaining = rule->MaxRetrieveInstancesPerRun;
    int32_t alreadyRetained = 0;
    int32_t knownConflicts = 0;
    std::vector<std::string> failures;
    std::vector<RemoteDicomStudyQueryResult> candidates;
    bool checkpointBlocked = false;
    if (mismatchFailure) {
        failures.push_back(*mismatchFailure);
        checkpointBlocked = true;
    }
    bool stoppedBeforeCompletingStudy = false;
    // A study found whole in the repository does not count against the study budget, so that
    // a stable rule's first studies, once retained, do not hide the ones after them.
    int32_t budgetedStudies = 0;
    size_t processedStudies = 0;
    bool stoppedAtLogout = false;
    int32_t unchangedStudies = 0;
    for (const auto& study : studies) {
        if (budgetedStudies >= rule->MaxRetrieveStudiesPerRun) {
            break;
        }
        // The user who set the run going has left: nothing more is asked of the remote.
        if (StoppedSince(stopsAtStart)) {
            stoppedAtLogout = true;
            break;
        }
        ++processedStudies;
        // Complete before and unchanged since: nothing to list, and nothing asked of the
        // source beyond the study query.
        if (const auto unchanged = UnchangedCompleteStudy(*sourceAETitle, study, now)) {
            alreadyRetained += unchanged->Held;
            knownConflicts += unchanged->KnownConflicts;
            ++unchangedStudies;
            if (!checkpointBlocked) {
                candidates.push_back(study);
            }
            continue;
        }
        const int32_t remainingBeforeStudy = remaining;
        const StudyRetrievePlan plan = BuildRetrieveTargetsAsync(rule, *sourceAETitle, study, remaining,
                                                                 IsRecordedStudyDueForListing(*sourceAETitle, study, now));
        const auto& targets = plan.Targets;
        if (plan.MismatchedAnswers > 0) {
            failures.push_back(JoinDetailParts(
                {study.StudyInstanceUid, fmt::format("answers-not-matching-query={}", plan.MismatchedAnswers)}));
            checkpointBlocked = true;
        }
        alreadyRetained += plan.AlreadyRetainedCount;
        knownConflicts += static_cast<int32_t>(plan.KnownConflictSopInstanceUids.size());
        // Instances that need nothing more of this rule: retained, or known conflicts.
        const int32_t settled =
            plan.AlreadyRetainedCount + static_cast<int32_t>(plan.KnownConflictSopInstanceUids.size());
        if (!targets.empty() || settled == 0 || !plan.ListingComplete) {
            ++budgetedStudies;
        }
        if (targets.empty() && settled == 0) {
            failures.push_back(JoinDetailParts({study.StudyInstanceUid, std::string("no-retrieve-targets")}));
            checkpointBlocked = true;
            continue;
        }
        bool studyHadFailure = false;
        bool studyStopped = false;
        if (!targets.empty()) {
            // A C-GET can take long; an association left idle meanwhile may be closed by the
            // remote, and some allow a calling AE only one at a time.
            finds.Release();
        }
        for (const auto& target : targets) {
            if (StoppedSince(stopsAtStart)) {
                studyStopped = stoppedAtLogout = true;
                break;
            }
            ++attempts;
            RemoteDicomRetrieveCriteria retrieve;
            retrieve.AuditSource = AuditSourceOf(*rule);
            retrieve.SourceAETitle = sourceAETitle;
            retrieve.StudyInstanceUid = target.StudyInstanceUid;
            retrieve.SeriesInstanceUid = target.SeriesInstanceUid;
            retrieve.SopInstanceUid = target.SopInstanceUid;
            retrieve.ExpectedSopClassUids = target.ExpectedSopClassUids;
            const RemoteDicomRetrieveResult result = remote.RetrieveAsync(&retrieve);
            RecordConflicts(*sourceAETitle, target, result);
            // A success that left the listed instance out is no success of this rule's.
            if (result.Succeeded && DeliveredTarget(target, result)) {
                ++successes;
            } else {
                studyHadFailure = true;
                failures.push_back(JoinDetailParts(
                    {target.StudyInstanceUid, target.SeriesInstanceUid, target.SopInstanceUid,
                     result.Succeeded ? std::optional<std::string>("requested-instance-not-delivered")
                                      : result.FailureDetail,
                     result.SourceResolutionDetail, result.ResponseStatus}));
            }
            registered += result.RegisteredInstanceCount;
            accepted += result.AcceptedInstanceCount;
            if (--remaining <= 0) {
                break;
            }
        }
        bool complete =
            !studyStopped && plan.ListingComplete &&
            IsCompleteStudyRetrieveForCheckpoint(study, targets, remainingBeforeStudy, settled, plan.PendingInstanceCount);
        int32_t held = 0;
        if (!studyHadFailure && complete &&
            !IsWholeBySourceCount(*sourceAETitle, study, plan.KnownConflictSopInstanceUids, &held)) {
            // Listed whole and every retrieve answered, yet fewer than the source counts: an
            // instance the listing did not give, or a retrieve that did not leave its file.
            complete = false;
            studyHadFailure = true;
            failures.push_back(JoinDetailParts(
                {study.StudyInstanceUid,
                 fmt::format("study-incomplete-in-hub held={} known-conflicts={} source-count={}", held,
                             plan.KnownConflictSopInstanceUids.size(), study.MatchingInstanceCount.value_or(0))}));
        }
        if (!studyHadFailure && complete) {
            RecordCompleteStudy(*sourceAETitle, study, held, plan.KnownConflictSopInstanceUids, now);
            if (!checkpointBlocked) {
                candidates.push_back(study);
            }
        } else {
            checkpointBlocked = true;
            if (!studyHadFailure) {
                stoppedBeforeCompletingStudy = true;
            }
        }
        if (remaining <= 0 || studyStopped) {
            break;
        }
    }

    if (unchangedStudies > 0) {
        AppendLog(fmt::format("Rule {} listed no instances of {} complete studies the source reports unchanged; "
                              "find-associations={}",
                              Trimmed(rule->RuleId), unchangedStudies, finds.OpenedCount()));
    }
    // Nothing to retrieve because everything is here already is a success too.
    std::string status = failures.empty() && successes == attempts && (attempts > 0 || alreadyRetained > 0 ||
                                                                       knownConflicts > 0)
                             ? StatusSucceeded
                         : successes > 0 ? StatusPartial
                                         : StatusFailed;
    if (stoppedBeforeCompletingStudy) {
        status = successes > 0 ? StatusPartial : StatusFailed;
    }
    if (stoppedAtLogout) {
        status = StatusStoppedAtLogout;
        AppendLog(fmt::format("Rule {} stopped at logout after {} of its retrieves.", Trimmed(rule->RuleId), attempts));
    }
    // The studies completed before a stop move the checkpoint; the one cut holds it.
    if (recentSourceRule && (status == StatusSucceeded || ((stoppedBeforeCompletingStudy || stoppedAtLogout) &&
                                                           !candidates.empty() && failures.empty()))) {
        ApplyRecentSourceCheckpoint(rule, candidates, timestamp);
    }
    std::string detail;
    if (status == StatusSucceeded) {
        detail = fmt::format(
            "query-results={}; retrieves={}; registered={}; accepted={}; checkpointed-studies={}; already-retained={}{}",
            processedStudies, attempts, registered, accepted, candidates.size(), alreadyRetained,
            knownConflicts > 0 ? fmt::format("; known-conflicts={}", knownConflicts) : std::string());
    } else {
        std::string firstFailures;
        for (size_t i = 0; i < failures.size() && i < 5; ++i) {
            firstFailures += (i ? "; " : "") + failures[i];
        }
        detail = JoinDetailParts({fmt::format("retrieves={}/{}", successes, attempts),
                                  stoppedBeforeCompletingStudy
                                      ? std::optional<std::string>("checkpoint-held-until-study-complete")
                                      : std::nullopt,
                                  alreadyRetained > 0 ? std::optional<std::string>(fmt::format(
                                                            "already-retained={}", alreadyRetained))
                                                      : std::nullopt,
                                  knownConflicts > 0 ? std::optional<std::string>(fmt::format(
                                                           "known-conflicts={}", knownConflicts))
                                                     : std::nullopt,
                                  firstFailures});
    }
    return BuildRunResult(rule->RuleId, status, detail, timestamp, resultCount, attempts, registered, accepted);
}

DicomAutomationRuleRunnerService::StudyRetrievePlan DicomAutomationRuleRunnerService::BuildRetrieveTargetsAsync(
    const Rule* rule, const std::string& sourceAETitle, const RemoteDicomStudyQueryResult& queryResult,
    int32_t remainingInstanceRetrieveCount, bool listHeldSeries) {
    StudyRetrievePlan plan;
    const auto studyUid = NormalizeText(queryResult.StudyInstanceUid);
    if (!studyUid || remainingInstanceRetrieveCount <= 0) {
        return plan;
    }
    auto& remote = RemoteDicomQueryRetrieveService::Instance();
    std::optional<Entities::DicomRemoteApplicationEntity> source;
    std::string resolution;
    if (!DicomConfigService::TryResolveEnabledDicomRemoteQuerySource(sourceAETitle, source, resolution) || !source) {
        AppendLog(fmt::format("Study listing refused: study={} source={} detail={}", *studyUid, sourceAETitle, resolution));
        return plan;
    }
    // The study is listed series by series. A series the hub already holds whole (by the
    // count the remote reports, when it does) is not listed again; listing ends after the
    // series that brought the instances still to fetch to the remaining budget, and what a
    // run keeps of them is bounded by the cap. Rows already retained count toward neither,
    // so a study larger than the cap is reached over several runs also from a source that
    // reports no series counts, whose retained series are listed again each time.
    RemoteDicomStudyDetailCriteria criteria;
    criteria.AuditSource = rule ? AuditSourceOf(*rule) : std::string("DicomAutomation.");
    criteria.SourceAETitle = sourceAETitle;
    criteria.StudyInstanceUid = studyUid;
    const int32_t cap = std::max(StudyDetailListingLimit, remainingInstanceRetrieveCount);
    bool everyFindSucceeded = true;
    const auto find = [&](DcmDataset& identifier, const std::function<void(DcmDataset*)>& onRow) {
        std::vector<RemoteDicomQueryRetrieveService::FindResponse> responses;
        // A listing cut at the bound is not the whole study.
        const bool more = remote.SendFindRequestAsync(*source, identifier, &responses, onRow);
        if (more || responses.empty() || !responses.back().Final ||
            !RemoteDicomQueryRetrieveService::IsSuccessfulFinalStatus(responses.back().Status)) {
            everyFindSucceeded = false;
        }
    };
    std::vector<RemoteDicomSeriesDetail> series;
    std::vector<RemoteDicomInstanceDetail> usable;
    int32_t listedRows = 0;
    int32_t completeSeries = 0;
    bool cut = false;
    bool unusable = false;
    try {
        const auto seriesQuery = RemoteDicomQueryRetrieveService::BuildSeriesDetailQueryRequest(criteria);
        find(*seriesQuery, [&](DcmDataset* d) {
            // Only a series of the study asked about: its own UIDs name the retrieve target.
            std::optional<std::string> answered;
            OFString v;
            if (d && d->findAndGetOFString(DCM_StudyInstanceUID, v).good()) answered = std::string(v.c_str());
            if (answered && !AnswerKeyMatches(studyUid, answered)) {
                ++plan.MismatchedAnswers;
                return;
            }
            series.push_back(RemoteDicomQueryRetrieveService::BuildSeriesDetail(sourceAETitle, studyUid, d));
        });
        criteria.MaxSeriesResults = INT32_MAX;
        for (const auto& row : RemoteDicomQueryRetrieveService::ApplySeriesDetailLimit(&criteria, series)) {
            const auto seriesUid = NormalizeText(row.SeriesInstanceUid);
            if (!seriesUid) {
                continue;
            }
            if (const int32_t held = listHeldSeries ? 0
                                                    : RetainedCountOfCompleteSeries(*studyUid, *seriesUid,
                                                                                    row.MatchingInstanceCount)) {
                plan.AlreadyRetainedCount += held;
                ++completeSeries;
                continue;
            }
            // Only what is still to fetch counts: a source that reports no series counts
            // lists the retained series again at every run, and those must not use up the
            // cap before the rest of the study is reached.
            if (static_cast<int32_t>(usable.size()) >= remainingInstanceRetrieveCount) {
                cut = true;
                break;
            }
            const auto imageQuery = RemoteDicomQueryRetrieveService::BuildImageDetailQueryRequest(criteria, seriesUid);
            std::vector<RemoteDicomInstanceDetail> rows;
            find(*imageQuery, [&](DcmDataset* d) {
                rows.push_back(RemoteDicomQueryRetrieveService::BuildInstanceDetail(sourceAETitle, studyUid, seriesUid, d));
            });
            listedRows += static_cast<int32_t>(rows.size());
            // Judged once the exchange is over, so that index look-ups never slow the remote.
            for (auto& i : rows) {
                if (!AnswerKeyMatches(studyUid, i.StudyInstanceUid) || !AnswerKeyMatches(seriesUid, i.SeriesInstanceUid)) {
                    ++plan.MismatchedAnswers;
                    continue;
                }
                if (!NormalizeText(i.StudyInstanceUid) || !NormalizeText(i.SeriesInstanceUid) ||
                    !NormalizeText(i.SopInstanceUid) || !NormalizeText(i.SopClassUid)) {
                    // An instance that cannot be fetched is still one of the study's: the study
                    // is not complete without it.
                    unusable = true;
                    continue;
                }
                if (const auto retained = remote.TryGetLocalRetainedRecordAsync(i.SopInstanceUid)) {
                    i.IsSavedLocally = true;
                    i.LocalContentSha256 = NormalizeText(retained->ContentSha256);
                    i.LocalStudyInstanceUid = NormalizeText(retained->StudyInstanceUid);
                }
                // A retained copy of another study under this SOP Instance UID is a
                // different object: the retrieve goes ahead and the repository reports the
                // conflict, once. Pulled again it would only be quarantined again, so while
                // the hub keeps the copy it conflicted with, it stands as a known conflict.
                const auto localStudy = NormalizeText(i.LocalStudyInstanceUid);
                if (i.IsSavedLocally &&
                    (!localStudy || CompareIgnoringCase(*localStudy, Trimmed(i.StudyInstanceUid)) == 0)) {
                    ++plan.AlreadyRetainedCount;
                    continue;
                }
                if (i.IsSavedLocally && IsKnownConflict(sourceAETitle, i)) {
                    plan.KnownConflictSopInstanceUids.push_back(Trimmed(i.SopInstanceUid));
                    continue;
                }
                // What is kept is bounded; the rest of the series is listed again next run.
                if (static_cast<int32_t>(usable.size()) < cap) {
                    usable.push_back(std::move(i));
                } else {
                    cut = true;
                }
            }
        }
    } catch (const std::exception& ex) {
        AppendLog(fmt::format("Study listing failed: study={} source={}", *studyUid, sourceAETitle), &ex);
        return StudyRetrievePlan{};
    }
    if (!everyFindSucceeded) {
        AppendLog(fmt::format("Study listing failed: study={} source={} detail=find-response-failed", *studyUid,
                              sourceAETitle));
        return StudyRetrievePlan{};
    }
    plan.ListingComplete = !cut && !unusable && plan.MismatchedAnswers == 0;
    AppendLog(fmt::format("Study listing: study={} series={} complete-series={} listed-instances={} pending={} "
                          "already-retained={} known-conflicts={}{}",
                          *studyUid, series.size(), completeSeries, listedRows, usable.size(), plan.AlreadyRetainedCount,
                          plan.KnownConflictSopInstanceUids.size(), cut ? " cut" : ""));
    plan.PendingInstanceCount = static_cast<int32_t>(usable.size());
    std::stable_sort(usable.begin(), usable.end(), [](const RemoteDicomInstanceDetail& a, const RemoteDicomInstanceDetail& b) {
        if (const int c = CompareIgnoringCase(a.SeriesInstanceUid.value_or(""), b.SeriesInstanceUid.value_or(""))) {
            return c < 0;
        }
        const int32_t na = a.InstanceNumber.value_or(INT32_MAX);
        const int32_t nb = b.InstanceNumber.value_or(INT32_MAX);
        if (na != nb) {
            return na < nb;
        }
        return CompareIgnoringCase(a.SopInstanceUid.value_or(""), b.SopInstanceUid.value_or("")) < 0;
    });
    if (usable.size() > static_cast<size_t>(remainingInstanceRetrieveCount)) {
        usable.resize(static_cast<size_t>(remainingInstanceRetrieveCount));
    }
    for (const auto& i : usable) {
        AutomationRetrieveTarget t;
        t.StudyInstanceUid = i.StudyInstanceUid;
        t.SeriesInstanceUid = i.SeriesInstanceUid;
        t.SopInstanceUid = i.SopInstanceUid;
        t.ExpectedSopClassUids = {*i.SopClassUid};
        plan.Targets.push_back(std::move(t));
    }
    return plan;
}

std::string DicomAutomationRuleRunnerService::BuildRecentStudyDateWindow(const Rule* rule, const DateTimeOffset& now) {
    auto start = NormalizeDicomDate(rule ? rule->LastCheckpointStudyDate : std::nullopt);
    if (!start) {
        const int32_t lookback = rule ? rule->LookbackDays : 1;
        const int64_t days = std::max(0, std::min(lookback, 31) - 1);
        start = Formats::Format(now.AddTicks(-days * DateTime::TicksPerDay), "yyyyMMdd");
    }
    return *start + "-" + Formats::Format(now, "yyyyMMdd");
}

bool DicomAutomationRuleRunnerService::IsAfterRecentCheckpoint(const Rule* rule, const RemoteDicomStudyQueryResult& result) {
    const auto checkpointDate = NormalizeDicomDate(rule ? rule->LastCheckpointStudyDate : std::nullopt);
    if (!checkpointDate) {
        return true;
    }
    const auto date = NormalizeDicomDate(result.StudyDate);
    if (!date) {
        return false;
    }
    if (*date != *checkpointDate) {
        return *date > *checkpointDate;
    }
    const std::string time = NormalizeDicomTime(result.StudyTime).value_or("");
    const std::string checkpointTime = NormalizeDicomTime(rule->LastCheckpointStudyTime).value_or("");
    if (time != checkpointTime) {
        return time > checkpointTime;
    }
    return CompareIgnoringCase(Trimmed(result.StudyInstanceUid), Trimmed(rule->LastCheckpointStudyInstanceUid)) > 0;
}

std::vector<RemoteDicomStudyQueryResult> DicomAutomationRuleRunnerService::FilterAndOrderRecentQueryResults(
    const Rule* rule, const std::vector<RemoteDicomStudyQueryResult>& queryResults) {
    std::vector<RemoteDicomStudyQueryResult> kept;
    for (const auto& r : queryResults) {
        if (IsAfterRecentCheckpoint(rule, r)) {
            kept.push_back(r);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return Compare(KeyOf(a), KeyOf(b)) < 0; });
    return kept;
}

bool DicomAutomationRuleRunnerService::IsCompleteStudyRetrieveForCheckpoint(
    const RemoteDicomStudyQueryResult& queryResult, const std::vector<AutomationRetrieveTarget>& retrieveTargets,
    int32_t remainingBeforeStudy, int32_t alreadyRetainedCount, std::optional<int32_t> pendingInstanceCount) {
    const auto count = static_cast<int64_t>(retrieveTargets.size());
    if (count == 0 && alreadyRetainedCount <= 0) {
        return false;
    }
    if (pendingInstanceCount && count < *pendingInstanceCount) {
        return false; // the budget cut the study
    }
    if (queryResult.MatchingInstanceCount && *queryResult.MatchingInstanceCount > 0) {
        return count + std::max(alreadyRetainedCount, 0) >= *queryResult.MatchingInstanceCount;
    }
    return pendingInstanceCount || remainingBeforeStudy <= 0 || count < remainingBeforeStudy;
}

void DicomAutomationRuleRunnerService::ApplyRecentSourceCheckpoint(
    Rule* rule, const std::vector<RemoteDicomStudyQueryResult>& processedResults,
    const std::optional<std::string>& timestamp) {
    const RemoteDicomStudyQueryResult* newest = nullptr;
    for (const auto& r : processedResults) {
        if (!NormalizeDicomDate(r.StudyDate)) {
            continue;
        }
        if (!newest || Compare(KeyOf(r), KeyOf(*newest)) > 0) {
            newest = &r;
        }
    }
    if (!newest || !rule) {
        return;
    }
    rule->LastCheckpointStudyDate = NormalizeDicomDate(newest->StudyDate);
    rule->LastCheckpointStudyTime = NormalizeDicomTime(newest->StudyTime);
    rule->LastCheckpointStudyInstanceUid = NormalizeText(newest->StudyInstanceUid);
    rule->LastCheckpointAt = NormalizeText(timestamp);
}

// ================================================================ text helpers

std::optional<std::string> DicomAutomationRuleRunnerService::NormalizeText(const std::optional<std::string>& value) {
    return RemoteDicomQueryRetrieveService::NormalizeText(value);
}

std::optional<std::string> DicomAutomationRuleRunnerService::NormalizeDicomDate(const std::optional<std::string>& value) {
    const auto v = NormalizeText(value);
    if (!v) {
        return std::nullopt;
    }
    const std::string digits = DigitsPrefix(*v);
    if (digits.size() < 8) {
        return std::nullopt;
    }
    return digits.substr(0, 8);
}

std::optional<std::string> DicomAutomationRuleRunnerService::NormalizeDicomTime(const std::optional<std::string>& value) {
    const auto v = NormalizeText(value);
    if (!v) {
        return std::nullopt;
    }
    std::string digits = DigitsPrefix(*v);
    if (digits.empty()) {
        return std::nullopt;
    }
    digits.resize(std::max<size_t>(digits.size(), 6), '0');
    return digits.substr(0, 6);
}

std::string DicomAutomationRuleRunnerService::FormatTimestamp(const DateTimeOffset& timestamp) {
    return Formats::RoundTrip(timestamp.ToUniversalTime());
}

std::string DicomAutomationRuleRunnerService::JoinDetailParts(const std::vector<std::optional<std::string>>& parts) {
    return RemoteDicomQueryRetrieveService::JoinDisplayParts(" | ", parts);
}

DicomAutomationRuleRunResult DicomAutomationRuleRunnerService::BuildRunResult(
    const std::optional<std::string>& ruleId, const std::optional<std::string>& status,
    const std::optional<std::string>& detail, const std::optional<std::string>& lastRunAt, int32_t queryResultCount,
    int32_t retrieveAttemptCount, int32_t registeredInstanceCount, int32_t acceptedInstanceCount) {
    DicomAutomationRuleRunResult r;
    r.RuleId = NormalizeText(ruleId);
    r.Status = NormalizeText(status);
    r.Detail = NormalizeText(detail);
    r.LastRunAt = NormalizeText(lastRunAt);
    r.QueryResultCount = queryResultCount;
    r.RetrieveAttemptCount = retrieveAttemptCount;
    r.RegisteredInstanceCount = registeredInstanceCount;
    r.AcceptedInstanceCount = acceptedInstanceCount;
    return r;
}

} // namespace TalWinRT
