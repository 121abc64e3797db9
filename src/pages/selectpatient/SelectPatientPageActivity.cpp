// The activity feed, its completion from image records and the activity rows built from it.
#include "pages/selectpatient/SelectPatientPage.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "model/Img.h"
#include "model/Utils.h"
#include "platform/net/UriLauncher.h"
#include "platform/runtime/Text.h"
#include "storage/StorageMgr.h"

#include <algorithm>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Text;

namespace {

// Loads the activity feed from the store, completes its rows from image records and shows them,
// then builds patient rows from the same feed for today's list and the device filter.
// mRecentActivity is the shared state: until LoadActivityFeedAsync has set it, the collection
// builders return an empty result. Demographics come from the details cache, the roster, the
// activity row or the cloud, and the activity values are laid over a copy. The minimum
// DateTimeOffset stands for a creation time that is not known.
bool IsUnset(const DateTimeOffset& value) { return value == DateTimeOffset::MinValue(); }

// Newest first: greater LastCreated, then greater LastCaptureDate.
bool IsNewerRow(const Patient& a, const Patient& b) {
    if (a.LastCreated != b.LastCreated) return a.LastCreated > b.LastCreated;
    return a.LastCaptureDate > b.LastCaptureDate;
}

std::shared_ptr<FrameworkElement> MakeActivityRow(const SelectPatientPage::PatientPtr& p) {
    auto row = std::make_shared<StackPanel>();
    auto name = std::make_shared<TextBlock>();
    name->Text(p ? p->LastFirstToString() : "");
    row->Append(name);
    auto detail = std::make_shared<TextBlock>();
    detail->Text(p ? p->ActivityMessageString() : "");
    detail->Foreground(SolidColorBrush(Color{0xFF, 0x55, 0x5F, 0x6B}));
    row->Append(detail);
    return row;
}

// The newest row of each patient id among rows with an id, in first-seen order.
std::vector<SelectPatientPage::PatientPtr> NewestPerPatient(const std::vector<SelectPatientPage::PatientPtr>& rows) {
    std::vector<SelectPatientPage::PatientPtr> newest;
    for (const auto& r : rows) {
        if (!r || r->Id().IsEmpty()) continue;
        // A replaced row keeps its position: A created at 10:00, B at 12:00 and A at 15:00 give A
        // (15:00), then B. On a full tie the first row stays.
        auto it = std::find_if(newest.begin(), newest.end(), [&](const auto& n) { return n->Id() == r->Id(); });
        if (it == newest.end()) {
            newest.push_back(r);
        } else if (IsNewerRow(*r, **it)) {
            *it = r;
        }
    }
    return newest;
}

} // namespace

void SelectPatientPage::LoadActivityFeed() {
    Start(LoadActivityFeedAsync());
    // The store asks after its own saves: the device counts follow them too, their cache
    // being stale once this workstation saved.
    Start(LoadDeviceStats(false));
}

// A failure in the load ends as a diagnostic entry and is not passed on, so callers resume
// normally and must judge the outcome by what mRecentActivity holds.
Platform::Runtime::UiTask<> SelectPatientPage::LoadActivityFeedAsync() {
    auto self = shared_from_this();
    // co_await is not allowed inside a catch handler, so the exception is carried out of it and
    // the diagnostic is awaited below.
    std::exception_ptr failure;
    try {
        txtActivityFeedHeader->Text("Loading Activity Feed...");
        co_await CallStore(DataStoreMethod::LoadRecentActivityAsync, {});
        mRecentActivity = StorageMgr::Instance()->ActivityFeed();
        // Completion comes before binding because MakeActivityRow copies the patient's texts as it
        // builds a row; values filled in later would not reach text blocks already made.
        co_await ApplyLatestImageMetadataAsync(mRecentActivity);
        listRecentActivity->SetItemsSource<PatientPtr>(mRecentActivity, MakeActivityRow);
        txtActivityFeedHeader->Text(mRecentActivity && !mRecentActivity->Empty() ? "Activity Today" : "");
        UpdateSecondaryRailVisibility();
        UpdateTodayStats();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The rows completed so far keep their values; the header says the load stopped.
        txtActivityFeedHeader->Text("");
        auto onPool1 = [failure] {
            App::AppendSupportDiagnosticAsync("SelectPatient", "source=ActivityFeed stage=failed", failure);
        };
        co_await Background(std::move(onPool1));
    }
}

