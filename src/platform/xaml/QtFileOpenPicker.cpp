/*
 * Lets the user pick one existing file in Qt's file dialog, first moving the call to the UI thread
 * if it came from another.
 */
#include "platform/xaml/QtFileOpenPicker.h"

#include "platform/runtime/Dispatcher.h"

#include <QFileDialog>
#include <QStringList>

namespace Platform::Xaml {

std::optional<Storage::StorageFile> QtFileOpenPicker::PickSingleFileAsync(const std::vector<std::string>& fileTypeFilter) {
    if (auto ui = Runtime::Dispatcher::Ui(); ui && !ui->HasThreadAccess()) {
        return ui->RunAndWait([&] { return PickSingleFileAsync(fileTypeFilter); });
    }
    QStringList patterns;
    // The type ".jpg" gives the patterns "*.jpg *.JPG". An empty list leaves the filter empty, so
    // files are not restricted by type.
    for (const std::string& type : fileTypeFilter) {
        // Device files come with upper- and lower-case extensions alike.
        patterns << QString::fromStdString("*" + type) << QString::fromStdString("*" + type).toUpper();
    }
    const QString filter = patterns.isEmpty() ? QString() : QStringLiteral("Images and documents (%1)").arg(patterns.join(' '));
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open"), QString(), filter);
    // An empty path means the user cancelled.
    if (chosen.isEmpty()) return std::nullopt;
    return Storage::StorageFile::GetFileFromPathAsync(std::filesystem::path(chosen.toStdString()));
}

} // namespace Platform::Xaml
