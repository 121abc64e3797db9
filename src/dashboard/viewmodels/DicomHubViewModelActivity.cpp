/*
 * Turns parsed support-log events into the dashboard's activity rows, direction counts, sparkline
 * points and echo round-trip time. Most decisions rest on key=value tokens found in an event's
 * Detail text, which are extracted first and then put into display words. Events pass two filters,
 * one dropping a known kind of repository miss and one tying an event to the selected connection,
 * before rows are built from them. The list, the selection and the traffic events are shared
 * members, so RefreshActivityEvents has to run again after the events or the selection change. The
 * measures take their event lists as arguments and touch no members.
 */
#include "dashboard/viewmodels/DicomHubViewModel.h"

#include "platform/runtime/Text.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

// The activity list and the traffic measures, read back from the tokens that the listener,
// the hub services and the remote client write into their support-log lines.
namespace TalWinRT {

using Platform::Runtime::Text;

namespace {

bool IsCategory(const DicomTrafficEventRow& e, const char* category) {
    return e.Category && Text::EqualsIgnoreCase(Text::Trim(*e.Category), category);
}

// The minimum timestamp stands for an event without a time. Both time-based measures leave such
// events out, since one of them would stretch the time window back to the start of the calendar.
bool IsTimed(const DicomTrafficEventRow& e) { return e.Timestamp != Platform::Runtime::DateTimeOffset::MinValue(); }

std::string Lower(const std::optional<std::string>& value) { return Text::ToLower(value.value_or("")); }

} // namespace

// ---- Reading tokens

DicomHubViewModel::MaybeText DicomHubViewModel::ExtractTokenValue(const MaybeText& text, const std::string& key) {
    // Returns the text after the first "key=" up to the next pipe, semicolon or white space. In
    // "stage=verify-start | port=104" the key "stage" puts start at 6 and end at 18, giving
    // "verify-start". A value can therefore hold no spaces.
    if (Text::IsBlank(text) || Text::IsBlank(key)) return std::nullopt;
    // ASCII folding changes no byte count, so an offset in the folded text is one in the given text.
    const std::string haystack = Text::ToLowerAscii(*text);
    const std::string needle = Text::ToLowerAscii(key) + "=";
    const auto at = haystack.find(needle);
    if (at == std::string::npos) return std::nullopt;
    const size_t start = at + needle.size();
    // The equals sign does not end a value, so "sourceDetail=source=Patient/1" yields
    // "source=Patient/1", the form DescribeSourceDetail looks for. The search runs on the given
    // text, not the folded one, to keep the value's own letter case.
    const size_t end = text->find_first_of("|; \t\r\n", start);
    return NormalizeLogValue(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// Placeholder words written for an empty field become a missing value here, so callers test for
// presence alone and never show "n/a" as if it were data.
DicomHubViewModel::MaybeText DicomHubViewModel::NormalizeLogValue(const MaybeText& value) {
    const auto normal = NormalizeText(value);
    if (!normal) return std::nullopt;
    for (const char* none : {"(none)", "none", "n/a"}) {
        if (Text::EqualsIgnoreCase(*normal, none)) return std::nullopt;
    }
    return normal;
}

// ---- Matching

bool DicomHubViewModel::TokenEquals(const MaybeText& a, const MaybeText& b) {
    // A missing value is compared as an empty one, so the caller need not unwrap either side.
    return Text::EqualsIgnoreCase(Text::Trim(a.value_or("")), Text::Trim(b.value_or("")));
}

// Matches the whole text or one complete piece of it, never a part of a piece: "CT1" is found in
// "from [CT1], ok" but not in "CT10". An expected value that itself contains a separator, such as
// "Room 2", can match only as the whole text. Colons do not split, so "host:104" stays one piece.
bool DicomHubViewModel::TokenMatches(const MaybeText& text, const MaybeText& expected) {
    const auto t = NormalizeText(text);
    const auto e = NormalizeText(expected);
    if (!t || !e) return false;
    if (Text::EqualsIgnoreCase(*t, *e)) return true;
    const std::string separators = " |;,()[]{}\t\r\n";
    size_t start = 0;
    // The bound includes the size because a text ending in a separator leaves start equal to it.
    // substr then returns an empty piece, find_first_of finds nothing, and the loop ends.
    while (start <= t->size()) {
        const size_t end = t->find_first_of(separators, start);
        const std::string piece = t->substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty() && Text::EqualsIgnoreCase(Text::Trim(piece), *e)) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

bool DicomHubViewModel::ActivityTextMatches(const Event& event, const MaybeText& value) {
    if (Text::IsBlank(value)) return false;
    return TokenMatches(event.Detail, value) || TokenMatches(event.Summary, value) || TokenMatches(event.PeerAETitle, value);
}

// Loopback and wildcard addresses do not tell one device from another. Matching events on them
// would attach unrelated local traffic to a remote connection.
bool DicomHubViewModel::IsDistinctHost(const MaybeText& host) {
    const auto h = NormalizeText(host);
    if (!h) return false;
    for (const char* local : {"localhost", "127.0.0.1", "0.0.0.0", "::1"}) {
        if (Text::EqualsIgnoreCase(*h, local)) return false;
    }
    return true;
}

// ---- Which events count

bool DicomHubViewModel::IsImageLoadRepositoryMiss(const Event& event) {
    // All the conditions must hold together: the category, the source, the stage and the detail
    // token. Any other repository event, including a different miss, still counts as activity.
    if (!IsCategory(event, "Repository") && !IsCategory(event, "LocalDicomRepository")) return false;
    const auto source = ExtractTokenValue(event.Detail, "source");
    const auto stage = ExtractTokenValue(event.Detail, "stage");
    const auto detail = ExtractTokenValue(event.Detail, "detail");
    return Contains(source, std::string("ApiService.LoadImgsAsync")) && stage && Text::EqualsIgnoreCase(*stage, "no-match") &&
           detail && Text::EqualsIgnoreCase(*detail, "no-retained-row-for-app-image-id");
}

// The shared gate for the list, the per-connection traffic and the direction counts. Keeping them
// all on it stops the numbers from including events that the list hides.
bool DicomHubViewModel::IsDashboardActivityEvent(const Event* event) { return event && !IsImageLoadRepositoryMiss(*event); }

// A null or non-remote row means no filter, so every event passes. For a remote row the peer title
// is compared first, then the row's names and endpoint are looked for as words in the event's
// texts, and the host comes last because it must first prove distinctive.
bool DicomHubViewModel::IsActivityForConnection(const Event* event, const Row* row) {
    if (!event) return false;
    if (!row || !row->IsRemoteSource) return true;
    if (TokenEquals(event->PeerAETitle, row->SourceAETitle) || TokenEquals(event->PeerAETitle, row->Name)) return true;
    if (ActivityTextMatches(*event, row->SourceAETitle) || ActivityTextMatches(*event, row->Name) ||
        ActivityTextMatches(*event, row->Endpoint)) {
        return true;
    }
    return IsDistinctHost(row->Host) && ActivityTextMatches(*event, row->Host);
}

// The result points into mTrafficEvents in that list's own order. The pointers must not outlive a
// change to the list, and BuildRecentActivityPoints relies on their addresses.
std::vector<const DicomTrafficEventRow*> DicomHubViewModel::GetTrafficForConnection(const Row* row) const {
    std::vector<const Event*> traffic;
    for (const auto& event : mTrafficEvents) {
        if (IsDashboardActivityEvent(&event) && IsActivityForConnection(&event, row)) traffic.push_back(&event);
    }
    return traffic;
}

// Counts over the list it is given, without regard to the selected connection.
int DicomHubViewModel::CountTrafficByDirection(const EventList& events, const std::string& direction) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
        return IsDashboardActivityEvent(&e) && e.Direction && Text::EqualsIgnoreCase(*e.Direction, direction);
    }));
}