// Fills gaps from the patient's newest visible image, changing the Patient objects in place. A
// failing image request ends the loop with an exception; rows handled before it keep their new
// values.
Platform::Runtime::UiTask<> SelectPatientPage::ApplyLatestImageMetadataAsync(std::shared_ptr<PatientCollection> patients) {
    if (!patients || patients->Empty()) co_return;
    // Lives for this call only: a patient with several feed rows costs one request, and an empty
    // answer is remembered too.
    std::map<Guid, ImgList> records;
    // The loop suspends at each request, so it walks its own copy and is not disturbed if the
    // collection changes meanwhile.
    const auto snapshot1 = patients->Snapshot();
    for (const auto& p : snapshot1) {
        if (!p || p->Id().IsEmpty()) continue;
        // Skipped only when all three values are present: a row with a creation time and a
        // modality but capture date 0 is still looked up.
        if (!IsUnset(p->LastCreated) && p->LastCaptureDate > 0 && !Text::IsBlank(p->ModalityName)) continue;
        const Guid id = p->Id();
        auto it = records.find(id);
        if (it == records.end()) {
            auto onPool2 = [id] { return ApiService::Instance()->LoadPatientImageActivityAsync(id); };
            auto loaded = co_await Background(std::move(onPool2));
            it = records.emplace(id, std::move(loaded)).first;
        }
        std::vector<std::shared_ptr<Img>> candidates;
        for (const auto& img : it->second) {
            if (img && !img->IsHidden) candidates.push_back(img);
        }
        if (candidates.empty()) continue;
        std::shared_ptr<Img> latest = candidates.front();
        for (const auto& img : candidates) {
            if (img->CreatedAt > latest->CreatedAt ||
                (img->CreatedAt == latest->CreatedAt && img->CaptureDate > latest->CaptureDate)) {
                latest = img;
            }
        }
        p->LastCaptureDate = latest->CaptureDate;
        // An image without a creation time must not wipe out the one the row already has.
        if (!IsUnset(latest->CreatedAt)) p->LastCreated = latest->CreatedAt;
        if (!Text::IsBlank(latest->ModalityName)) {
            p->ModalityName = latest->ModalityName;
            // Counts only visible images that share the newest one's modality: names X, X, Y with
            // a newest X give 2, not 3.
            p->ModalityCount = static_cast<int32_t>(std::count_if(candidates.begin(), candidates.end(), [&](const auto& img) {
                return img->ModalityName == latest->ModalityName;
            }));
        } else if (p->ModalityCount == 0) {
            p->ModalityCount = static_cast<int32_t>(candidates.size());
        }
    }
}

// A filled feed is not loaded again, and its complete rows are skipped, so only gaps cost
// requests. On that branch a failing image request does reach the caller.
Platform::Runtime::UiTask<> SelectPatientPage::EnsureRecentActivityLoaded() {
    if (mRecentActivity && !mRecentActivity->Empty()) {
        co_await ApplyLatestImageMetadataAsync(mRecentActivity);
    } else {
        // The feed load keeps its own failures; an empty feed is then what the caller sees.
        co_await LoadActivityFeedAsync();
    }
}

// One row per patient, newest first. NewestPerPatient drops null rows, which is what lets the sort
// dereference its arguments unchecked.
Platform::Runtime::UiTask<std::shared_ptr<SelectPatientPage::PatientCollection>>
SelectPatientPage::BuildRecentActivityPatientsAsync() {
    auto result = std::make_shared<PatientCollection>();
    if (!mRecentActivity) co_return result;
    auto newest = NewestPerPatient(mRecentActivity->Snapshot());
    std::stable_sort(newest.begin(), newest.end(), [](const PatientPtr& a, const PatientPtr& b) { return IsNewerRow(*a, *b); });
    for (const auto& a : newest) {
        auto row = co_await BuildActivityPatientRowAsync(a);
        if (row) result->Append(row);
    }
    co_return result;
}

Platform::Runtime::UiTask<std::shared_ptr<SelectPatientPage::PatientCollection>>
SelectPatientPage::BuildTodayActivityPatientsAsync() {
    auto result = std::make_shared<PatientCollection>();
    if (!mRecentActivity) co_return result;
    const auto snapshot2 = mRecentActivity->Snapshot();
    for (const auto& a : snapshot2) {
        if (!IsTodayActivity(a)) continue;
        auto row = co_await BuildActivityPatientRowAsync(a);
        if (row) result->Append(row);
    }
    co_return result;
}

