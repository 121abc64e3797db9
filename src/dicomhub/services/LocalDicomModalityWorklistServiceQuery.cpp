#include "dicomhub/services/LocalDicomModalityWorklistService.h"

#include "dicomhub/export/VirtualDicomExportIdentityService.h"
#include "dicomhub/services/LocalDicomModalityWorklistServiceText.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Text.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fmt/format.h>

#include <cctype>

namespace TalWinRT {

namespace {

using Platform::Runtime::DateTime;
using Platform::Runtime::Text;
using WorklistText::Normalize;

constexpr int64_t kTicksPerDay = DateTime::TicksPerDay;

std::string Shown(const std::optional<std::string>& value) {
    return LocalDicomModalityWorklistService::SanitizeDiagnosticDetail(value).value_or("");
}

// The value of an attribute as one text, trimmed; none when the item is missing, the
// attribute is absent or empty, or it holds no text (a sequence).
std::optional<std::string> GetOptionalDatasetValue(DcmItem* item, const DcmTagKey& tag) {
    if (!item) {
        return std::nullopt;
    }
    DcmElement* element = nullptr;
    if (item->findAndGetElement(tag, element, OFFalse).bad() || !element || !element->isLeaf()) {
        return std::nullopt;
    }
    OFString value;
    if (element->getOFStringArray(value).bad()) {
        return std::nullopt;
    }
    return Normalize(std::string(value.c_str(), value.length()));
}

DcmItem* GetFirstSequenceItem(DcmItem* item, const DcmTagKey& tag) {
    DcmItem* first = nullptr;
    if (!item || item->findAndGetSequenceItem(tag, first, 0, OFFalse).bad()) {
        return nullptr;
    }
    return first;
}

bool ContainsWildcard(const std::optional<std::string>& value) {
    return value && value->find_first_of("*?") != std::string::npos;
}

std::u32string CodePoints(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        ++i;
        for (; extra > 0 && i < s.size(); --extra, ++i) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        }
        out.push_back(cp);
    }
    return out;
}

// "*" any run (also none), "?" exactly one character; the whole value, ignoring case.
bool MatchesPattern(const std::string& value, const std::string& pattern) {
    const std::u32string v = CodePoints(Text::ToLower(value));
    const std::u32string p = CodePoints(Text::ToLower(pattern));
    size_t vi = 0, pi = 0, star = std::u32string::npos, mark = 0;
    while (vi < v.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == v[vi])) {
            ++vi;
            ++pi;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            mark = vi;
        } else if (star != std::u32string::npos) {
            pi = star + 1;
            vi = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') {
        ++pi;
    }
    return pi == p.size();
}