std::string DicomHubViewModel::BuildParsedLogDetail(int n) {
    return n <= 0 ? "no recent events" : "+" + std::to_string(n) + " parsed events";
}

// ---- The activity list

void DicomHubViewModel::RefreshActivityEvents() {
    const Row* selected = mSelectedConnection.get();
    std::vector<const Event*> kept;
    // Walks from the back of the list, where the latest events are expected, and applies the limit
    // to kept events rather than to visited ones. A quiet connection can thus still fill its list
    // from far back.
    for (auto it = mTrafficEvents.rbegin(); it != mTrafficEvents.rend() && static_cast<int>(kept.size()) < ActivityEventLimit;
         ++it) {
        if (IsDashboardActivityEvent(&*it) && IsActivityForConnection(&*it, selected)) kept.push_back(&*it);
    }
    std::vector<ActivityPtr> rows;
    for (const Event* event : kept) rows.push_back(BuildActivityRow(event));
    // The collection is replaced as a whole. The visibility is computed from it and has no field
    // of its own, so its change notice has to follow the assignment; sent earlier, it would make a
    // binding read the old list.
    SetProperty(mActivityEvents, std::make_shared<ActivityCollection>(rows), "ActivityEvents");
    OnPropertyChanged("ActivityEmptyVisibility");
    std::string detail;
    std::string empty;
    // This test mirrors the one in IsActivityForConnection: whenever that method lets everything
    // through, the texts must not name a device. Change the two together.
    if (!selected || !selected->IsRemoteSource) {
        detail = kept.empty() ? "No parsed support-log DICOM traffic in the recent tail."
                              : "Showing latest " + std::to_string(kept.size()) + " parsed support-log event(s).";
        empty = "No parsed support-log DICOM activity was found.";
    } else {
        const std::string name = NormalizeText(selected->Name).value_or(
            NormalizeText(selected->SourceAETitle).value_or("selected device"));
        detail = kept.empty() ? "No parsed support-log events matched " + name + "."
                              : "Showing latest parsed support-log event(s) for " + name + ".";
        empty = "No parsed support-log DICOM activity matched " + name + ".";
    }
    SetProperty(mActivityDetail, detail, "ActivityDetail");
    SetProperty(mActivityEmptyText, empty, "ActivityEmptyText");
}