// Looks for demographics in the cache or roster, then in the activity row, and only then in the
// cloud. The record found is cloned before activity values are written, so the shared object stays
// unchanged. If nothing is found, the caller gets the activity row itself, not a copy.
Platform::Runtime::UiTask<SelectPatientPage::PatientPtr> SelectPatientPage::BuildActivityPatientRowAsync(PatientPtr a) {
    if (!a) co_return nullptr;
    auto details = FindKnownPatientDetails(a->Id());
    if (!details && HasActivityDemographics(a)) details = a;
    if (!details) {
        auto loaded = co_await LoadPatientDetailsForActivityAsync(a->Id());
        details = std::move(loaded);
    }
    if (!details) co_return a;
    auto row = ClonePatient(details);
    ApplyActivityMetadata(row, a);
    co_return row;
}

// Variant that asks only the cache and the roster, so the device filter can call it for each
// matching patient without a further request.
SelectPatientPage::PatientPtr SelectPatientPage::BuildActivityPatientRow(const PatientPtr& a) {
    if (!a) return nullptr;
    const auto details = FindKnownPatientDetails(a->Id());
    if (!details) return a;
    auto row = ClonePatient(details);
    ApplyActivityMetadata(row, a);
    return row;
}

// One of these fields is enough to spare a cloud request; a name alone is not. DOB 0 means no date
// of birth.
bool SelectPatientPage::HasActivityDemographics(const PatientPtr& p) {
    if (!p) return false;
    return p->DOB != 0 || !Text::IsBlank(p->EMRId) || p->Gender.has_value() || !Text::IsBlank(p->MiddleInitial);
}

// Only values that are set are copied, so a gap erases nothing: a count of 4 on row survives a
// count of 0 on a.
void SelectPatientPage::ApplyActivityMetadata(const PatientPtr& row, const PatientPtr& a) {
    if (!row || !a) return;
    if (a->LastCaptureDate > 0) row->LastCaptureDate = a->LastCaptureDate;
    if (!IsUnset(a->LastCreated)) row->LastCreated = a->LastCreated;
    if (a->ModalityCount > 0) row->ModalityCount = a->ModalityCount;
    if (!Text::IsBlank(a->ModalityName)) row->ModalityName = a->ModalityName;
}

SelectPatientPage::PatientPtr SelectPatientPage::ClonePatient(const PatientPtr& p) {
    if (!p) return nullptr;
    auto c = std::make_shared<Patient>(*p);
    // The id in its standard form; an unparsable one becomes the empty GUID.
    c->Id(p->Id());
    return c;
}

// A roster hit is cached for the next lookup. The pointer returned is the shared object, so clone
// it before writing, as both row builders do.
SelectPatientPage::PatientPtr SelectPatientPage::FindKnownPatientDetails(const Guid& id) {
    if (id.IsEmpty()) return nullptr;
    if (const auto it = mPatientDetailsCache.find(id); it != mPatientDetailsCache.end()) return it->second;
    if (mRecentPatientRoster) {
        const auto snapshot3 = mRecentPatientRoster->Snapshot();
        for (const auto& p : snapshot3) {
            if (p && p->Id() == id) {
                CachePatientDetails(p);
                return p;
            }
        }
    }
    return nullptr;
}

// A failed request and an unknown patient both give null, and the caller falls back to the
// activity row. Only a record whose id equals the requested one is accepted.
Platform::Runtime::UiTask<SelectPatientPage::PatientPtr> SelectPatientPage::LoadPatientDetailsForActivityAsync(Guid id) {
    if (id.IsEmpty()) co_return nullptr;
    std::vector<Patient> found;
    bool failed = false;
    try {
        auto onPool3 = [id] { return ApiService::Instance()->GetPatientAsync(id); };
        auto answer = co_await Background(std::move(onPool3));
        found = std::move(answer);
    } catch (...) {
        failed = true;
    }
    if (failed) co_return nullptr;
    for (const auto& p : found) {
        if (p.Id() == id) {
            auto details = std::make_shared<Patient>(p);
            CachePatientDetails(details);
            co_return details;
        }
    }
    co_return nullptr;
}