bool AllDigits(std::string_view s) {
    for (const char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Day number (ticks at midnight) of a "yyyyMMdd" date.
std::optional<int64_t> TryParseDicomDate(const std::optional<std::string>& text) {
    const auto v = Normalize(text);
    if (!v || v->size() != 8 || !AllDigits(*v)) {
        return std::nullopt;
    }
    const int year = std::stoi(v->substr(0, 4));
    const int month = std::stoi(v->substr(4, 2));
    const int day = std::stoi(v->substr(6, 2));
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DateTime::DaysInMonth(year, month)) {
        return std::nullopt;
    }
    return DateTime(year, month, day).Ticks();
}

// Ticks since midnight of "HH", "HHmm", "HHmmss" with an optional fraction; ":" ignored.
std::optional<int64_t> TryParseDicomTime(const std::optional<std::string>& text) {
    auto v = Normalize(text);
    if (!v) {
        return std::nullopt;
    }
    std::string s;
    for (const char c : *v) {
        if (c != ':') {
            s.push_back(c);
        }
    }
    std::string main = s, fraction;
    bool hasFraction = false;
    if (const auto dot = s.find('.'); dot != std::string::npos) {
        main = s.substr(0, dot);
        fraction = s.substr(dot + 1);
        hasFraction = true;
    }
    if ((main.size() != 2 && main.size() != 4 && main.size() != 6) || !AllDigits(main) ||
        (hasFraction && !AllDigits(fraction))) {
        return std::nullopt;
    }
    const int h = std::stoi(main.substr(0, 2));
    const int m = main.size() >= 4 ? std::stoi(main.substr(2, 2)) : 0;
    const int sec = main.size() == 6 ? std::stoi(main.substr(4, 2)) : 0;
    if (h > 23 || m > 59 || sec > 59) {
        return std::nullopt;
    }
    fraction = fraction.substr(0, 7);
    fraction.append(7 - fraction.size(), '0');
    return h * DateTime::TicksPerHour + m * DateTime::TicksPerMinute + sec * DateTime::TicksPerSecond +
           std::stoll(fraction);
}

struct Range {
    std::optional<int64_t> Start, End;
    bool IsRange = false;
};

template <class Parse>
std::optional<Range> TryParseRange(const std::string& text, Parse parse) {
    Range r;
    const auto dash = text.find('-');
    if (dash == std::string::npos) {
        const auto v = parse(text);
        if (!v) {
            return std::nullopt;
        }
        r.Start = r.End = v;
        return r;
    }
    r.IsRange = true;
    const std::string start = text.substr(0, dash);
    const std::string end = text.substr(dash + 1);
    if (!Text::IsBlank(start)) {
        r.Start = parse(start);
        if (!r.Start) {
            return std::nullopt;
        }
    }
    if (!Text::IsBlank(end)) {
        r.End = parse(end);
        if (!r.End) {
            return std::nullopt;
        }
    }
    return r;
}

std::optional<Range> TryParseDicomDateRange(const std::string& text) {
    auto r = TryParseRange(text, [](const std::string& s) { return TryParseDicomDate(s); });
    if (r && r->Start && r->End && *r->Start > *r->End) {
        return std::nullopt;
    }
    return r;
}

std::optional<Range> TryParseDicomTimeRange(const std::string& text) {
    return TryParseRange(text, [](const std::string& s) { return TryParseDicomTime(s); });
}

bool IsWithinDateRange(int64_t date, const Range& range) {
    if (!range.IsRange) {
        return date == *range.Start;
    }
    return (!range.Start || date >= *range.Start) && (!range.End || date <= *range.End);
}

bool IsWithinTimeRange(int64_t time, const Range& range) {
    if (!range.IsRange) {
        return time == *range.Start;
    }
    if (range.Start && range.End && *range.Start > *range.End) {
        return time >= *range.Start || time <= *range.End; // wraps around midnight
    }
    return (!range.Start || time >= *range.Start) && (!range.End || time <= *range.End);
}

bool IsWithinCombinedDateTimeRange(int64_t date, int64_t time, const Range& dates, const Range& times) {
    if (!dates.Start && !dates.End) {
        return IsWithinTimeRange(time, times);
    }
    const int64_t instant = date + time;
    if (dates.Start && instant < *dates.Start + times.Start.value_or(0)) {
        return false;
    }
    if (dates.End && instant > *dates.End + times.End.value_or(kTicksPerDay - 1)) {
        return false;
    }
    return true;
}

std::optional<std::string> ResolveResponseValue(const std::optional<std::string>& entryValue,
                                                std::initializer_list<std::optional<std::string>> fallbacks) {
    if (auto v = Normalize(entryValue)) {
        return v;
    }
    for (const auto& candidate : fallbacks) {
        auto v = Normalize(candidate);
        // A list of values says what may match, not what the item holds.
        if (v && !ContainsWildcard(v) && v->find('\\') == std::string::npos) {
            return v;
        }
    }
    return std::nullopt;
}

// Adds or replaces a text attribute with its dictionary VR; an attribute that may be empty
// is always present. Notes in nonAscii whether a value needs a declared character set.
void AddStringValue(DcmItem& item, const DcmTagKey& tag, const std::optional<std::string>& value, bool allowEmpty,
                    bool& nonAscii) {
    const auto v = Normalize(value);
    if (!v && !allowEmpty) {
        return;
    }
    const std::string text = v.value_or("");
    if (!WorklistText::IsAscii(text)) {
        nonAscii = true;
    }
    item.putAndInsertString(tag, text.c_str(), OFTrue);
}

// Values of a request in another declared character set are read as UTF-8, so that they
// compare with the cache's.
std::unique_ptr<DcmDataset> AsUtf8(const DcmDataset* request) {
    if (!request) {
        return nullptr;
    }
    auto copy = std::make_unique<DcmDataset>(*request);
    OFString charset;
    if (copy->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).good()) {
        const std::string declared = Text::Trim(charset.c_str());
        if (!declared.empty() && declared != "ISO_IR 192" && declared != "ISO_IR 6") {
            copy->convertToUTF8();
        }
    }
    return copy;
}

} // namespace

// ---- Criteria