// A collection that was not yet created counts as empty, so the empty text also shows before the
// first refresh.
Platform::Xaml::Visibility DicomHubViewModel::ActivityEmptyVisibility() const {
    return !mActivityEvents || mActivityEvents->Empty() ? Visibility::Visible : Visibility::Collapsed;
}

// Computed from the selection at each read. RefreshActivityEvents raises no notice for it, so a
// binding needs one from whatever changes the selection. Unlike the filter chip, the title names a
// selected row that is not remote as well.
std::string DicomHubViewModel::ActivityTitle() const {
    const Row* s = mSelectedConnection.get();
    if (!s) return "ACTIVITY";
    return "ACTIVITY - " + (!Text::IsBlank(s->Name)               ? *s->Name
                            : !Text::IsBlank(s->SourceAETitle) ? *s->SourceAETitle
                                                               : std::string("selected device"));
}

Platform::Xaml::Visibility DicomHubViewModel::ActivityFilterVisibility() const {
    return mSelectedConnection && mSelectedConnection->IsRemoteSource ? Visibility::Visible : Visibility::Collapsed;
}

// Missing unless a remote row is selected, the same condition that shows the chip in
// ActivityFilterVisibility.
DicomHubViewModel::MaybeText DicomHubViewModel::ActivityFilterChipText() const {
    const Row* s = mSelectedConnection.get();
    if (!s || !s->IsRemoteSource) return std::nullopt;
    return "Filtering: " + (!Text::IsBlank(s->Name)               ? *s->Name
                            : !Text::IsBlank(s->SourceAETitle) ? *s->SourceAETitle
                                                               : std::string("selected device"));
}

// ---- One activity row

DicomHubViewModel::ActivityPtr DicomHubViewModel::BuildActivityRow(const Event* given) {
    // A null pointer becomes a default event, which lets the helpers below take a reference and
    // skip null checks.
    const Event event = given ? *given : Event();
    auto row = std::make_shared<DicomHubActivityRow>();
    row->TimeText = event.TimeText.value_or("");
    row->Category = event.Category.value_or("");
    row->StatusKind = event.StatusKind;
    row->StatusLabel = event.StatusLabel.value_or("");
    row->DirectionLabel = BuildActivityDirectionLabel(event);
    row->DirectionForegroundBrush = ResolveActivityDirectionForegroundBrush(event);
    row->Summary = BuildActivitySummary(event);
    row->Detail = BuildActivityDetail(event);
    // Reuses the detail text, so Detail must be filled in before this line.
    row->Context = JoinParts(" | ", {event.Category, row->Detail});
    return row;
}

// An error hides the direction. ResolveActivityDirectionForegroundBrush makes the same tests in
// the same order, and the two must stay in step or a label gets another label's colour.
std::string DicomHubViewModel::BuildActivityDirectionLabel(const Event& event) {
    if (event.StatusKind == StatusKind::Err) return "ERR";
    return IsOutboundActivity(event) ? "OUT" : "IN";
}

