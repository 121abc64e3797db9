// The result list: searches, the Recent, Unsaved and All scopes, the pills and the sort.
#include "pages/selectpatient/SelectPatientPage.h"

#include "appcore/App.h"
#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "pages/common/PatientSearch.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/xaml/Application.h"
#include "platform/xaml/Style.h"
#include "storage/StorageMgr.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::Text;

namespace {

// These two headers are stored through ShowFailedPatientLoad when a load comes back unsuccessful
// without raising; raised errors take the path through RecoverFromListFailure instead.
constexpr const char* FailedRecentHeader = "Recent Patients Could Not Be Loaded";
constexpr const char* FailedAllHeader = "All Patients Could Not Be Loaded";

// Shared by SortPatients and BuildUnsavedPatientRows, so both put names in the same order. Each
// thread builds its own collator on first use and keeps it, because a QCollator is not meant to be
// used from several threads at once.
const QCollator& NameCollator() {
    // The fixed en-US culture of the application.
    thread_local const QCollator collator{QLocale(QLocale::English, QLocale::UnitedStates)};
    return collator;
}

// Builds the visual for one entry of the result list: a round avatar with initials, then name,
// details and an optional activity line. A null patient gives a row with blank texts instead of a
// crash.
std::shared_ptr<FrameworkElement> MakeResultRow(const SelectPatientPage::PatientPtr& p) {
    auto row = std::make_shared<StackPanel>();
    row->Orientation(Orientation::Horizontal);
    auto avatar = std::make_shared<Border>();
    avatar->Width(40);
    avatar->Height(40);
    // Half of the width and height of 40, which turns the square border into a circle.
    avatar->CornerRadius(20);
    avatar->Background(SolidColorBrush(Color{0xFF, 0x2B, 0x6C, 0xB0}));
    auto initials = std::make_shared<TextBlock>();
    initials->Text(p ? p->PatientInitials() : "");
    initials->Foreground(SolidColorBrush(Colors::White));
    initials->TextAlignment(TextAlignment::Center);
    avatar->Child(initials);
    row->Append(avatar);
    auto text = std::make_shared<StackPanel>();
    text->Margin(Thickness{10, 2, 0, 2});
    auto name = std::make_shared<TextBlock>();
    name->Text(p ? p->LastFirstMiddleToString() : "");
    name->FontSize(15);
    text->Append(name);
    auto details = std::make_shared<TextBlock>();
    details->Text(p ? p->EmrIdDOBToString() : "");
    details->Foreground(SolidColorBrush(Color{0xFF, 0x55, 0x5F, 0x6B}));
    text->Append(details);
    // The third line is left out when the patient has neither a modality nor a capture date, so
    // such rows are one line shorter.
    if (p && (p->ModalityName || p->LastCaptureDate > 0)) {
        auto activity = std::make_shared<TextBlock>();
        std::string line = p->ModalityName.value_or("");
        // With the modality "Scan" and a count of 4 the line reads "Scan (4)"; a count of 0 adds
        // nothing. The day label then follows after two spaces, unless LastCreated still holds
        // MinValue, which stands for no date.
        if (p->ModalityCount > 0) line += " (" + std::to_string(p->ModalityCount) + ")";
        if (!(p->LastCreated == Platform::Runtime::DateTimeOffset::MinValue())) line += "  " + p->LastCreatedDayLabel();
        activity->Text(line);
        activity->Foreground(SolidColorBrush(Color{0xFF, 0x2B, 0x6C, 0xB0}));
        text->Append(activity);
    }
    row->Append(text);
    return row;
}

} // namespace

// Hands the present mPatients to the list. Code that puts another collection into mPatients has to
// call this afterwards, otherwise the list keeps showing the collection it was given before.
void SelectPatientPage::BindPatients() {
    if (listViewResults) listViewResults->SetItemsSource<PatientPtr>(mPatients, MakeResultRow);
}