LocalDicomModalityWorklistCriteria LocalDicomModalityWorklistService::BuildCriteria(const DcmDataset* requestDataset) {
    LocalDicomModalityWorklistCriteria c;
    const auto request = AsUtf8(requestDataset);
    DcmItem* root = request.get();
    c.PatientId = GetOptionalDatasetValue(root, DCM_PatientID);
    c.PatientName = GetOptionalDatasetValue(root, DCM_PatientName);
    c.AccessionNumber = GetOptionalDatasetValue(root, DCM_AccessionNumber);
    c.RequestedProcedureId = GetOptionalDatasetValue(root, DCM_RequestedProcedureID);
    c.RequestedProcedureDescription = GetOptionalDatasetValue(root, DCM_RequestedProcedureDescription);
    DcmItem* step = GetFirstSequenceItem(root, DCM_ScheduledProcedureStepSequence);
    c.ScheduledProcedureStepId = GetOptionalDatasetValue(step, DCM_ScheduledProcedureStepID);
    c.ScheduledProcedureStepDescription = GetOptionalDatasetValue(step, DCM_ScheduledProcedureStepDescription);
    c.ScheduledStartDate = GetOptionalDatasetValue(step, DCM_ScheduledProcedureStepStartDate);
    c.ScheduledStartTime = GetOptionalDatasetValue(step, DCM_ScheduledProcedureStepStartTime);
    c.Modality = GetOptionalDatasetValue(step, DCM_Modality);
    c.ScheduledStationAETitle = GetOptionalDatasetValue(step, DCM_ScheduledStationAETitle);
    c.ScheduledStationName = GetOptionalDatasetValue(step, DCM_ScheduledStationName);
    return c;
}

std::string LocalDicomModalityWorklistService::BuildRequestedKeyList(const LocalDicomModalityWorklistCriteria& c) {
    const std::pair<const char*, const std::optional<std::string>*> keys[] = {
        {"PatientID", &c.PatientId},
        {"PatientName", &c.PatientName},
        {"AccessionNumber", &c.AccessionNumber},
        {"RequestedProcedureID", &c.RequestedProcedureId},
        {"RequestedProcedureDescription", &c.RequestedProcedureDescription},
        {"ScheduledProcedureStepID", &c.ScheduledProcedureStepId},
        {"ScheduledProcedureStepDescription", &c.ScheduledProcedureStepDescription},
        {"ScheduledProcedureStepStartDate", &c.ScheduledStartDate},
        {"ScheduledProcedureStepStartTime", &c.ScheduledStartTime},
        {"Modality", &c.Modality},
        {"ScheduledStationAETitle", &c.ScheduledStationAETitle},
        {"ScheduledStationName", &c.ScheduledStationName},
    };
    std::string list;
    for (const auto& [name, value] : keys) {
        if (!Text::IsBlank(*value)) {
            list += (list.empty() ? "" : ",") + std::string(name);
        }
    }
    return list.empty() ? "(none)" : list;
}

// ---- Matching

bool LocalDicomModalityWorklistService::IsAuthoritativeEmpty(
    const std::optional<LocalDicomModalityWorklistSyncState>& state) {
    if (!state || state->CachedEntryCount != 0) {
        return false;
    }
    return WorklistText::NormalizedEquals(state->LastResultStatus, std::string("success"));
}

bool LocalDicomModalityWorklistService::MatchesFilter(const std::optional<std::string>& sourceValue,
                                                      const std::optional<std::string>& filterValue,
                                                      bool blankMatches) {
    const auto filter = Normalize(filterValue);
    if (!filter) {
        return true;
    }
    const auto value = Normalize(sourceValue);
    // A key of several values matches an item holding any of them; "*" alone is universal
    // matching, which keeps the items without a value too.
    size_t start = 0;
    while (start <= filter->size()) {
        const size_t end = std::min(filter->find('\\', start), filter->size());
        const std::string element = Text::Trim(filter->substr(start, end - start));
        start = end + 1;
        if (element.empty()) {
            continue;
        }
        if (element.find_first_not_of('*') == std::string::npos) {
            return true;
        }
        if (value && (ContainsWildcard(element) ? MatchesPattern(*value, element)
                                                : Text::EqualsIgnoreCase(*value, element))) {
            return true;
        }
    }
    return !value && blankMatches;
}