DicomHubBrush DicomHubViewModel::ResolveActivityDirectionForegroundBrush(const Event& event) {
    if (event.StatusKind == StatusKind::Err) return ResolveBrush("ErrBrush");
    return ResolveBrush(IsOutboundActivity(event) ? "InfoBrush" : "OkBrush");
}

bool DicomHubViewModel::IsOutboundActivity(const Event& event) {
    const std::string direction = Text::Trim(event.Direction.value_or(""));
    for (const char* out : {"Outbound", "Retrieve", "Commit"}) {
        if (Text::EqualsIgnoreCase(direction, out)) return true;
    }
    // These categories count as outbound whatever the direction field says, so a "Remote SCU"
    // event marked "Inbound" is still labelled OUT.
    return IsCategory(event, "Remote SCU") || IsCategory(event, "Storage Commitment") || IsCategory(event, "Retrieve");
}

// The first rule that fits wins, so the order carries meaning: specific stages and errors come
// before the general outcome, and the event's own summary is the last resort.
std::string DicomHubViewModel::BuildActivitySummary(const Event& event) {
    const auto summary = NormalizeText(event.Summary);
    const auto peer = NormalizeText(event.PeerAETitle);
    const auto stage = ExtractTokenValue(event.Detail, "stage");
    const auto detailToken = ExtractTokenValue(event.Detail, "detail");
    const auto outcome = ExtractTokenValue(event.Detail, "outcome");
    auto is = [](const MaybeText& v, const char* word) { return v && Text::EqualsIgnoreCase(*v, word); };
    // Stands before the error rule so that a failed echo reads "C-ECHO failed" with its peer
    // instead of a general DICOM error. The start stage is tested first because a response status
    // is not expected yet; at any other verify stage a missing status reads as failed.
    if (IsCategory(event, "Remote SCU") && Contains(stage, std::string("verify"))) {
        const char* result = is(stage, "verify-start")                                   ? "C-ECHO started"
                             : is(ExtractTokenValue(event.Detail, "responseStatus"), "Success") ? "C-ECHO verified"
                                                                                                : "C-ECHO failed";
        return JoinParts(" - ", {peer, std::string(result)});
    }
    if (event.StatusKind == StatusKind::Err) {
        return JoinParts("; ", {std::string("DICOM error"), DescribeActivityToken(detailToken), DescribeActivityToken(outcome),
                                DescribeActivityToken(stage)});
    }
    // Placed ahead of the outcome rule, which would otherwise replace the acceptance and the peer
    // with the outcome alone. A detail of "retained-duplicate-skipped" adds "duplicate skipped" at
    // the end.
    if (is(stage, "c-store-accepted")) {
        return JoinParts(" - ", {peer, std::string("C-STORE accepted"), DescribeActivityToken(detailToken)});
    }
    // The stage word supplies the rest of the phrase: "working-folder-trigger-queued" gives
    // "Receive import queued".
    if (Contains(stage, std::string("working-folder-trigger"))) {
        return JoinParts(" ", {std::string("Receive"), DescribeActivityToken(stage)});
    }
    if (outcome) {
        if (auto described = DescribeActivityToken(outcome)) return *described;
    }
    // From here on the rules search the summary text instead of the Detail tokens, for events that
    // carried no usable outcome.
    if (IsCategory(event, "Listener") && Contains(summary, std::string("Running:"))) return "Listener running";
    if (IsCategory(event, "MWL")) {
        if (Contains(summary, std::string("sync-succeeded"))) return "MWL sync succeeded";
        if (Contains(summary, std::string("sync-start"))) return "MWL sync started";
    }
    if (IsCategory(event, "Storage Commitment") && Contains(summary, std::string("startup-replay-scan"))) {
        return "Replay scan completed";
    }
    return summary.value_or("DICOM event");
}

