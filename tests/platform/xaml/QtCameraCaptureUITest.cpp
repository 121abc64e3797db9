/*
 * Asks for a camera capture on a machine that has none and expects an exception with the exact
 * text the user reads; where a camera is present the test skips itself.
 */
#include "platform/xaml/QtCameraCaptureUI.h"

#include "support/TempDir.h"

#include <QApplication>
#include <QCameraDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

namespace {

TEST(QtCameraCaptureUI, WithoutACameraTheDialogFailsWithAClearMessage) {
    int argc = 1;
    char name[] = "talvane-tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
    TestKit::ScopedDataRoot root;
    try {
        Platform::Xaml::QtCameraCaptureUI().CaptureFileAsync();
        // Without this line, a call that returned normally would pass.
        FAIL() << "no failure without a camera";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No camera was found on this computer. Connect a camera and try again.");
    }
}

} // namespace