// Replaces mPatients with a newly sorted collection and binds it. The collection passed in keeps
// its order, so the store's own list can be given here without being rearranged.
void SelectPatientPage::ShowPatients(const std::shared_ptr<PatientCollection>& rows) {
    mPatients = SortPatientsByCurrentSort(rows);
    BindPatients();
}

// Shows an empty list and leaves the header text in mLastHeader. The header control is not touched
// here: the caller has to finish with UpdateListViewProgressRing(false, mLastHeader), which also
// stops the ring.
void SelectPatientPage::ShowFailedPatientLoad(const char* header) {
    // The store emptied its list for the load; an empty list under a header that says
    // nothing matched would read as "no such patient".
    mPatients = std::make_shared<PatientCollection>();
    BindPatients();
    if (searchAllLocationsMessage) searchAllLocationsMessage->Visibility(Visibility::Collapsed);
    mLastHeader = header;
}

// Sets ring and header together and remembers the header in mLastHeader. An operation calls it
// with true at its start, writes its outcome into mLastHeader, and then calls it with false and
// that same value to show the outcome.
void SelectPatientPage::UpdateListViewProgressRing(bool active, const std::string& header) {
    mLastHeader = header;
    if (progressRing) {
        progressRing->IsActive(active);
        progressRing->Visibility(active ? Visibility::Visible : Visibility::Collapsed);
    }
    if (txtListViewResultsHeader) txtListViewResultsHeader->Text(header);
}

// Makes the pill of the given scope active and the others inactive. Searches by name or by id pass
// nullopt, which equals no token, so all four pills turn inactive.
void SelectPatientPage::ApplyScopePillState(const std::optional<std::string>& scope) {
    mActiveScope = scope;
    const std::tuple<Border*, TextBlock*, const char*> pills[] = {
        {scopeRecent.get(), txtScopeRecent.get(), ScopeRecent},
        {scopeToday.get(), txtScopeToday.get(), ScopeToday},
        {scopeUnsaved.get(), txtScopeUnsaved.get(), ScopeUnsaved},
        {scopeAll.get(), txtScopeAll.get(), ScopeAll}};
    for (const auto& [pill, label, token] : pills) SetScopePillState(pill, label, scope == std::string(token));
}

// Styles one pill. A missing control ends the call, and a missing resource, or one of another
// type, leaves that part of the look as it was. The opacity is set either way, so the active pill
// still stands out without its style.
void SelectPatientPage::SetScopePillState(Border* pill, TextBlock* label, bool active) {
    if (!pill || !label) return;
    const char* styleKey = active ? "SelectPatientActiveScopePillBorderStyle" : "SelectPatientScopePillBorderStyle";
    if (Resources().ContainsKey(styleKey)) {
        const auto value = Resources().Lookup(styleKey);
        // The pointer form of any_cast gives null on a type mismatch instead of throwing. The
        // pointer refers into the local value, so that value has to stay in scope while the style
        // is read.
        if (const auto* style = std::any_cast<std::shared_ptr<const Platform::Xaml::Style>>(&value)) pill->Style(*style);
    } else if (Content() && Content()->Resources().ContainsKey(styleKey)) {
        // The layout keeps the page's resources on its root element.
        const auto value = Content()->Resources().Lookup(styleKey);
        if (const auto* style = std::any_cast<std::shared_ptr<const Platform::Xaml::Style>>(&value)) pill->Style(*style);
    }
    pill->Opacity(active ? 1.0 : 0.72);
    const char* brushKey = active ? "BgBrush" : "Fg3Brush";
    if (Application::Current().Resources().ContainsKey(brushKey)) {
        const auto value = Application::Current().Resources().Lookup(brushKey);
        if (const auto* brush = std::any_cast<SolidColorBrush>(&value)) label->Foreground(*brush);
    }
}