bool LocalDicomModalityWorklistService::MatchesScheduledStart(const LocalDicomModalityWorklistEntry& entry,
                                                              const LocalDicomModalityWorklistCriteria& criteria) {
    auto dateFilter = Normalize(criteria.ScheduledStartDate);
    auto timeFilter = Normalize(criteria.ScheduledStartTime);
    if (!dateFilter && !timeFilter) {
        return true;
    }
    const auto itemDate = Normalize(entry.ScheduledStartDate);
    const auto itemTime = Normalize(entry.ScheduledStartTime);
    if (ContainsWildcard(dateFilter)) {
        if (!itemDate || !MatchesPattern(*itemDate, *dateFilter)) {
            return false;
        }
        dateFilter.reset();
    }
    if (ContainsWildcard(timeFilter)) {
        if (!itemTime || !MatchesPattern(*itemTime, *timeFilter)) {
            return false;
        }
        timeFilter.reset();
    }
    if (!dateFilter && !timeFilter) {
        return true;
    }
    std::optional<Range> dates, times;
    if (dateFilter && !(dates = TryParseDicomDateRange(*dateFilter))) {
        return false;
    }
    if (timeFilter && !(times = TryParseDicomTimeRange(*timeFilter))) {
        return false;
    }
    std::optional<int64_t> date, time;
    if (dates && !(date = TryParseDicomDate(itemDate))) {
        return false;
    }
    if (times && !(time = TryParseDicomTime(itemTime))) {
        return false;
    }
    if (dates && times && dates->IsRange && times->IsRange) {
        return IsWithinCombinedDateTimeRange(*date, *time, *dates, *times);
    }
    if (dates && !IsWithinDateRange(*date, *dates)) {
        return false;
    }
    if (times && !IsWithinTimeRange(*time, *times)) {
        return false;
    }
    return true;
}

std::vector<LocalDicomModalityWorklistEntry> LocalDicomModalityWorklistService::ApplyCriteria(
    const std::vector<LocalDicomModalityWorklistEntry>& cachedEntries,
    const LocalDicomModalityWorklistCriteria& c) {
    std::vector<LocalDicomModalityWorklistEntry> matches;
    for (const auto& e : cachedEntries) {
        if (static_cast<int32_t>(matches.size()) >= c.MaxResults) {
            break;
        }
        if (MatchesFilter(e.PatientId, c.PatientId, false) && MatchesFilter(e.PatientName, c.PatientName, false) &&
            MatchesFilter(e.AccessionNumber, c.AccessionNumber, false) &&
            MatchesFilter(e.RequestedProcedureId, c.RequestedProcedureId, false) &&
            MatchesFilter(e.RequestedProcedureDescription, c.RequestedProcedureDescription, false) &&
            MatchesFilter(e.ScheduledProcedureStepId, c.ScheduledProcedureStepId, false) &&
            MatchesFilter(e.ScheduledProcedureStepDescription, c.ScheduledProcedureStepDescription, false) &&
            MatchesScheduledStart(e, c) && MatchesFilter(e.Modality, c.Modality, true) &&
            MatchesFilter(e.ScheduledStationAETitle, c.ScheduledStationAETitle, true) &&
            MatchesFilter(e.ScheduledStationName, c.ScheduledStationName, true)) {
            matches.push_back(e);
        }
    }
    return matches;
}

// ---- Response

std::optional<std::string> LocalDicomModalityWorklistService::LimitValue(const std::optional<std::string>& rawValue,
                                                                         size_t maxLength, bool keepTail) {
    const auto v = Normalize(rawValue);
    if (!v) {
        return std::nullopt;
    }
    return keepTail ? WorklistText::Right(*v, maxLength) : Text::Left(*v, maxLength);
}

