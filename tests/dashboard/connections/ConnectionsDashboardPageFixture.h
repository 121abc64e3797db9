/*
 * Hosts the real dashboard page in a window over the fake service, so page tests can navigate,
 * click, advance the clock and take pictures. SetUp registers controls, resources, the view model
 * factory and the page types before anything navigates. Tests then go through Open, Click and
 * Tick, which drain the page's work before returning, so that assertions see a settled page.
 * TearDown lets outstanding work finish, releases the page and window, and undoes the process-wide
 * settings.
 */
#pragma once

#include "ConnectionsDashboardFixture.h"

#include "appcore/App.h"
#include "dashboard/pages/ConnectionsDashboardPage.h"
#include "platform/xaml/Application.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/HeadlessFolderPicker.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "shell/controls/SharedControls.h"
#include "support/SourceTree.h"

#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ConnDashTest {

using namespace std::chrono_literals;
using Platform::Xaml::Visibility;

// Pages the dashboard sends the user to; they only note that they were opened.
class StubPage : public Platform::Xaml::Page {};

// The page in a window over the fake service, with the pages it leads to as stubs.
class PageFixture : public ViewModelFixture {
protected:
    void SetUp() override {
        ViewModelFixture::SetUp();
        TalWinRT::RegisterSharedControls();
        TalWinRT::App::aAppFolder = TestKit::SourceDir() / "resources";
        // Each page owns a new view model over the same fakes; vm is the newest.
        ConnectionsDashboardPage::SetViewModelFactory([this] {
            // Each new page replaces vm, so a test must read vm after navigating, not keep an
            // older pointer. Names raised by successive view models end up in the same list.
            vm = std::make_shared<VM>(service, hub.Services());
            vm->PropertyChanged.Add([this](VM&, const std::string& name) { raised.push_back(name); });
            return vm;
        });
        Platform::Xaml::Frame::RegisterPageType<ConnectionsDashboardPage>(PageTypes::ConnectionsDashboardPage);
        for (const char* type : {PageTypes::DicomHubSummaryPage, PageTypes::ConfigPage, PageTypes::SelectPatientPage}) {
            Platform::Xaml::Frame::RegisterPageType<StubPage>(type);
        }
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
        window->Widget()->resize(1280, 800);
        window->Activate();
        frame->AddNavigationFailed([this](Platform::Xaml::Frame&, Platform::Xaml::NavigationFailedEventArgs& e) {
            try {
                // The event carries an exception_ptr, which has to be rethrown to get at its
                // message.
                std::rethrow_exception(e.Exception);
            } catch (const std::exception& ex) {
                ADD_FAILURE() << "navigation to " << e.SourcePageType << " failed: " << ex.what();
            }
            // The failure is already reported to GoogleTest, so the event is marked as dealt with.
            e.Handled = true;
        });
    }
    void TearDown() override {
        // Work still queued may refer to the page, so it runs before the frame and window go. The
        // frame is null if SetUp stopped early.
        if (frame) rt.RunUntilIdle();
        frame.reset();
        window.reset();
        // The factory captures this fixture and is set on the class, so it must not outlive the
        // test.
        ConnectionsDashboardPage::SetViewModelFactory(nullptr);
        TalWinRT::App::aAppFolder = std::nullopt;
        ViewModelFixture::TearDown();
    }

    std::shared_ptr<ConnectionsDashboardPage> Open(std::any parameter = {}) {
        frame->Navigate(PageTypes::ConnectionsDashboardPage, std::move(parameter));
        auto page = std::dynamic_pointer_cast<ConnectionsDashboardPage>(frame->Content());
        // The page is null when the navigation ended somewhere else, so callers assert on the
        // result.
        if (page) Settle(*page);
        return page;
    }
    void Settle(ConnectionsDashboardPage& page) {
        // Waits for the page's own tasks first, then runs whatever they left queued. It does not
        // return while a closed gate holds the page's work; open the gate first.
        rt.Ui().RunUntil([&] { return !page.HasWorkRunning(); });
        rt.RunUntilIdle();
    }
    // The handler has already been called by the time its task arrives here; this runs the task to
    // its end and then settles the page.
    void Click(ConnectionsDashboardPage& page, Platform::Runtime::UiTask<> task) {
        rt.RunToCompletion(task);
        Settle(page);
    }
    // One second of the page's life: the timer's tick and the refresh it starts.
    void Tick(ConnectionsDashboardPage& page) {
        rt.AdvanceBy(1s);
        Settle(page);
    }
    void Grab(const std::string& name) {
        window->Widget()->show();
        // Qt's own event queue is separate from the virtual dispatcher, so both are drained for
        // the layout to be up to date before the picture is taken. The image is written for
        // viewing and compared with nothing.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        frame->UpdateLayout();
        rt.RunUntilIdle();
        window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile(name).string()));
    }

    // Declared ahead of the window and frame so that it is built before them and destroyed after
    // them; Qt widgets need the application object for their whole life.
    XamlTest::QtApp qt;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
};

} // namespace ConnDashTest