// Returns a new sorted collection and leaves the input as it was; null input gives an empty
// collection and null entries are dropped. SortExam orders by LastCaptureDate and then
// LastCreated; a different token orders by LastCreated and then LastCaptureDate.
std::shared_ptr<SelectPatientPage::PatientCollection> SelectPatientPage::SortPatients(
    const std::shared_ptr<PatientCollection>& patients, const std::string& sort, bool ascending) {
    if (!patients) return std::make_shared<PatientCollection>();
    auto snapshot = patients->Snapshot();
    const bool exam = sort == SortExam;
    const auto minOffset = Platform::Runtime::DateTimeOffset::MinValue();
    // Keys made once per patient, so the comparisons never go back to the collator; the
    // rows name their patient by position, so sorting moves no reference counts.
    struct Keyed {
        size_t row;
        int64_t primary;
        int64_t secondary;
        QCollatorSortKey last;
        QCollatorSortKey first;
    };
    const QCollator& collator = NameCollator();
    static const std::string none;
    // Patients without a date for the chosen sort are kept apart, so they come last in both
    // directions. With SortExam and capture dates 500, 0 and 900, descending gives 900, 500, 0 and
    // ascending gives 500, 900, 0.
    std::vector<Keyed> withKey, without;
    withKey.reserve(snapshot.size());
    for (size_t row = 0; row < snapshot.size(); ++row) {
        const Patient* p = snapshot[row].get();
        if (!p) continue;
        const int64_t created = p->LastCreated.UtcTicks();
        // The test concerns the primary date alone. A patient with LastCreated but no capture date
        // still counts as undated under SortExam, and is then placed by name.
        const bool keyed = exam ? p->LastCaptureDate > 0 : !(p->LastCreated == minOffset);
        Keyed k{row, exam ? p->LastCaptureDate : created, exam ? created : p->LastCaptureDate,
                collator.sortKey(QString::fromStdString(p->Lastname ? *p->Lastname : none)),
                collator.sortKey(QString::fromStdString(p->Firstname ? *p->Firstname : none))};
        (keyed ? withKey : without).push_back(std::move(k));
    }
    // Last name decides and first name breaks the tie. The direction is not consulted, so patients
    // with equal dates run in ascending name order even when the dates are descending.
    const auto byNames = [](const Keyed& a, const Keyed& b) {
        const int last = a.last.compare(b.last);
        if (last != 0) return last < 0;
        return a.first.compare(b.first) < 0;
    };
    // Equality is tested before the direction is applied, so equal entries compare as not less in
    // either direction. The strict ordering that stable_sort requires depends on that.
    std::stable_sort(withKey.begin(), withKey.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.primary != b.primary) return ascending ? a.primary < b.primary : a.primary > b.primary;
        if (a.secondary != b.secondary) return ascending ? a.secondary < b.secondary : a.secondary > b.secondary;
        return byNames(a, b);
    });
    std::stable_sort(without.begin(), without.end(), byNames);
    std::vector<PatientPtr> out;
    out.reserve(withKey.size() + without.size());
    // Moving out of the snapshot is possible because each row number was put into exactly one of
    // the two vectors, once. No entry is read again after its move.
    for (const auto& k : withKey) out.push_back(std::move(snapshot[k.row]));
    for (const auto& k : without) out.push_back(std::move(snapshot[k.row]));
    return std::make_shared<PatientCollection>(std::move(out));
}

// Applies the sort the user last picked, so a newly loaded list keeps the order chosen for the
// list before it.
std::shared_ptr<SelectPatientPage::PatientCollection> SelectPatientPage::SortPatientsByCurrentSort(
    const std::shared_ptr<PatientCollection>& patients) {
    return SortPatients(patients, mActiveSort, mSortAscending);
}

// Choosing the active sort again flips its direction; choosing the other one starts descending,
// which puts the newest dates first. Without a list nothing changes, not even the remembered sort.
void SelectPatientPage::SortCurrentPatients(const std::string& sort) {
    if (!mPatients) return;
    if (sort == mActiveSort) {
        mSortAscending = !mSortAscending;
    } else {
        mActiveSort = sort;
        mSortAscending = false;
    }
    mPatients = SortPatients(mPatients, mActiveSort, mSortAscending);
    BindPatients();
    UpdateSortHeaderLabels();
}

