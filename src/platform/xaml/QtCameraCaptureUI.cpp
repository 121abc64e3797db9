/*
 * Shows a modal camera window and hands back the photo taken as a stored file. A call from another
 * thread is first moved to the UI thread; there a capture session joins camera, still capture and
 * viewfinder. Qt's signals fill two locals, the saved path or an error text, and close the dialog.
 * Only after its event loop returns does the method turn them into a file, an exception or no
 * value.
 */
#include "platform/xaml/QtCameraCaptureUI.h"
#include "platform/storage/FileModes.h"

#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/Guid.h"
#include "platform/storage/ApplicationData.h"

#include <QCamera>
#include <QDialog>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <stdexcept>

namespace Platform::Xaml {

// On the UI thread HasThreadAccess is true, so the repeated call passes this test and goes on to
// the dialog. The waiting caller receives its result.
std::optional<Storage::StorageFile> QtCameraCaptureUI::CaptureFileAsync() {
    // A dialog lives on the UI thread; callers on the pool wait for it there.
    if (auto ui = Runtime::Dispatcher::Ui(); ui && !ui->HasThreadAccess()) {
        return ui->RunAndWait([this] { return CaptureFileAsync(); });
    }
    if (QMediaDevices::videoInputs().isEmpty()) {
        throw std::runtime_error("No camera was found on this computer. Connect a camera and try again.");
    }
    // A new GUID in each name keeps one capture from overwriting another in the shared temporary
    // folder.
    const std::filesystem::path target =
        Storage::ApplicationData::TemporaryFolder().Path() / ("CCapture-" + Runtime::Guid::NewGuid().ToString() + ".jpg");

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Camera"));
    auto* viewfinder = new QVideoWidget(&dialog);
    viewfinder->setMinimumSize(640, 480);
    auto* take = new QPushButton(QStringLiteral("Take photo"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(take);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(viewfinder);
    layout->addLayout(buttons);

    QCamera camera(QMediaDevices::defaultVideoInput());
    QImageCapture capture;
    QMediaCaptureSession session;
    session.setCamera(&camera);
    session.setImageCapture(&capture);
    session.setVideoOutput(viewfinder);

    // The handlers below write these by reference while exec runs, so both must outlive it.
    // Cancel, Escape and closing the window leave both empty.
    std::optional<std::filesystem::path> saved;
    QString failure;
    QObject::connect(&capture, &QImageCapture::imageSaved, &dialog, [&](int, const QString& file) {
        saved = std::filesystem::path(file.toStdString());
        // The photo is of a patient: the owner's alone, whatever the camera library gave it.
        Storage::FileModes::ApplyNewFileMode(*saved);
        dialog.accept();
    });
    QObject::connect(&capture, &QImageCapture::errorOccurred, &dialog,
                     [&](int, QImageCapture::Error, const QString& message) {
                         failure = message;
                         dialog.reject();
                     });
    QObject::connect(&camera, &QCamera::errorOccurred, &dialog, [&](QCamera::Error, const QString& message) {
        failure = message;
        dialog.reject();
    });
    QObject::connect(take, &QPushButton::clicked, &dialog, [&] {
        // One photo per dialog: the button stays disabled because a save and an error each close
        // the dialog.
        take->setEnabled(false);
        capture.captureToFile(QString::fromStdString(target.string()));
    });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    camera.start();
    dialog.exec();
    camera.stop();
    // Checked before the path, since a rejected dialog alone does not tell an error from a cancel.
    if (!failure.isEmpty()) {
        throw std::runtime_error("The camera could not take a photo: " + failure.toStdString());
    }
    if (!saved) return std::nullopt;
    return Storage::StorageFile::GetFileFromPathAsync(*saved);
}

} // namespace Platform::Xaml