// Listener, MWL and Remote SCU events each show their own tokens and return early; all other
// categories share the general form at the end.
std::string DicomHubViewModel::BuildActivityDetail(const Event& event) {
    const MaybeText& d = event.Detail;
    if (IsCategory(event, "Listener")) {
        return JoinParts(" | ", {Prefix("AE ", ExtractTokenValue(d, "aeTitle")), Prefix("Port ", ExtractTokenValue(d, "port"))});
    }
    if (IsCategory(event, "MWL")) {
        return JoinParts(" | ", {Prefix("", ExtractTokenValue(d, "entryCount"), " row(s)"),
                                 DescribeSourceDetail(ExtractTokenValue(d, "sourceDetail")), ExtractTokenValue(d, "reason")});
    }
    if (IsCategory(event, "Remote SCU")) {
        const auto response = ExtractTokenValue(d, "responseStatus");
        auto described = DescribeActivityToken(ExtractTokenValue(d, "detail"));
        // With responseStatus=Success and detail=Success the row would say the same word twice, so
        // the detail is dropped and the status kept.
        if (described && response && Text::EqualsIgnoreCase(*described, *response)) described.reset();
        return JoinParts(" | ", {Prefix("Endpoint ", ExtractTokenValue(d, "resolvedSource")), response, described});
    }
    return JoinParts(" | ", {Prefix("Peer ", event.PeerAETitle), DescribeActivityToken(ExtractTokenValue(d, "detail")),
                             DescribeActivityToken(ExtractTokenValue(d, "outcome")),
                             DescribeActivityToken(ExtractTokenValue(d, "stage")),
                             Prefix("Status ", ExtractTokenValue(d, "responseStatus")),
                             Prefix("", ExtractTokenValue(d, "outstandingCount"), " outstanding")});
}

// A missing value drops its label and suffix too, so no bare "Port " or " row(s)" is left in the
// joined text.
DicomHubViewModel::MaybeText DicomHubViewModel::Prefix(const std::string& prefix, const MaybeText& value, const std::string& suffix) {
    const auto v = NormalizeText(value);
    if (!v) return std::nullopt;
    return prefix + *v + suffix;
}

DicomHubViewModel::MaybeText DicomHubViewModel::DescribeSourceDetail(const MaybeText& value) {
    const auto v = NormalizeText(value);
    if (!v) return std::nullopt;
    // The literal is 15 characters long, so only that much of the value is folded and compared. On
    // a match the rest of the value, after the slash, is not shown.
    if (Text::ToLower(v->substr(0, std::min<size_t>(v->size(), 15))) == "source=patient/") return std::string("Patient query");
    return v;
}

DicomHubViewModel::MaybeText DicomHubViewModel::DescribeActivityToken(const MaybeText& token) {
    const auto t = NormalizeText(token);
    if (!t) return std::nullopt;
    // Keys must be in lower case because the lookup folds the token first. A null entry means the
    // token is to be shown as nothing.
    static const std::map<std::string, const char*> words = {
        {"(none)", nullptr},
        {"none", nullptr},
        {"n/a", nullptr},
        {"sync-succeeded", "sync succeeded"},
        {"sync-start", "sync started"},
        {"working-folder-trigger-queued", "import queued"},
        {"working-folder-trigger-started", "import started"},
        {"working-folder-trigger-completed", "import completed"},
        {"working-folder-trigger-failed", "import trigger failed"},
        {"retained-duplicate-skipped", "duplicate skipped"},
        {"retained-conflict-quarantined", "conflict quarantined"},
        {"startup-replay-scan", "replay scan completed"},
        {"c-store-accepted", "C-STORE accepted"},
    };
    const auto it = words.find(Lower(t));
    // The null test has to come before the conversion, since building a string from a null pointer
    // is undefined.
    if (it != words.end()) return it->second ? MaybeText(it->second) : MaybeText();
    // An unlisted token keeps its letter case and only loses its dashes and underscores:
    // "no-match" becomes "no match".
    std::string spaced = *t;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    return spaced;
}

// ---- Sparkline and round trip