std::unique_ptr<DcmDataset> LocalDicomModalityWorklistService::BuildWorklistDataset(
    const LocalDicomModalityWorklistEntry& entry, const LocalDicomModalityWorklistCriteria& criteria,
    const std::optional<std::string>& callingAETitle) {
    auto ds = std::make_unique<DcmDataset>();
    bool nonAscii = false;
    AddStringValue(*ds, DCM_PatientName, entry.PatientName, false, nonAscii);
    AddStringValue(*ds, DCM_PatientID, entry.PatientId, false, nonAscii);
    AddStringValue(*ds, DCM_PatientBirthDate, entry.PatientBirthDate, true, nonAscii);
    AddStringValue(*ds, DCM_PatientSex, entry.PatientSex, true, nonAscii);
    AddStringValue(*ds, DCM_AccessionNumber, LimitValue(entry.AccessionNumber, 16, false), true, nonAscii);
    AddStringValue(*ds, DCM_RequestedProcedureID, LimitValue(entry.RequestedProcedureId, 16, true), false, nonAscii);
    AddStringValue(*ds, DCM_RequestedProcedureDescription, LimitValue(entry.RequestedProcedureDescription, 64, false),
                   false, nonAscii);
    // A worklist item must name its study, or a modality invents one per acquisition; the
    // UID follows the item and its scheduled date only.
    AddStringValue(*ds, DCM_StudyInstanceUID,
                   Dicomhub::Export::VirtualDicomExportIdentityService::BuildDeterministicDicomUid({std::string(StudyUidNamespace), entry.WorklistItemId,
                                               Normalize(entry.ScheduledStartDate)}),
                   false, nonAscii);

    DcmItem* step = nullptr;
    ds->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0);
    if (step) {
        AddStringValue(*step, DCM_ScheduledStationAETitle,
                       LimitValue(ResolveResponseValue(entry.ScheduledStationAETitle,
                                                       {callingAETitle, criteria.ScheduledStationAETitle}),
                                  16, false),
                       false, nonAscii);
        AddStringValue(*step, DCM_ScheduledStationName,
                       LimitValue(ResolveResponseValue(entry.ScheduledStationName, {criteria.ScheduledStationName}),
                                  16, false),
                       true, nonAscii);
        AddStringValue(*step, DCM_Modality,
                       LimitValue(ResolveResponseValue(entry.Modality, {criteria.Modality}), 16, false), false,
                       nonAscii);
        AddStringValue(*step, DCM_ScheduledProcedureStepStartDate, entry.ScheduledStartDate, false, nonAscii);
        AddStringValue(*step, DCM_ScheduledProcedureStepStartTime, entry.ScheduledStartTime, false, nonAscii);
        AddStringValue(*step, DCM_ScheduledPerformingPhysicianName, entry.ScheduledPerformingPhysicianName, true,
                       nonAscii);
        AddStringValue(*step, DCM_ScheduledProcedureStepDescription,
                       LimitValue(entry.ScheduledProcedureStepDescription, 64, false), false, nonAscii);
        AddStringValue(*step, DCM_ScheduledProcedureStepID, LimitValue(entry.ScheduledProcedureStepId, 16, true),
                       false, nonAscii);
    }
    if (nonAscii) {
        // Names arrive from the cloud as UTF-8.
        ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    }
    return ds;
}

// ---- Query

LocalDicomModalityWorklistQueryResult LocalDicomModalityWorklistService::QueryAsync(
    const DcmDataset* requestDataset, const std::optional<std::string>& callingAETitle) {
    _store->InitializeAsync();
    const auto criteria = BuildCriteria(requestDataset);
    WorklistText::Log(fmt::format("stage=query-request callingAe={} requestedKeys={}", Shown(callingAETitle),
                                  BuildRequestedKeyList(criteria)));

    const auto sync = EnsureFreshCacheAsync(std::string("DicomMwl.QueryAsync"), false);
    const auto state = sync.SyncState ? sync.SyncState : _store->GetSyncStateAsync();

    LocalDicomModalityWorklistQueryResult result;
    result.SyncState = state;
    const auto activeLocationId = ResolveActiveLocationId(state);
    if (!activeLocationId) {
        WorklistText::Log("stage=query-failed detail=missing-active-location");
        result.FailureDetail = "missing-active-location";
        return result;
    }
    const auto cached = _store->GetEntriesAsync(activeLocationId);
    if (cached.empty() && !IsAuthoritativeEmpty(state)) {
        const std::string detail = Normalize(state ? state->LastFailureDetail : std::nullopt)
                                       .value_or("empty-cache-without-authoritative-success");
        WorklistText::Log(fmt::format("stage=query-empty-unavailable detail={} syncStatus={}", Shown(detail),
                                      Shown(GetEffectiveStateCode(state))));
        result.FailureDetail = detail;
        return result;
    }
    for (const auto& entry : ApplyCriteria(cached, criteria)) {
        result.ResponseDatasets.push_back(BuildWorklistDataset(entry, criteria, callingAETitle));
    }
    WorklistText::Log(fmt::format(
        "stage=query-completed resultCount={} cacheEntryCount={} syncStatus={} lastSuccessUtc={}",
        result.ResponseDatasets.size(), cached.size(), Shown(GetEffectiveStateCode(state)),
        Shown(state ? state->LastSuccessUtc : std::nullopt)));
    result.Success = true;
    result.CachedEntryCount = static_cast<int32_t>(cached.size());
    return result;
}

} // namespace TalWinRT
