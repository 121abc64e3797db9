#include "cloud/api/ApiService.h"

#include "cloud/api/ApiReplyText.h"
#include "cloud/api/ReferenceDataHooks.h"
#include "model/DeviceDTO.h"
#include "model/JsonBinder.h"
#include "platform/runtime/Dispatcher.h"
#include "appcore/App.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <future>

namespace TalWinRT {

using Platform::Runtime::Guid;
using R = ApiReplyText;

namespace {

// A JSON array read record by record; none for a reply of nothing.
template <typename T>
std::optional<std::vector<T>> RecordsOrNothing(const std::string& body) {
    const auto parsed = R::ParseOrNothing(body);
    if (!parsed) {
        return std::nullopt;
    }
    if (!parsed->is_array()) {
        throw JsonBindError(std::string("Expected a JSON array but found ") + parsed->type_name() + ".");
    }
    std::vector<T> out;
    out.reserve(parsed->size());
    for (const auto& element : *parsed) {
        out.push_back(T::FromJson(element));
    }
    return out;
}

// The tenant of the signed-in user's profile, as text.
std::optional<std::string> ProfileTenantId() {
    const auto user = App::aAuth0User.Get();
    if (!user || !user->Profile.is_object()) {
        return std::nullopt;
    }
    const auto it = user->Profile.find("tenantid");
    if (it == user->Profile.end() || it->is_null()) {
        return std::nullopt;
    }
    return R::TokenText(*it);
}

// Bound lists are touched only on the UI thread; without a UI (tests of the data store,
// tools) the append happens here.
void AppendToLoadedDevices(const Device& device) {
    const auto store = ReferenceDataHooks::Store();
    if (!store) {
        return;
    }
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    if (!ui) {
        store->AppendDeviceIfLoaded(device);
        return;
    }
    try {
        ui->RunAndWait([&store, &device] { return store->AppendDeviceIfLoaded(device); });
    } catch (const std::future_error&) {
        // The UI is shutting down; the device exists in the cloud and the next load shows it.
    }
}

} // namespace

std::optional<std::vector<Modality>> ApiService::LoadModalitiesAsync(const std::string& locationId) {
    const auto response = GetAsync(BuildCorlaneEntityUrl("Modality", {{"locationid", locationId}}));
    ValidateResponse(response, "load modalities");
    return RecordsOrNothing<Modality>(ReadBodyText(response));
}

std::optional<std::vector<Device>> ApiService::LoadDevicesAsync(const std::string& locationId) {
    const auto response = GetAsync(BuildCorlaneEntityUrl("Device", {{"locationid", locationId}}));
    ValidateResponse(response, "load devices");
    return RecordsOrNothing<Device>(ReadBodyText(response));
}

std::optional<std::vector<ModalityType>> ApiService::GetDicomModalityTypesAsync() {
    // The catalogue is read whatever the status: an error reply that is no list fails here
    // as a reply that does not parse.
    const auto response = GetAsync("Modality/dicom");
    return RecordsOrNothing<ModalityType>(ReadBodyText(response));
}

Device ApiService::AddDeviceAsync(const std::optional<std::string>& deviceName,
                                  const std::optional<std::string>& modalityTypeName) {
    DeviceDTO dto;
    dto.Name = deviceName;
    dto.locationid = App::aLocationId.Get();
    dto.tenantid = ProfileTenantId();
    dto.ModalityTypeName = modalityTypeName && !modalityTypeName->empty() ? modalityTypeName : std::nullopt;
    const auto response = PostJsonAsync("Device", dto.ToJson().dump());
    ValidateResponse(response, "create device");
    const auto parsed = R::ParseOrNothing(ReadBodyText(response));
    if (!parsed) {
        throw JsonBindError("The device reply holds no device record.");
    }
    Device device = Device::FromJson(*parsed);
    AppendToLoadedDevices(device);
    return device;
}

std::vector<Location> ApiService::LoadLocationsAsync() {
    const auto response = GetAsync("Location");
    auto locations = RecordsOrNothing<Location>(ReadBodyText(response));
    if (!locations) {
        throw JsonBindError("The location reply holds no list of locations.");
    }
    // Names are ordered as people read them ("a", "B", "c"). The POSIX locale that services
    // and tests often run under orders by code point, so it gives way to English rules.
    const QLocale system = QLocale::system();
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::stable_sort(locations->begin(), locations->end(), [&collator](const Location& a, const Location& b) {
        if (!a.Name || !b.Name) {
            return !a.Name && b.Name;
        }
        return collator.compare(QString::fromStdString(*a.Name), QString::fromStdString(*b.Name)) < 0;
    });
    return std::move(*locations);
}

ImgList ApiService::LoadPatientImageActivityAsync(const Guid& patientId) {
    ImgList result;
    if (patientId.IsEmpty()) {
        return result;
    }
    const auto response = GetAsync(BuildCorlaneEntityUrl("Image", {{"patientid", patientId.ToString()}}));
    if (response.StatusCode == 404) {
        return result;
    }
    ValidateResponse(response, "load image activity");
    const auto parsed = R::ParseOrNothing(ReadBodyText(response));
    if (!parsed) {
        return result;
    }
    if (!parsed->is_array()) {
        throw JsonBindError(std::string("Expected a JSON array of images but found ") + parsed->type_name() + ".");
    }
    for (const auto& row : *parsed) {
        if (row.is_null()) {
            continue;
        }
        if (auto img = R::MapImgRow(ImgDTO::FromJson(row))) {
            result.push_back(std::move(img));
        }
    }
    return result;
}

std::optional<std::map<std::string, std::string>> ApiService::ExtractFileMetatadata(
    const Platform::Storage::StorageFile& sourceImgFile) {
    Json body = Json::object();
    body["filename"] = sourceImgFile.Name();
    const auto response = PostJsonAsync("Patient/search", body.dump());
    ValidateResponse(response, "extract file metadata");
    (void)ReadBodyText(response);
    // Nothing reads the reply's fields yet, so none are handed out.
    return std::nullopt;
}

} // namespace TalWinRT