std::vector<double> DicomHubViewModel::BuildRecentActivityPoints(const EventList& allEvents,
                                                                 const std::vector<const Event*>& rowEvents) {
    // Fewer than two events for the row give no points at all. Otherwise the result is either
    // counts over twelve time slices or, when times cannot span a window, a mark for each of the
    // last events.
    if (rowEvents.size() < 2) return {};
    std::vector<int64_t> stamps;
    for (const auto& e : allEvents) {
        if (IsTimed(e)) stamps.push_back(e.Timestamp.UtcTicks());
    }
    // The window comes from all events, not just the row's, so rows built from the same list share
    // one time axis. It takes two different times; equal times would leave no span to divide.
    const bool windowed = stamps.size() >= 2 && *std::max_element(stamps.begin(), stamps.end()) >
                                                    *std::min_element(stamps.begin(), stamps.end());
    if (windowed) {
        const int64_t earliest = *std::min_element(stamps.begin(), stamps.end());
        const int64_t latest = *std::max_element(stamps.begin(), stamps.end());
        // A tick is 100 nanoseconds, so 10,000 of them make a millisecond.
        const double span = std::max<double>(1.0, static_cast<double>(latest - earliest) / 10'000.0);
        std::vector<double> slices(12, 0.0);
        for (const Event* e : rowEvents) {
            if (!e || !IsTimed(*e)) continue;
            const double offsetMs = static_cast<double>(e->Timestamp.UtcTicks() - earliest) / 10'000.0;
            // Multiplying by 11 maps the window onto indices 0 to 11. With a span of 60,000 ms, an
            // event at 30,000 gives 5.5 and lands in slice 5, and one at 60,000 lands in slice 11.
            // The clamp keeps an event outside the window from indexing past the slices.
            const auto index = std::clamp(static_cast<int64_t>(std::floor(offsetMs / span * 11.0)), int64_t{0}, int64_t{11});
            slices[static_cast<size_t>(index)] += 1.0;
        }
        // All slices stay zero when none of the row's events has a time; an empty result is
        // returned then instead of a flat line.
        if (std::any_of(slices.begin(), slices.end(), [](double v) { return v > 0; })) return slices;
        return {};
    }
    std::vector<double> points;
    // With 15 events this starts at index 3 and yields 12 points; a shorter list yields one point
    // per event.
    const size_t from = allEvents.size() > 12 ? allEvents.size() - 12 : 0;
    for (size_t i = from; i < allEvents.size(); ++i) {
        // Compares addresses, not contents, so rowEvents must point into this very list. Pointers
        // to copies would give only zeros.
        const bool mine = std::find(rowEvents.begin(), rowEvents.end(), &allEvents[i]) != rowEvents.end();
        points.push_back(mine ? 1.0 : 0.0);
    }
    return points;
}

std::optional<int64_t> DicomHubViewModel::CalculateRecentEchoRoundTripMs(const EventList& events) {
    std::vector<const Event*> timed;
    for (const auto& e : events) {
        if (IsTimed(e)) timed.push_back(&e);
    }
    // Pairing needs time order. The stable sort keeps list order for equal times, so a start
    // listed before its completion at the same instant still comes first.
    std::stable_sort(timed.begin(), timed.end(), [](const Event* a, const Event* b) { return a->Timestamp < b->Timestamp; });
    std::map<std::string, std::deque<int64_t>> starts;
    std::vector<double> kept;
    for (const Event* e : timed) {
        // Starts are queued per peer, in lower case, so that echoes to different devices running
        // at once are not paired with each other. Events naming no peer share the "unknown" queue.
        const std::string peer = Text::ToLower(
            NormalizeText(e->PeerAETitle).value_or(ExtractTokenValue(e->Detail, "sourceAeTitle").value_or("unknown")));
        const auto stage = ExtractTokenValue(e->Detail, "stage");
        if (!stage) continue;
        if (Text::EqualsIgnoreCase(*stage, "verify-start")) {
            starts[peer].push_back(e->Timestamp.UtcTicks());
        } else if (Text::EqualsIgnoreCase(*stage, "verify-complete")) {
            auto& queue = starts[peer];
            // A completion whose start is not in the list has nothing to be measured against and
            // is ignored.
            if (queue.empty()) continue;
            const int64_t started = queue.front();
            // Each completion uses up the oldest waiting start. Starts at 0 and 100 ms with
            // completions at 40 and 160 give 40 and 60, a mean of 50. The start is removed even if
            // the difference is then rejected, so it cannot be paired again.
            queue.pop_front();
            const double ms = static_cast<double>(e->Timestamp.UtcTicks() - started) / 10'000.0;
            // Differences above five minutes are left out of the mean, as one stray pair would
            // swamp the normal ones.
            if (ms >= 0 && ms <= 300000) kept.push_back(ms);
        }
    }
    // No usable pair is reported as a missing value, which callers can tell apart from a true 0
    // ms.
    if (kept.empty()) return std::nullopt;
    // The mean of the kept differences, an exact half to the even neighbour.
    double sum = 0;
    for (double v : kept) sum += v;
    // Differences of 42 and 43 average 42.5 and give 42, while 41 and 42 average 41.5 and also
    // give 42. This holds under the default floating-point rounding mode, which nearbyint follows.
    return static_cast<int64_t>(std::nearbyint(sum / static_cast<double>(kept.size())));
}

} // namespace TalWinRT