void SelectPatientPage::CachePatientDetails(const PatientPtr& p) {
    if (p && !p->Id().IsEmpty()) mPatientDetailsCache[p->Id()] = p;
}

void SelectPatientPage::ApplyRecentActivityMetadata(const std::shared_ptr<PatientCollection>& patients) {
    if (!patients || !mRecentActivity) return;
    const auto newest = NewestPerPatient(mRecentActivity->Snapshot());
    const auto snapshot4 = patients->Snapshot();
    for (const auto& p : snapshot4) {
        if (!p || p->Id().IsEmpty()) continue;
        const auto it = std::find_if(newest.begin(), newest.end(), [&](const auto& n) { return n->Id() == p->Id(); });
        if (it != newest.end()) ApplyActivityMetadata(p, *it);
    }
}

// A failure is held back until the progress ring has stopped, then passed on. If it comes before
// mLastHeader is set, the ring stops with the earlier header text.
Platform::Runtime::UiTask<> SelectPatientPage::ShowTodayActivityPatients() {
    ApplyScopePillState(std::string(ScopeToday));
    resultsHeaderIcon->Visibility(Visibility::Collapsed);
    UpdateListViewProgressRing(true, "Loading Activity Today...");
    std::exception_ptr failure;
    try {
        if (!mRecentActivity || mRecentActivity->Empty()) co_await LoadActivityFeedAsync();
        auto rows = co_await BuildTodayActivityPatientsAsync();
        ShowPatients(rows);
        searchAllLocationsMessage->Visibility(Visibility::Collapsed);
        mLastHeader = mPatients->Empty() ? "No Activity Today" : "Activity Today";
        UpdateTodayStats();
    } catch (...) {
        failure = std::current_exception();
    }
    UpdateListViewProgressRing(false, mLastHeader);
    if (failure) std::rethrow_exception(failure);
}

Platform::Runtime::UiTask<> SelectPatientPage::txtActivityFeed_Click() {
    auto self = shared_from_this();
    txtActivityFeedHeader->Text("Refreshing...");
    mActivityFeedHeaderEnabled = false;
    std::exception_ptr failure;
    try {
        co_await LoadActivityFeedAsync();
    } catch (...) {
        failure = std::current_exception();
    }
    mActivityFeedHeaderEnabled = true;
    if (failure) std::rethrow_exception(failure);
}

Platform::Runtime::UiTask<> SelectPatientPage::listRecentActivity_ItemClick(std::any clicked) {
    auto self = shared_from_this();
    const auto* item = std::any_cast<PatientPtr>(&clicked);
    if (!item || !*item) co_return;
    const auto row = *item;
    // A row without a first name or an id is not opened as a patient; the web app is launched
    // instead.
    if (!row->Firstname || row->Id().IsEmpty()) {
        const std::string url = App::WebAppUrl.Get();
        auto onPool4 = [url] { Platform::Net::UriLauncher::LaunchUriAsync(url); };
        co_await Background(std::move(onPool4));
        co_return;
    }
    std::exception_ptr failure;
    try {
        const Guid id = row->Id();
        auto onPool5 = [id] { return StorageMgr::Instance()->GetPatient(id, true); };
        auto patient = co_await Background(std::move(onPool5));
        // If the store returns no patient, the feed row itself becomes the current one.
        if (!patient) patient = row;
        if (!patient->Id().IsEmpty()) {
            StorageMgr::Instance()->CurrentPatient(patient);
            NavigateAfterPatientSelected();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        bool alerted = false;
        try {
            // Rethrown to recover the type: a std::exception is logged with its details, anything
            // else with the title alone. The result of LogSlack then picks the dialog text.
            std::rethrow_exception(failure);
        } catch (const std::exception& ex) {
            App::LogTelemetry("Error loading patient", &ex);
            alerted = App::LogSlack("Error loading patient", "Error loading patient", &ex);
        } catch (...) {
            App::LogTelemetry("Error loading patient");
            alerted = App::LogSlack("Error loading patient", "Error loading patient");
        }
        // The dialog is not waited for. It says that support knows only when the alert went.
        Start(ShowOkDialog(alerted ? std::string("The patient could not be loaded.\n\n") + Utils::AlertSentSentence
                                   : std::string("The patient could not be loaded."),
                           "Error loading patient"));
    }
}

} // namespace TalWinRT
