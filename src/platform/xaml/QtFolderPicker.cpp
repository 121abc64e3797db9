/*
 * Asks the user for a folder in Qt's directory dialog, and also installs the Qt versions of the
 * four UI services. The picker runs on the UI thread, and callers elsewhere block until it closes.
 */
#include "platform/xaml/QtFolderPicker.h"

#include "platform/runtime/Dispatcher.h"
#include "platform/xaml/ICameraCaptureUI.h"
#include "platform/xaml/IDialogService.h"
#include "platform/xaml/IFileOpenPicker.h"
#include "platform/xaml/QtCameraCaptureUI.h"
#include "platform/xaml/QtDialogService.h"
#include "platform/xaml/QtFileOpenPicker.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace Platform::Xaml {

std::optional<Storage::StorageFolder> QtFolderPicker::PickSingleFolderAsync(const FolderPickerRequest& request) {
    if (auto ui = Runtime::Dispatcher::Ui(); ui && !ui->HasThreadAccess()) {
        return ui->RunAndWait([&] { return PickSingleFolderAsync(request); });
    }
    QString start;
    // Only the folder first shown depends on this; the user may go elsewhere. Unspecified leaves
    // the path empty, and Qt chooses where to start.
    switch (request.SuggestedStartLocation) {
    case PickerLocationId::DocumentsLibrary: start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); break;
    case PickerLocationId::Desktop: start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); break;
    case PickerLocationId::ComputerFolder: start = QStringLiteral("/"); break;
    case PickerLocationId::Unspecified: break;
    }
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Choose a folder"), start);
    if (chosen.isEmpty()) return std::nullopt;
    return Storage::StorageFolder::GetFolderFromPathAsync(std::filesystem::path(chosen.toStdString()));
}

// One QtDialogService has to serve all callers: its busy flag belongs to the object, so dialogs of
// two instances would not wait for each other.
void RegisterQtUiServices() {
    IDialogService::SetInstance(std::make_shared<QtDialogService>());
    IFolderPicker::SetInstance(std::make_shared<QtFolderPicker>());
    IFileOpenPicker::SetInstance(std::make_shared<QtFileOpenPicker>());
    ICameraCaptureUI::SetInstance(std::make_shared<QtCameraCaptureUI>());
}

} // namespace Platform::Xaml
