// The device filter: a click on a device row lists the patients with images from it.
#include "pages/selectpatient/SelectPatientPage.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "model/Img.h"
#include "platform/runtime/Text.h"
#include "storage/StorageMgr.h"

#include <algorithm>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

// Answers a click on a device by listing the patients who have at least one visible image record
// with that device's id. Candidates come first from the activity feed, the recent roster and the
// list on screen; if none matches and the device reports images, all patients of the current
// location are loaded and checked the same way. A second miss is written to the diagnostics. Image
// records are requested patient by patient, so the first, smaller pass decides how long a typical
// click takes.
Platform::Runtime::UiTask<> SelectPatientPage::listStatsImagesPerDevice_ItemClick(std::any clicked) {
    auto self = shared_from_this();
    const auto* devicePtr = std::any_cast<std::shared_ptr<Device>>(&clicked);
    if (!devicePtr || !*devicePtr) co_return;
    const auto device = *devicePtr;
    const std::string name = device->Name.value_or("");
    ApplyScopePillState(std::nullopt);
    UpdateListViewProgressRing(true, "Filtering " + name + " patients...");
    // The list on screen is copied before the first co_await: visible feeds the candidate search,
    // and previous is what the recovery puts back after a failure.
    auto visible = std::make_shared<PatientCollection>();
    std::vector<PatientPtr> previous;
    if (mPatients) {
        previous = mPatients->Snapshot();
        for (const auto& p : previous) {
            if (p) visible->Append(p);
        }
    }
    std::exception_ptr failure;
    try {
        auto result = co_await BuildPatientsForDeviceAsync(device, visible);
        ShowPatients(result);
        searchAllLocationsMessage->Visibility(Visibility::Collapsed);
        const std::string header = mPatients->Empty() ? "No " + name + " Patients Found" : name + " Patients";
        resultsHeaderIcon->Visibility(Visibility::Visible);
        UpdateListViewProgressRing(false, header);
        UpdateTodayStats();
    } catch (...) {
        // Only stored here, because the recovery has to be awaited and co_await is not allowed in
        // a catch handler.
        failure = std::current_exception();
    }
    // An image-record call that failed: the list shown before stays, the ring stops.
    if (failure) co_await RecoverFromListFailure(failure, "DeviceFilter", previous, true);
}

Platform::Runtime::UiTask<std::shared_ptr<SelectPatientPage::PatientCollection>> SelectPatientPage::BuildPatientsForDeviceAsync(
    std::shared_ptr<Device> device, std::shared_ptr<PatientCollection> visible) {
    auto empty = std::make_shared<PatientCollection>();
    if (!device) co_return empty;
    // Must come before the candidates are built, since these start from mRecentActivity.
    co_await EnsureRecentActivityLoaded();
    auto candidates = co_await BuildDeviceFilterCandidatePatientsAsync(visible);
    const int scoped = static_cast<int>(candidates->Size());
    auto result = co_await FilterCandidatePatientsForDeviceAsync(candidates, device);
    if (!result->Empty()) co_return result;
    // A device that counts no images cannot gain a match from the wide search, so the load of all
    // patients is spared.
    if (device->ImageCount <= 0) co_return empty;
    UpdateListViewProgressRing(true, "Checking all patients for " + device->Name.value_or("") + "...");
    DataStoreMethodArgs args;
    args.LocationId = App::aLocationId.Get();
    co_await CallStore(DataStoreMethod::LoadAllPatientsAsync, args);
    auto all = std::make_shared<PatientCollection>();
    if (const auto patients = StorageMgr::Instance()->Patients()) {
        const auto snapshot1 = patients->Snapshot();
        for (const auto& p : snapshot1) {
            if (p) all->Append(p);
        }
    }
    const int allCount = static_cast<int>(all->Size());
    // The filter falls back to the candidate's own LastCreated when an image has no creation time,
    // so the feed's values have to be on the rows before it runs.
    ApplyRecentActivityMetadata(all);
    auto scanned = co_await FilterCandidatePatientsForDeviceAsync(all, device);
    if (scanned->Empty()) co_await LogDeviceFilterMissAsync(device, scoped, allCount);
    co_return scanned;
}

// The order of the sources decides which object stands for a patient, as the first one seen wins.
// Activity rows A and B, roster B and C, visible C and D give A, B, C, D, with B taken from the
// activity.
Platform::Runtime::UiTask<std::shared_ptr<SelectPatientPage::PatientCollection>>
SelectPatientPage::BuildDeviceFilterCandidatePatientsAsync(std::shared_ptr<PatientCollection> visible) {
    auto result = std::make_shared<PatientCollection>();
    std::vector<Guid> ids;
    const auto recent = co_await BuildRecentActivityPatientsAsync();
    AddDeviceFilterCandidates(result.get(), &ids, recent);
    AddDeviceFilterCandidates(result.get(), &ids, mRecentPatientRoster);
    AddDeviceFilterCandidates(result.get(), &ids, visible);
    co_return result;
}