// The sort token doubles as the caption. The active one gets " ^" for ascending or " v" for
// descending, and the inactive one shows the bare token, which also removes its earlier arrow.
void SelectPatientPage::UpdateSortHeaderLabels() {
    const auto label = [this](const std::string& token) {
        if (mActiveSort != token) return token;
        return token + (mSortAscending ? " ^" : " v");
    };
    if (txtSortSaved) txtSortSaved->Text(label(SortSaved));
    if (txtSortExam) txtSortExam->Text(label(SortExam));
}

// Loads the Recent scope. The store's list is completed with activity and image metadata, then
// rows built from the recent activity are preferred, with the store's list as the fallback. A
// raised error is held until ring and Add button are restored, and then passed on to the caller.
Platform::Runtime::UiTask<> SelectPatientPage::SearchForTodaysPatients() {
    ApplyScopePillState(std::string(ScopeRecent));
    resultsHeaderIcon->Visibility(Visibility::Collapsed);
    UpdateListViewProgressRing(true, "Loading Recent Patients...");
    btnAdd->IsEnabled(false);
    std::exception_ptr failure;
    try {
        const auto loaded = co_await CallStore(DataStoreMethod::LoadTodaysPatientsAsync, {});
        auto store = StorageMgr::Instance();
        // Empties the collection of the previous list, unless the page is holding the store's own
        // collection. Without that test the patients just loaded would be cleared as well.
        if (mPatients && mPatients != store->Patients()) mPatients->Clear();
        if (!loaded.Succeeded()) {
            ShowFailedPatientLoad(FailedRecentHeader);
        } else {
            auto roster = store->Patients();
            co_await EnsureRecentActivityLoaded();
            ApplyRecentActivityMetadata(roster);
            co_await ApplyLatestImageMetadataAsync(roster);
            // A separate collection is made because the store's list can be emptied in place, as
            // SearchForPatient does. The patients themselves remain shared with the store.
            mRecentPatientRoster = std::make_shared<PatientCollection>(roster ? roster->Snapshot() : std::vector<PatientPtr>{});
            auto rows = co_await BuildRecentActivityPatientsAsync();
            const bool fromRows = rows && !rows->Empty();
            ShowPatients(fromRows ? rows : roster);
            UpdateTodayStats();
            searchAllLocationsMessage->Visibility(Visibility::Collapsed);
            // ShowPatients has just set mPatients, and SortPatients does not return null, so it
            // can be dereferenced here.
            if (mPatients->Empty()) {
                mLastHeader = "No Recent Patients";
            } else {
                mLastHeader = fromRows ? "Patients Seen Recently" : "Recent Patients";
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success, after an unsuccessful load and after an exception alike. Rethrowing
    // before these two lines would leave the ring turning and Add disabled.
    UpdateListViewProgressRing(false, mLastHeader);
    btnAdd->IsEnabled(true);
    if (failure) std::rethrow_exception(failure);
}

// Searches by last name, first name and EMR id. With useFormFields the members are read from the
// form first; without it the members are the source and are written to the form, so both agree
// when the search starts.
Platform::Runtime::UiTask<> SelectPatientPage::SearchForPatients(bool useFormFields) {
    ApplyScopePillState(std::nullopt);
    if (txtFocusTarget) txtFocusTarget->Focus();
    if (useFormFields) {
        GetFormValues();
        // Three blank fields give nothing to search for, so the Recent scope is loaded instead.
        // That call sets its own pill, ring and header, hence the return.
        if (Text::IsBlank(mLastname) && Text::IsBlank(mFirstname) && Text::IsBlank(mEmrId)) {
            co_await SearchForTodaysPatients();
            co_return;
        }
    } else {
        SetFormValues();
    }
    resultsHeaderIcon->Visibility(Visibility::Collapsed);
    UpdateListViewProgressRing(true, "Searching...");
    DataStoreMethodArgs args;
    args.LastName = mLastname;
    args.FirstName = mFirstname;
    args.EmrId = mEmrId;
    // The location filter is left empty when all locations are searched. Otherwise the current
    // location limits the query.
    args.LocationId = App::aSearchAllLocations ? std::string() : App::aLocationId.Get().value_or("");
    const auto result = co_await RunPatientSearch(DataStoreMethod::LoadPatientsFromQueryAsync, std::move(args));
    // The message is shown when the answer covers the current location alone. An unanswered search
    // skips this line, and ShowFailedPatientLoad has already hidden the message by then.
    if (result.Answered()) {
        searchAllLocationsMessage->Visibility(App::aSearchAllLocations ? Visibility::Collapsed : Visibility::Visible);
    }
    UpdateListViewProgressRing(false, mLastHeader);
    // Rethrown after the ring has stopped. btnSearch_Click catches it and recovers the list.
    if (result.Error) std::rethrow_exception(result.Error);
}

// Asks the store for the patients of method and shows what the search came to. Until a
// search has answered it has ruled out no one, so Add stays refused from its start to its
// answer, and a failed or broken-off one lists no one.
Platform::Runtime::UiTask<PatientSearch::Result> SelectPatientPage::RunPatientSearch(DataStoreMethod method,
                                                                                     DataStoreMethodArgs args) {
    // Holds the page for as long as this coroutine is suspended, because both lambdas and the code
    // after the await use this.
    auto self = shared_from_this();
    // Raises mPatientSearchFailed along with emptying the list. ShowSearchOutcome lowers the flag
    // again once an answer has been displayed, so a search that ends in any other way leaves it
    // raised.
    auto clear = [this] {
        mPatientSearchFailed = true;
        mPatients = std::make_shared<PatientCollection>();
        BindPatients();
    };
    auto search = [this, method, args]() -> UiTask<std::optional<std::vector<PatientPtr>>> {
        const auto loaded = co_await CallStore(method, args);
        // An empty optional means that the store gave no answer, while an empty vector means that
        // it answered with no patients. Merging the two would make a failed load look like a
        // search without matches.
        if (!loaded.Succeeded()) co_return std::nullopt;
        auto found = StorageMgr::Instance()->Patients();
        co_await EnsureRecentActivityLoaded();
        ApplyRecentActivityMetadata(found);
        co_return found ? found->Snapshot() : std::vector<PatientPtr>{};
    };
    auto result = co_await PatientSearch::Run(std::move(clear), std::move(search));
    ShowSearchOutcome(result);
    co_return result;
}

// Turns the result into header, icon and list. For an unanswered search the header set first is
// overwritten by ShowFailedPatientLoad with PatientSearch::FailedHeader, the value btnSearch_Click
// later compares against.
void SelectPatientPage::ShowSearchOutcome(const PatientSearch::Result& result) {
    mLastHeader = result.Header("Results");
    if (result.Kind != PatientSearch::Outcome::BrokenOff) resultsHeaderIcon->Visibility(Visibility::Visible);
    if (!result.Answered()) {
        ShowFailedPatientLoad(PatientSearch::FailedHeader);
        return;
    }
    ShowPatients(std::make_shared<PatientCollection>(result.Patients));
    // Comes after ShowPatients, so an exception while the rows are being shown leaves the search
    // marked as failed.
    mPatientSearchFailed = false;
    UpdateTodayStats();
}

// Shows a single patient by id. The store's present list is looked through first, and a hit there
// avoids the query; otherwise the same path is taken as for a search by name.
Platform::Runtime::UiTask<> SelectPatientPage::SearchForPatient(Guid patientId) {
    ApplyScopePillState(std::nullopt);
    resultsHeaderIcon->Visibility(Visibility::Collapsed);
    auto store = StorageMgr::Instance();
    mPatients = store->Patients();
    PatientPtr found;
    if (mPatients) {
        const auto snapshot2 = mPatients->Snapshot();
        for (const auto& p : snapshot2) {
            if (p && p->Id() == patientId) {
                // The copied shared pointer keeps the patient alive through the Clear below, which
                // empties the collection it was found in.
                found = p;
                break;
            }
        }
    }
    if (found) {
        // mPatients is the store's own collection here, so the store's list is also reduced to
        // this one patient. ShowPatients then gives the page a sorted collection of its own.
        mPatients->Clear();
        mPatients->Append(found);
        co_await EnsureRecentActivityLoaded();
        ApplyRecentActivityMetadata(mPatients);
        ShowPatients(mPatients);
        resultsHeaderIcon->Visibility(Visibility::Visible);
        UpdateListViewProgressRing(false, "Results");
        UpdateTodayStats();
        co_return;
    }
    UpdateListViewProgressRing(true, "Searching...");
    DataStoreMethodArgs args;
    args.PatientId = patientId;
    const auto result = co_await RunPatientSearch(DataStoreMethod::LoadPatientFromQueryAsync, std::move(args));
    UpdateListViewProgressRing(false, mLastHeader);
    if (result.Error) std::rethrow_exception(result.Error);
}

// Loads the unsaved images on the background pool and lists one row per patient found among them.
// As in the other scopes, an error is held until the ring has been stopped.
Platform::Runtime::UiTask<> SelectPatientPage::ShowUnsavedPatients() {
    ApplyScopePillState(std::string(ScopeUnsaved));
    resultsHeaderIcon->Visibility(Visibility::Collapsed);
    UpdateListViewProgressRing(true, "Loading Unsaved Images...");
    std::exception_ptr failure;
    try {
        auto onPool1 = [] { StorageMgr::Instance()->Load30UnsavedImgsAsync(); };
        co_await Background(std::move(onPool1));
        ShowPatients(BuildUnsavedPatientRows());
        searchAllLocationsMessage->Visibility(Visibility::Collapsed);
        // Set before UpdateTodayStats, which reads mUnsavedCount for both the unsaved and the
        // captured figure.
        if (const auto unsaved = StorageMgr::Instance()->UnsavedImgs()) mUnsavedCount = static_cast<int32_t>(unsaved->Size());
        mLastHeader = mPatients->Empty() ? "No Unsaved Images" : "Patients With Unsaved Images";
        UpdateTodayStats();
    } catch (...) {
        failure = std::current_exception();
    }
    UpdateListViewProgressRing(false, mLastHeader);
    if (failure) std::rethrow_exception(failure);
}

// Builds patient rows from the images alone, without looking the patients up. Images are grouped
// by patient, each group becomes one row, and the rows are returned in name order; ShowPatients
// later applies the active sort.
std::shared_ptr<SelectPatientPage::PatientCollection> SelectPatientPage::BuildUnsavedPatientRows() {
    auto result = std::make_shared<PatientCollection>();
    const auto unsaved = StorageMgr::Instance()->UnsavedImgs();
    if (!unsaved) return result;
    // Groups in the order of their first image.
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<Img>>>> groups;
    const auto snapshot3 = unsaved->Snapshot();
    for (const auto& img : snapshot3) {
        if (!img || img->ignored) continue;
        // The patient id identifies the group when there is one. Otherwise last name, first name,
        // birth date and EMR id are joined, so two images without an id share a row when all four
        // agree. The separators keep "Ann" + "a" apart from "An" + "na".
        const std::string key = !img->PatientId.IsEmpty()
                                    ? img->PatientId.ToString()
                                    : img->PatientLastName.value_or("") + "|" + img->PatientFirstName.value_or("") + "|" +
                                          std::to_string(img->PatientDob) + "|" + img->PatientEmrId.value_or("");
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end()) {
            groups.push_back({key, {}});
            it = groups.end() - 1;
        }
        it->second.push_back(img);
    }
    std::vector<PatientPtr> rows;
    for (const auto& [key, imgs] : groups) {
        // A group is created together with its first image, so front() exists. The strict
        // comparison keeps the earlier image on a tie: with capture dates 100, 300 and 300 the
        // second one supplies the personal data.
        std::shared_ptr<Img> latest = imgs.front();
        for (const auto& img : imgs) {
            if (img->CaptureDate > latest->CaptureDate) latest = img;
        }
        auto row = std::make_shared<Patient>();
        row->Id(imgs.front()->PatientId);
        row->Lastname = latest->PatientLastName;
        row->Firstname = latest->PatientFirstName;
        row->DOB = latest->PatientDob;
        row->EMRId = latest->PatientEmrId;
        row->Gender = latest->PatientGender;
        row->LastCaptureDate = latest->CaptureDate;
        // A capture date of 0 or less becomes MinValue, which SortPatients treats as undated and
        // MakeResultRow leaves out of the activity line.
        row->LastCreated = latest->CaptureDate > 0
                               ? Platform::Runtime::DateTimeOffset(DateTimeUtils::ConvertMillisToDateTime(latest->CaptureDate),
                                                                   std::chrono::minutes(0))
                               : Platform::Runtime::DateTimeOffset::MinValue();
        row->ModalityName = std::nullopt;
        // The first image with a modality name that is not blank supplies it, which need not be
        // the latest image. The count below covers the whole group whatever the modalities are.
        for (const auto& img : imgs) {
            if (!Text::IsBlank(img->ModalityName)) {
                row->ModalityName = img->ModalityName;
                break;
            }
        }
        row->ModalityCount = static_cast<int32_t>(imgs.size());
        rows.push_back(row);
    }
    const QCollator& collator = NameCollator();
    std::stable_sort(rows.begin(), rows.end(), [&](const PatientPtr& a, const PatientPtr& b) {
        const int last = collator.compare(QString::fromStdString(a->Lastname.value_or("")),
                                          QString::fromStdString(b->Lastname.value_or("")));
        if (last != 0) return last < 0;
        return collator.compare(QString::fromStdString(a->Firstname.value_or("")),
                                QString::fromStdString(b->Firstname.value_or(""))) < 0;
    });
    return std::make_shared<PatientCollection>(std::move(rows));
}

// Loads the patients of the current location. It follows the steps of the Recent scope, but shows
// the store's list directly instead of building rows from the activity.
Platform::Runtime::UiTask<> SelectPatientPage::ShowAllPatients() {
    ApplyScopePillState(std::string(ScopeAll));
    resultsHeaderIcon->Visibility(Visibility::Collapsed);
    UpdateListViewProgressRing(true, "Loading All Patients...");
    std::exception_ptr failure;
    try {
        DataStoreMethodArgs args;
        args.LocationId = App::aLocationId.Get();
        const auto loaded = co_await CallStore(DataStoreMethod::LoadAllPatientsAsync, args);
        auto store = StorageMgr::Instance();
        if (mPatients && mPatients != store->Patients()) mPatients->Clear();
        if (!loaded.Succeeded()) {
            ShowFailedPatientLoad(FailedAllHeader);
        } else {
            mPatients = store->Patients();
            co_await EnsureRecentActivityLoaded();
            ApplyRecentActivityMetadata(mPatients);
            // Leaves the store's collection in its own order, as mPatients becomes a sorted copy.
            // The header below is chosen from that copy.
            ShowPatients(mPatients);
            searchAllLocationsMessage->Visibility(Visibility::Collapsed);
            mLastHeader = mPatients->Empty() ? "No Patients Found" : "All Patients";
            UpdateTodayStats();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    UpdateListViewProgressRing(false, mLastHeader);
    if (failure) std::rethrow_exception(failure);
}

// ---- The handlers: each catches what its operation raises, so the page stays usable.

Platform::Runtime::UiTask<> SelectPatientPage::RunGuarded(UiTask<> (SelectPatientPage::*op)(), std::string operation,
                                                         bool userAction) {
    auto self = shared_from_this();
    // A snapshot is needed, not the pointer, because operations clear the collection in place. It
    // has to be taken before the operation starts.
    const auto previous = mPatients ? mPatients->Snapshot() : std::vector<PatientPtr>{};
    std::exception_ptr failure;
    try {
        co_await (this->*op)();
    } catch (...) {
        failure = std::current_exception();
    }
    // Recovery awaits, and C++ does not allow co_await inside a catch block. The exception is
    // therefore stored first and handled here.
    if (failure) co_await RecoverFromListFailure(failure, operation, previous, userAction);
}

// Stops the ring, puts the earlier patients back, writes a diagnostic and, for a user action,
// explains the failure in a dialog. The list is restored first, so it is usable while the slower
// steps run.
Platform::Runtime::UiTask<> SelectPatientPage::RecoverFromListFailure(std::exception_ptr error, std::string operation,
                                                                     std::vector<PatientPtr> previous, bool userAction) {
    UpdateListViewProgressRing(false, mLastHeader);
    mPatients = std::make_shared<PatientCollection>(std::move(previous));
    BindPatients();
    std::string message = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& ex) {
        message = ex.what();
    } catch (...) {
    }
    // Captures copies and not the page, so the work on the pool touches no page state.
    auto onPool2 = [operation, error] {
        App::AppendSupportDiagnosticAsync("SelectPatient", "source=" + operation + " stage=failed", error);
    };
    co_await Background(std::move(onPool2));
    if (userAction) {
        co_await ShowOkDialog("The patient list could not be updated: " + message, "Patient list not updated");
    }
}

// The four scope handlers differ in the operation and in the name written to the diagnostic.
// Passing true makes a failure visible to the user in a dialog.
Platform::Runtime::UiTask<> SelectPatientPage::scopeRecent_Tapped() {
    co_await RunGuarded(&SelectPatientPage::SearchForTodaysPatients, "RecentScope", true);
}
Platform::Runtime::UiTask<> SelectPatientPage::scopeToday_Tapped() {
    co_await RunGuarded(&SelectPatientPage::ShowTodayActivityPatients, "TodayScope", true);
}
Platform::Runtime::UiTask<> SelectPatientPage::scopeUnsaved_Tapped() {
    co_await RunGuarded(&SelectPatientPage::ShowUnsavedPatients, "UnsavedScope", true);
}
Platform::Runtime::UiTask<> SelectPatientPage::scopeAll_Tapped() {
    co_await RunGuarded(&SelectPatientPage::ShowAllPatients, "AllScope", true);
}

// Does by hand what RunGuarded does, because the list to restore depends on how the search ended.
// If the blank form led to the Recent scope and that raised, the header is not the failed search's
// and the previous list comes back.
Platform::Runtime::UiTask<> SelectPatientPage::btnSearch_Click() {
    auto self = shared_from_this();
    const auto previous = mPatients ? mPatients->Snapshot() : std::vector<PatientPtr>{};
    std::exception_ptr failure;
    try {
        co_await SearchForPatients(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The list of a search that broke off is the failed search's, not the one before it.
        const bool brokeOff = mLastHeader == PatientSearch::FailedHeader;
        co_await RecoverFromListFailure(failure, "Search", brokeOff ? std::vector<PatientPtr>{} : previous, true);
    }
}

// Enter starts the same search as the button, including its error handling; other keys are
// ignored.
Platform::Runtime::UiTask<> SelectPatientPage::txtSearchBox_KeyUp(VirtualKey key) {
    if (key != VirtualKey::Enter) co_return;
    co_await btnSearch_Click();
}

} // namespace TalWinRT
