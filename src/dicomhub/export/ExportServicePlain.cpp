/*
 * Saves patients' images as ordinary files, one folder per patient under a folder the user picks.
 * ExportPatients drives the work: for each patient it makes the folder, queries the image records,
 * filters them by modality and hands each remaining image to DownloadImgToFolder. A failed
 * download is logged and comes back as false, so the run goes on to the next image, while an empty
 * patient entry or an unusable folder name throws and ends the run. Progress goes out through the
 * status callback, which must be set at construction.
 */
#include "dicomhub/export/ExportService.h"

#include "appcore/App.h"
#include "cloud/api/MobileServiceClient.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/net/HttpClient.h"
#include "platform/net/SecureAddress.h"
#include "platform/runtime/Text.h"
#include "platform/storage/AtomicFile.h"
#include "platform/xaml/IFolderPicker.h"

#include <stdexcept>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;

ExportService::ExportService(StatusAction updateStatusActionIn)
    : updateStatusAction(std::move(updateStatusActionIn)), imageTable(TalWinRT::MobileServiceClient::Instance()) {
    // Tests the member, not the parameter, which has been moved from by now.
    if (!updateStatusAction) throw std::invalid_argument("The export service needs a status callback.");
}

void ExportService::ReportStatus(const std::string& text) const {
    if (updateStatusAction) updateStatusAction(text);
}

std::optional<StorageFolder> ExportService::PickExportFolder() {
    Platform::Xaml::FolderPickerRequest request;
    request.SuggestedStartLocation = Platform::Xaml::PickerLocationId::Desktop;
    request.FileTypeFilter = {"*"};
    return Platform::Xaml::IFolderPicker::Instance()->PickSingleFolderAsync(request);
}

// The full-resolution address wins when it holds text. ImgUrl is returned as it stands and may
// itself be blank; DownloadImgToFolder then refuses it as having no source address.
Text ExportService::ChooseOriginalSourceUrl(const TalWinRT::Img* img) {
    if (!img) return std::nullopt;
    if (!PT::Text::IsBlank(img->HdImgUrl)) return img->HdImgUrl;
    return img->ImgUrl;
}

