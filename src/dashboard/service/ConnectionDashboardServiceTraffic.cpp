/*
 * Turns the end of the support log into traffic rows for the dashboard. The tail reader takes a
 * bounded number of bytes and splits them into lines; the parser keeps lines of a known DICOM
 * category and fills each row from "key=value" tokens in the message. One table decides which
 * categories count and how they are shown, and separate rules choose the summary, the peer and the
 * status. Failures to read the log give an empty list instead of an error, so the dashboard still
 * loads. Rows stay in file order, and the feed takes them from the end.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "appcore/App.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace TalWinRT {

using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Service = ConnectionDashboardService;

namespace {

// Caps only the feed; the evidence is counted over the full tail.
constexpr size_t kRecentTrafficEventLimit = 24;

// LogCategory is the name as written in the log and the only lookup key; the other two are display
// text.
struct TrafficCategory {
    const char* LogCategory;
    const char* Shown;
    const char* Direction;
};

// This table is also the filter: a line whose category is not listed gets no row. Keep the array
// size equal to the number of entries, because a larger size would leave null names for
// FindCategory to compare against.
constexpr std::array<TrafficCategory, 9> kTrafficCategories{{
    {"DicomReceive", "Receive", "Inbound"},
    {"DicomServer", "Listener", "Inbound"},
    {"LocalDicomRepository", "Repository", "Inbound"},
    {"DicomQuery", "Query/Retrieve", "Inbound"},
    {"DicomMwl", "MWL", "Inbound"},
    {"DicomMove", "DicomMove", "Outbound"},
    {"RemoteDicomScu", "Remote SCU", "Outbound"},
    {"DicomRetrieve", "DicomRetrieve", "Retrieve"},
    {"DicomStorageCommitment", "Storage Commitment", "Commit"},
}};

// Matches exactly after trimming, so "dicommove" is not found. Null means blank or unknown;
// otherwise the pointer leads into the constant table and stays valid.
const TrafficCategory* FindCategory(const std::optional<std::string>& category) {
    if (Text::IsBlank(category)) {
        return nullptr;
    }
    const std::string trimmed = Text::Trim(*category);
    for (const auto& c : kTrafficCategories) {
        if (trimmed == c.LogCategory) {
            return &c;
        }
    }
    return nullptr;
}

// The first position of needle in text, ASCII letters compared ignoring case (the keys and
// markers searched are ASCII).
size_t FindIgnoreCase(std::string_view text, std::string_view needle, size_t from = 0) {
    // An empty needle counts as not found instead of matching at the start.
    if (needle.empty() || text.size() < needle.size()) {
        return std::string_view::npos;
    }
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (Text::EqualsIgnoreCaseAscii(text.substr(i, needle.size()), needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// An unset value equals nothing, not even an empty expected text.
bool TokenIs(const std::optional<std::string>& value, std::string_view expected) {
    return value && Text::EqualsIgnoreCaseAscii(*value, expected);
}

std::optional<std::string> Token(const std::string& text, std::string_view key) {
    return Service::ExtractTokenValue(text, key);
}

} // namespace

// Returns rows in file order, oldest first, as the log is appended to. The catch-all turns any
// failure into an empty list, so a log that cannot be read costs the dashboard only its traffic.
std::vector<DicomTrafficEventRow> ConnectionDashboardService::TryGetDicomTrafficTailAsync() {
    try {
        const auto path = Platform::Storage::ApplicationData::LocalFolderPath() / App::aAppDataRootPath /
                          App::aDiagnosticsPath / "support.log";
        // The error_code form keeps a failed lookup from throwing; it then counts as a missing
        // file.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            return {};
        }
        std::vector<DicomTrafficEventRow> rows;
        // Lines that are not DICOM traffic give no row, so there may be far fewer rows than lines.
        for (const auto& line : ReadRecentLogLines(path)) {
            if (auto row = TryParseDicomTrafficEvent(line)) {
                rows.push_back(std::move(*row));
            }
        }
        return rows;
    } catch (...) {
        return {};
    }
}

// Keeps the last rows in their order. A tail of 30 starts at index 6 and returns 24; a tail of 5
// is returned whole.
std::vector<DicomTrafficEventRow> ConnectionDashboardService::TakeRecentDicomTraffic(
    const std::vector<DicomTrafficEventRow>& tail) {
    const size_t first = tail.size() > kRecentTrafficEventLimit ? tail.size() - kRecentTrafficEventLimit : 0;
    return std::vector<DicomTrafficEventRow>(tail.begin() + static_cast<std::ptrdiff_t>(first), tail.end());
}

// Reads the log anew. A caller that already has the tail should pass it to TakeRecentDicomTraffic,
// so that the feed and the evidence come from the same read.
std::vector<DicomTrafficEventRow> ConnectionDashboardService::TryGetRecentDicomTrafficAsync() {
    try {
        return TakeRecentDicomTraffic(TryGetDicomTrafficTailAsync());
    } catch (...) {
        return {};
    }
}

// Returns the non-blank lines found in at most the last MaxTrafficLogTailBytes bytes. A file that
// cannot be opened, measured or read gives an empty list, the same as an empty log.
std::vector<std::string> ConnectionDashboardService::ReadRecentLogLines(const std::filesystem::path& path) {
    if (path.empty()) {
        return {};
    }
    // A plain read-only open: the writer keeps appending beside it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    off_t start = 0;
    // Failures after the open clear this flag instead of returning, so that they still reach the
    // close below.
    bool ok = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ok = false;
    } else {
        // The length is fixed here, so lines appended during the read wait for the next one. With
        // a limit of 1000 bytes, a file of 2500 is read from offset 1500 and a file of 600 from 0.
        const off_t length = st.st_size;
        start = std::max<off_t>(0, length - MaxTrafficLogTailBytes);
        text.resize(static_cast<size_t>(length - start));
        size_t filled = 0;
        // pread may deliver less than asked for, so the loop goes on from what is filled. The
        // offset is passed each time, so a call interrupted by a signal can simply be repeated.
        while (filled < text.size()) {
            const ssize_t n = ::pread(fd, text.data() + filled, text.size() - filled, start + static_cast<off_t>(filled));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break; // cut short meanwhile: keep what was read
            filled += static_cast<size_t>(n);
        }
        // Cuts off the part that was never filled, which would otherwise be parsed as zero bytes.
        text.resize(filled);
    }
    ::close(fd);
    if (!ok) {
        return {};
    }

    std::vector<std::string> lines;
    size_t pos = 0;
    // The bound includes the end, so text ending in a newline gets one last pass over an empty
    // piece, which is dropped as blank. "a\r\nb\n" gives "a" and "b".
    while (pos <= text.size()) {
        const size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        std::string_view piece(text.data() + pos, end - pos);
        if (!piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
        }
        if (!Text::IsBlank(piece)) {
            lines.emplace_back(piece);
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    // The tail normally begins inside an older line.
    if (start > 0 && lines.size() >= 2) {
        // Only done when the read began past the start of the file; otherwise the first line is
        // whole. A lone line is kept even if its front is cut, and the parser drops it when its
        // category is gone.
        lines.erase(lines.begin());
    }
    return lines;
}

// Expects "[time] ... category=X message=... user=...". For category DicomQuery and the message
// "stage=completed level=STUDY matchCount=3" the row shows "Query/Retrieve", Inbound, "C-FIND
// completed STUDY | 3 result(s)" and OK. A line with an unknown category or a blank message gives
// no row.
std::optional<DicomTrafficEventRow> ConnectionDashboardService::TryParseDicomTrafficEvent(const std::optional<std::string>& line) {
    if (Text::IsBlank(line)) {
        return std::nullopt;
    }
    const auto category = ExtractBetween(*line, "category=", " message=");
    if (!IsDicomTrafficCategory(category)) {
        return std::nullopt;
    }
    // Without a " user=" marker the message runs to the end of the line.
    const std::string message = ExtractBetween(*line, " message=", " user=").value_or("");
    if (Text::IsBlank(message)) {
        return std::nullopt;
    }
    // A line without a bracketed time still gets a row, with the minimum timestamp and "Unknown"
    // as its time text.
    const auto stamp = ExtractBetween(*line, "[", "]");
    DicomTrafficEventRow row;
    row.Timestamp = ParseLogTimestamp(stamp);
    row.TimeText = FormatLogTimestamp(stamp);
    row.PeerAETitle = ResolveTrafficPeerAETitle(message);
    // The helpers from here on take the category as logged. Passing them the shown name would miss
    // the table, as "Receive" is not a log category.
    row.Category = NormalizeTrafficCategory(category);
    row.Direction = ResolveTrafficDirection(category);
    row.Summary = BuildTrafficSummary(category, message);
    row.Detail = Text::Trim(message);
    const auto evaluation = EvaluateTrafficEvent(category, message);
    row.StatusKind = evaluation.Kind;
    row.StatusLabel = evaluation.Label;
    return row;
}

// Markers are matched with case, and the first start marker counts. A missing end marker means the
// rest of the text, while a missing start marker or nothing between the two gives an unset result.
std::optional<std::string> ConnectionDashboardService::ExtractBetween(const std::optional<std::string>& text,
                                                                      std::string_view startMarker,
                                                                      std::string_view endMarker) {
    if (!text || text->empty() || startMarker.empty()) {
        return std::nullopt;
    }
    size_t i = text->find(startMarker);
    if (i == std::string::npos) {
        return std::nullopt;
    }
    i += startMarker.size();
    size_t j = text->size();
    if (!endMarker.empty()) {
        // Searched from behind the start marker, so an end marker earlier in the line cannot cut
        // the value short.
        const size_t found = text->find(endMarker, i);
        if (found != std::string::npos) {
            j = found;
        }
    }
    if (i >= text->size() || j <= i) {
        return std::nullopt;
    }
    return text->substr(i, j - i);
}

// The key is matched ignoring case, and the value ends at the first space: "detail=no match" gives
// "no". A space straight after the equals sign gives an unset result.
std::optional<std::string> ConnectionDashboardService::ExtractTokenValue(std::string_view text, std::string_view key) {
    const std::string marker = std::string(key) + "=";
    size_t i = FindIgnoreCase(text, marker);
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    i += marker.size();
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) {
        j = text.size();
    }
    if (i >= text.size() || j <= i) {
        return std::nullopt;
    }
    return Text::Trim(text.substr(i, j - i));
}

bool ConnectionDashboardService::IsDicomTrafficCategory(const std::optional<std::string>& category) {
    return FindCategory(category) != nullptr;
}

// Blank becomes "DICOM", and a name outside the table is shown trimmed as it is. Parsed rows have
// already passed the table, so those two cases serve other callers.
std::string ConnectionDashboardService::NormalizeTrafficCategory(const std::optional<std::string>& category) {
    if (Text::IsBlank(category)) {
        return "DICOM";
    }
    if (const auto* c = FindCategory(category)) {
        return c->Shown;
    }
    return Text::Trim(*category);
}

std::string ConnectionDashboardService::ResolveTrafficDirection(const std::optional<std::string>& category) {
    if (const auto* c = FindCategory(category)) {
        return c->Direction;
    }
    return "DICOM";
}

std::optional<std::string> ConnectionDashboardService::ResolveTrafficPeerAETitle(const std::optional<std::string>& message) {
    if (Text::IsBlank(message)) {
        return std::nullopt;
    }
    const std::string& m = *message;
    // The order is the precedence: a message with both requestorAe=CT1 and calledAe=STORE gives
    // CT1. Destinations come last, so they are shown only when no other party is named.
    return Coalesce({Token(m, "requestorAe"), Token(m, "sourceAeTitle"), Token(m, "sourceAe"), Token(m, "callingAe"),
                     Token(m, "calledAe"), Token(m, "moveDestinationAe"), Token(m, "destinationAe"),
                     Token(m, "reportDestinationAe")});
}

bool ConnectionDashboardService::IsErrorStageTrafficMessage(const std::optional<std::string>& message) {
    if (Text::IsBlank(message)) {
        return false;
    }
    const auto stage = Token(*message, "stage");
    constexpr std::string_view suffix = "-error";
    // Something must stand before the suffix: "c-store-error" counts, but "error" and "-error" do
    // not. The size test also keeps the subtraction from wrapping round on a short stage.
    return stage && stage->size() > suffix.size() &&
           Text::EqualsIgnoreCaseAscii(std::string_view(*stage).substr(stage->size() - suffix.size()), suffix);
}

bool ConnectionDashboardService::IsFailureTrafficMessage(const std::optional<std::string>& message) {
    if (Text::IsBlank(message)) {
        return false;
    }
    // The writers name a failed step "<step>-error"; its other words need not say so.
    if (IsErrorStageTrafficMessage(message)) {
        return true;
    }
    // A count above zero settles the matter at once. Zero, or a value that is no number, leaves
    // the decision to the words below.
    const auto failureCount = Token(*message, "failureCount");
    if (failureCount) {
        if (const auto n = Formats::TryParseInt32(*failureCount); n && *n > 0) {
            return true;
        }
    }
    // The key failureCount itself contains "failure", so without the exception for "0" each
    // message reporting no failures would count as failed. "failureCount=0" alone is no failure,
    // but "failureCount=0 rejected" still is, through the last check.
    if (ContainsAny(message, {"failure"}) && !TokenIs(failureCount, "0")) {
        return true;
    }
    return ContainsAny(message, {"failed", "rejected", "exception", "unavailable"});
}

// Ranks the status as failed, review, OK, info. Success words cancel failure words but not an
// error stage: "stage=report-error succeeded" is Failed. Review outranks success, so "succeeded
// pending" gives Review.
StatusEvaluation ConnectionDashboardService::EvaluateTrafficEvent(const std::optional<std::string>& category,
                                                                  const std::optional<std::string>& message) {
    const std::string m = Text::IsBlank(message) ? std::string() : Text::Trim(*message);
    const bool failure = IsFailureTrafficMessage(m);
    // Quarantined conflicts belong here because the content was kept aside and someone may need to
    // look at it.
    const bool review = ContainsAny(m, {"retained-conflict-quarantined", "Quarantined conflicting", "conflict quarantined",
                                        "pending", "stale", "timeout"});
    const auto normalizedCategory = Normalize(category);
    // A completed stage counts as success only for DicomQuery; in another category the message
    // needs one of the words below. "succeeded" and "Success" are both listed because neither
    // contains the other.
    const bool success =
        (normalizedCategory && Text::EqualsIgnoreCaseAscii(*normalizedCategory, "DicomQuery") &&
         TokenIs(Token(m, "stage"), "completed")) ||
        ContainsAny(m, {"succeeded", "Success", "c-store-accepted", "retained-duplicate-skipped", "journaled",
                        "sync-succeeded", "Running:"});
    StatusEvaluation result;
    // A step that ended in error failed, whatever else its line mentions.
    if ((failure && !success) || IsErrorStageTrafficMessage(m)) {
        result.Kind = StatusKind::Err;
        result.Label = "Failed";
    } else if (review) {
        result.Kind = StatusKind::Warn;
        result.Label = "Review";
    } else if (success) {
        result.Kind = StatusKind::Ok;
        result.Label = "OK";
    } else {
        result.Kind = StatusKind::Idle;
        result.Label = "Info";
    }
    return result;
}

// The first matching rule wins, from the most specific to the most general. Outcomes come before
// the stage, so an accepted C-STORE that proved to be a duplicate is reported as the duplicate.
std::string ConnectionDashboardService::BuildTrafficSummary(const std::optional<std::string>& category,
                                                            const std::optional<std::string>& message) {
    const std::string m = message.value_or("");
    const auto stage = Token(m, "stage");
    const auto outcome = Token(m, "outcome");
    // The response status is preferred, with the C-STORE status as the fallback. The peer below
    // works the same way, from fewer keys than the row's own peer.
    auto status = Token(m, "responseStatus");
    if (!status) status = Token(m, "cStoreStatus");
    const auto sop = Token(m, "sopInstanceUid");
    auto peer = Token(m, "requestorAe");
    if (!peer) peer = Token(m, "sourceAeTitle");
    const auto normalizedCategory = Normalize(category);
    const auto categoryIs = [&](std::string_view name) {
        return normalizedCategory && Text::EqualsIgnoreCaseAscii(*normalizedCategory, name);
    };

    if (categoryIs("LocalDicomRepository") && ContainsAny(m, {"Quarantined conflicting DICOM instance"})) {
        return "Same SOP with different content quarantined";
    }
    if (TokenIs(outcome, "retained-duplicate-skipped")) {
        return "Duplicate DICOM skipped after receive";
    }
    if (TokenIs(outcome, "retained-conflict-quarantined")) {
        return "DICOM conflict quarantined after receive";
    }
    // Unset parts drop out: responseStatus=0x0000 with requestorAe=CT1 gives "C-STORE accepted
    // 0x0000 CT1", and without either just "C-STORE accepted".
    if (TokenIs(stage, "c-store-accepted")) {
        return JoinDisplayParts(" ", {std::string("C-STORE accepted"), status, peer}).value_or("");
    }
    // Query lines leave here even without a stage, so the generic stage rule below never sees
    // them.
    if (categoryIs("DicomQuery")) {
        return BuildQueryRetrieveTrafficSummary(stage, m);
    }
    if (!Text::IsBlank(stage)) {
        return JoinDisplayParts(" ", {stage, status, peer, AbbreviateUid(sop)}).value_or("");
    }
    // With no stage to go by, the whole message becomes the summary.
    return Normalize(m).value_or("DICOM event");
}

std::string ConnectionDashboardService::BuildQueryRetrieveTrafficSummary(const std::optional<std::string>& stage,
                                                                         const std::optional<std::string>& message) {
    const std::string m = message.value_or("");
    const std::string s = Normalize(stage).value_or("event");
    const std::string level = Normalize(Token(m, "level")).value_or("UNKNOWN");
    const auto count = Normalize(Token(m, "matchCount"));
    const auto detail = Normalize(Token(m, "detail"));
    std::string head;
    // A stage not named here is shown as written, so "stage=cancelled" gives "C-FIND cancelled".
    if (Text::EqualsIgnoreCaseAscii(s, "request")) head = "C-FIND request";
    else if (Text::EqualsIgnoreCaseAscii(s, "completed")) head = "C-FIND completed";
    else if (Text::EqualsIgnoreCaseAscii(s, "invalid-request")) head = "C-FIND rejected";
    else if (Text::EqualsIgnoreCaseAscii(s, "error")) head = "C-FIND failed";
    else head = "C-FIND " + s;
    return JoinDisplayParts(" | ", {head + " " + level,
                                    count ? std::optional<std::string>(*count + " result(s)") : std::nullopt,
                                    detail && !Text::EqualsIgnoreCaseAscii(*detail, "n/a") ? detail : std::nullopt})
        .value_or("");
}

// Up to 18 characters are shown in full. Longer ones keep their last 12, because UIDs from one
// source tend to share their beginning and differ at the end.
std::optional<std::string> ConnectionDashboardService::AbbreviateUid(const std::optional<std::string>& uid) {
    if (Text::IsBlank(uid)) {
        return std::nullopt;
    }
    const std::string trimmed = Text::Trim(*uid);
    if (trimmed.size() <= 18) {
        return trimmed;
    }
    return "SOP ..." + trimmed.substr(trimmed.size() - 12);
}

DateTimeOffset ConnectionDashboardService::ParseLogTimestamp(const std::optional<std::string>& text) {
    return ParseTimestampOrMin(text);
}

std::string ConnectionDashboardService::FormatLogTimestamp(const std::optional<std::string>& text) {
    const auto parsed = ParseLogTimestamp(text);
    // The minimum value means the stamp did not parse; its raw text is then shown, or "Unknown"
    // when there is none.
    if (parsed != DateTimeOffset::MinValue()) {
        return Formats::Format(parsed.ToLocalTime(), "HH:mm:ss");
    }
    return Text::IsBlank(text) ? std::string("Unknown") : Text::Trim(*text);
}

// A peer on the row decides alone: if it names someone else, the message text is not searched for
// the source. A null row or a blank title matches nothing.
bool ConnectionDashboardService::IsTrafficEventForSource(const DicomTrafficEventRow* row,
                                                         const std::optional<std::string>& sourceAETitle) {
    const auto src = Normalize(sourceAETitle);
    if (!row || !src) {
        return false;
    }
    if (const auto peer = Normalize(row->PeerAETitle)) {
        return Text::EqualsIgnoreCaseAscii(*peer, *src);
    }
    // Reached only for a row without a peer. The detail comes first in the joined text, so its
    // tokens are found before those of the summary.
    const auto joined = JoinDisplayParts(" ", {row->Detail, row->Summary});
    if (!joined) {
        return false;
    }
    // Unlike the row's own peer, this leaves out moveDestinationAe and destinationAe, so being the
    // target of a move does not tie an event to a source here.
    const auto peer = Coalesce({Token(*joined, "requestorAe"), Token(*joined, "sourceAeTitle"), Token(*joined, "sourceAe"),
                                Token(*joined, "callingAe"), Token(*joined, "calledAe"),
                                Token(*joined, "reportDestinationAe")});
    return peer && Text::EqualsIgnoreCaseAscii(*peer, *src);
}

} // namespace TalWinRT