// ids runs in step with result and is carried from call to call; with a fresh vector per source,
// patients found in two sources would appear twice.
void SelectPatientPage::AddDeviceFilterCandidates(PatientCollection* result, std::vector<Guid>* ids,
                                                  const std::shared_ptr<PatientCollection>& source) {
    if (!result || !ids || !source) return;
    const auto snapshot2 = source->Snapshot();
    for (const auto& p : snapshot2) {
        if (!p || p->Id().IsEmpty()) continue;
        if (std::find(ids->begin(), ids->end(), p->Id()) != ids->end()) continue;
        result->Append(p);
        ids->push_back(p->Id());
    }
}

// Gives one row per matching patient, with its activity values taken from this device's images
// alone. A failing image request ends the whole filter with an exception, so no partial list is
// returned.
Platform::Runtime::UiTask<std::shared_ptr<SelectPatientPage::PatientCollection>>
SelectPatientPage::FilterCandidatePatientsForDeviceAsync(std::shared_ptr<PatientCollection> candidates,
                                                         std::shared_ptr<Device> device) {
    auto result = std::make_shared<PatientCollection>();
    if (!candidates || !device) co_return result;
    std::vector<Guid> placed;
    std::map<Guid, ImgList> records;
    const auto snapshot3 = candidates->Snapshot();
    for (const auto& candidate : snapshot3) {
        if (!candidate || candidate->Id().IsEmpty()) continue;
        const Guid id = candidate->Id();
        if (std::find(placed.begin(), placed.end(), id) != placed.end()) continue;
        auto it = records.find(id);
        // placed stops a second row for a patient already matched; records also spares the second
        // request for one who had no match.
        if (it == records.end()) {
            auto onPool1 = [id] { return ApiService::Instance()->LoadPatientImageActivityAsync(id); };
            auto loaded = co_await Background(std::move(onPool1));
            it = records.emplace(id, std::move(loaded)).first;
        }
        if (it->second.empty()) continue;
        std::vector<std::shared_ptr<Img>> matches;
        for (const auto& img : it->second) {
            if (img && !img->IsHidden && img->DeviceId == device->Id) matches.push_back(img);
        }
        if (matches.empty()) continue;
        std::shared_ptr<Img> latest = matches.front();
        for (const auto& img : matches) {
            // Both comparisons are strict, so among images equal in creation time and capture date
            // the first stays.
            if (img->CreatedAt > latest->CreatedAt ||
                (img->CreatedAt == latest->CreatedAt && img->CaptureDate > latest->CaptureDate)) {
                latest = img;
            }
        }
        // Yields a clone when details are known, otherwise the candidate itself; the lines below
        // then write into that object.
        auto row = BuildActivityPatientRow(candidate);
        if (!row) continue;
        row->LastCaptureDate = latest->CaptureDate;
        row->LastCreated = latest->CreatedAt == Platform::Runtime::DateTimeOffset::MinValue() ? candidate->LastCreated
                                                                                              : latest->CreatedAt;
        row->ModalityName =
            Platform::Runtime::Text::IsBlank(latest->ModalityName) ? device->ModalityName : latest->ModalityName;
        // Counts this device's images only: 5 visible images, 2 of them from the device, give 2.
        row->ModalityCount = static_cast<int32_t>(matches.size());
        result->Append(row);
        placed.push_back(id);
    }
    auto sorted = SortPatientsByRecentActivity(result);
    co_return sorted;
}

std::shared_ptr<SelectPatientPage::PatientCollection> SelectPatientPage::SortPatientsByRecentActivity(
    const std::shared_ptr<PatientCollection>& patients) {
    return SortPatients(patients, SortSaved, false);
}

Platform::Runtime::UiTask<> SelectPatientPage::LogDeviceFilterMissAsync(std::shared_ptr<Device> device, int scoped, int all) {
    if (!device || device->ImageCount <= 0) co_return;
    // The text is put together before the switch to the pool, so the background work needs only a
    // string. Values that are absent are logged as empty.
    const std::string message =
        "source=DeviceFilter stage=no-matching-patients deviceId=" + device->Id.ToString() +
        " deviceName=" + device->Name.value_or("") + " deviceLocationId=" + device->locationid.value_or("") +
        " appLocationId=" + App::aLocationId.Get().value_or("") + " imageCount=" + std::to_string(device->ImageCount) +
        " scopedCandidateCount=" + std::to_string(scoped) + " allCurrentLocationPatientCount=" + std::to_string(all) +
        " note=Device.ImageCount comes from Device?locationid, but click filtering uses current-location Patient/search "
        "rows plus per-patient Image?patientid rows with exact DeviceId match.";
    auto onPool2 = [message] { App::AppendSupportDiagnosticAsync("SelectPatient", message); };
    co_await Background(std::move(onPool2));
}

} // namespace TalWinRT