namespace {

// Counted in decimal bytes. The limit itself still passes: a body of 20000000 bytes is accepted,
// one of 20000001 is not.
constexpr uint64_t kMaxDownloadBytes = 20000000;

// A name that stays one entry inside its folder: separators and control characters are
// replaced, and "." and ".." (which name the folder itself or its parent) are refused.
std::optional<std::string> ContainedName(const std::string& name) {
    std::string safe = ExportService::SafeFileName(name);
    if (safe == "." || safe == "..") return std::nullopt;
    return safe;
}

// A missing or null value gives empty text. Strings are taken by content because dump would put
// quotes round them; a number such as 42 becomes "42".
std::string ProfileText(const nlohmann::ordered_json& profile, const char* key) {
    const auto it = profile.find(key);
    if (it == profile.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace

// Missing names leave their underscores in place: last name "Doe", no first name and a DOB of 0
// give "Doe__0". The result is raw text and must pass through ContainedName before it names a
// folder.
std::string ExportService::MakeFolderNameForPatient(const TalWinRT::Patient& patient) {
    return patient.Lastname.value_or("") + "_" + patient.Firstname.value_or("") + "_" + std::to_string(patient.DOB);
}

// Takes the last part of the full-resolution address and drops the query: "a/b.jpg?x=1" gives
// "b.jpg". A part that begins with the question mark is kept whole, so the name does not become
// empty. Only HdImgUrl is read, so ExportPatients fills it in on its copy before calling.
std::string ExportService::MakeFilenameForImg(const TalWinRT::Img& img) {
    const std::string url = img.HdImgUrl.value_or("");
    const size_t cut = url.find_last_of("/\\:");
    std::string name = cut == std::string::npos ? url : url.substr(cut + 1);
    const size_t query = name.find('?');
    if (query != std::string::npos && query != 0) name.resize(query);
    return name;
}

std::vector<std::shared_ptr<TalWinRT::Img>> ExportService::GetImgsByPatientId(const Platform::Runtime::Guid& patientId) {
    nlohmann::ordered_json profile = nlohmann::ordered_json::object();
    // With no user held, the profile stays an empty object and the tenant and name parameters go
    // out as empty text.
    if (const auto user = TalWinRT::App::aAuth0User.Get()) profile = user->Profile;
    const TalWinRT::FormParameters parameters = {
        {"action", "patientid"},
        {"tenantid", ProfileText(profile, "tenantid")},
        {"username", ProfileText(profile, "name")},
        {"tenantstatus", std::to_string(TalWinRT::App::aTenantStatus.load())},
        {"patientid", patientId.ToString()},
    };
    std::vector<std::shared_ptr<TalWinRT::Img>> images;
    for (auto& img : imageTable->QueryImgTableAsync(parameters))
        images.push_back(std::make_shared<TalWinRT::Img>(std::move(img)));
    return images;
}

// Each refusal goes through fail, which writes a diagnostic with its own detail word and returns
// false. The caller therefore learns that the image was not saved, and the log holds the reason.
bool ExportService::DownloadImgToFolder(const StorageFolder& folder, const Text& imgUrl, const std::string& imgFileName) {
    auto fail = [&](const std::string& detail, const std::exception* e = nullptr) {
        TalWinRT::App::AppendSupportDiagnosticAsync(
            "DicomDirectoryExport",
            "stage=plain-export-download-failed folder=" + folder.Path().string() + " file=" + imgFileName +
                " source=" + Platform::Net::HttpClient::RedactUri(imgUrl.value_or("")) + " detail=" + detail,
            e);
        return false;
    };
    if (!TalWinRT::App::IsConnectedToInternet()) return fail("offline");
    const auto name = ContainedName(imgFileName);
    if (!name || PT::Text::IsBlank(imgFileName)) return fail("unsafe-file-name");
    if (PT::Text::IsBlank(imgUrl)) return fail("no-source-address");
    // The address comes from the cloud's record of the image, and the patient's image comes
    // back over it: held to the rule of the cloud's own address, and read only up to the
    // bound, so that a long body never fills memory before it is refused.
    if (!Platform::Net::SecureAddressProblem(*imgUrl).empty()) return fail("source-address-not-secure");
    try {
        Platform::Net::HttpClient client;
        client.SetDefaultHeader("user-agent", "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; WOW64; Trident/6.0)");
        Platform::Net::HttpRequestMessage request;
        request.Method = Platform::Net::HttpMethod::Get;
        request.Uri = *imgUrl;
        request.MaxResponseBytes = kMaxDownloadBytes;
        const auto response = client.SendAsync(request);
        if (!response.IsSuccessStatusCode()) return fail("http-status-" + std::to_string(response.StatusCode));
        // Repeats the bound on the body actually received, in addition to the limit set on the
        // request.
        if (response.Body.size() > kMaxDownloadBytes) return fail("response-too-large");
        // Written under a temporary name and renamed, so a broken write leaves no partial
        // file that a later look would take for the image.
        Platform::Storage::AtomicFile::WriteAllInFolder(folder, *name, response.Body);
        return true;
    } catch (const std::exception& e) {
        return fail("download-or-write-failed", &e);
    }
}

// Returns nothing when no folder was picked. Modality names must match exactly, case included, and
// an absent or empty list matches no image: the patient folders are still made, but Tried stays 0.
std::optional<ExportService::PlainExportCounts> ExportService::ExportPatients(
    const std::optional<PatientList>& patients, const std::optional<std::vector<std::string>>& modalities) {
    const auto destination = PickExportFolder();
    if (!destination) return std::nullopt;
    PlainExportCounts counts;
    const PatientList list = patients.value_or(PatientList());
    const std::vector<std::string> wanted = modalities.value_or(std::vector<std::string>());
    const std::string count = std::to_string(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string patientLine = "Exporting patient " + std::to_string(i + 1) + "/" + count;
        ReportStatus(patientLine);
        // Patients before the empty entry have been exported by now, and their files stay.
        if (!list[i]) throw std::invalid_argument("The patient list holds an empty entry.");
        const TalWinRT::Patient& patient = *list[i];
        const auto folderName = ContainedName(MakeFolderNameForPatient(patient));
        if (!folderName) throw std::invalid_argument("The patient's folder name is not usable.");
        const StorageFolder folder = destination->CreateFolderAsync(*folderName);
        const auto images = GetImgsByPatientId(patient.Id());
        const std::string imageCount = std::to_string(images.size());
        for (size_t j = 0; j < images.size(); ++j) {
            // The numbers run over every image of the patient, including those the modality filter
            // then passes over.
            ReportStatus(patientLine + ": image " + std::to_string(j + 1) + "/" + imageCount);
            const auto& img = images[j];
            if (!img || !img->ModalityName) continue;
            if (std::find(wanted.begin(), wanted.end(), *img->ModalityName) == wanted.end()) continue;
            // Without a full-resolution address the display image is the best the cloud has.
            TalWinRT::Img source = *img;
            if (PT::Text::IsBlank(source.HdImgUrl)) source.HdImgUrl = ChooseOriginalSourceUrl(img.get());
            // Raised before the download, so Tried minus Exported is the number of failed images.
            ++counts.Tried;
            if (DownloadImgToFolder(folder, source.HdImgUrl, MakeFilenameForImg(source))) {
                ++counts.Exported;
            } else if (!counts.ToldOffline && !TalWinRT::App::IsConnectedToInternet()) {
                // Once for the run: every image after this one fails the same way.
                counts.ToldOffline = true;
                TalWinRT::Utils::ShowInfoDialogAsync(
                    "Internet connectivity appears to have been lost.  Please check your connection and try again",
                    "Internet Connection Lost");
            }
        }
    }
    ReportStatus("");
    return counts;
}

} // namespace Dicomhub::Export
