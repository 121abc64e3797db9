#include "dicomhub/export/ExportService.h"

#include "appcore/App.h"
#include "cloud/api/MobileServiceClient.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/Text.h"
#include "platform/xaml/IFolderPicker.h"

#include <stdexcept>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;

ExportService::ExportService(StatusAction updateStatusActionIn)
    : updateStatusAction(std::move(updateStatusActionIn)), imageTable(TalWinRT::MobileServiceClient::Instance()) {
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

Text ExportService::ChooseOriginalSourceUrl(const TalWinRT::Img* img) {
    if (!img) return std::nullopt;
    if (!PT::Text::IsBlank(img->HdImgUrl)) return img->HdImgUrl;
    return img->ImgUrl;
}

} // namespace Dicomhub::Export
