#include "shell/ShellStatus.h"

#include "appcore/App.h"
#include "model/Patient.h"
#include "platform/net/UriLauncher.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/xaml/Application.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageMgr.h"

#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {
ShellStatus* gCurrent = nullptr;
constexpr uint32_t kStatusTextArgb = 0xFFE6EDF5;
// The status text's room under the logo: two lines of its 12 px text, down to the foot of
// the pages' status bars.
constexpr double kStatusTextHeight = 30;

bool Holds(const Panel& panel, const FrameworkElement& child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i).get() == &child) return true;
    }
    return false;
}

void RemoveChild(Panel& panel, const FrameworkElement& child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i).get() == &child) {
            panel.RemoveAt(i);
            return;
        }
    }
}
std::shared_ptr<TextBlock> ActivityText(const std::string& text, double size, std::optional<SolidColorBrush> brush) {
    auto block = std::make_shared<TextBlock>();
    block->Text(text);
    block->FontSize(size);
    if (brush) block->Foreground(*brush);
    block->Widget()->setContentsMargins(10, 10, 10, 10);
    static_cast<QWidget*>(block->Widget())->setProperty("alignment", int(Qt::AlignHCenter));
    return block;
}

// Calls back on a left-button release over the watched widget or its children.
class TapWatcher : public QObject {
public:
    TapWatcher(QObject* parent, std::function<void()> tapped) : QObject(parent), mTapped(std::move(tapped)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            mTapped();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> mTapped;
};

Frame* RootFrame() {
    auto* window = Window::Current();
    return window ? dynamic_cast<Frame*>(window->Content().get()) : nullptr;
}

// Counts the activity messages shown, across status lines, so that the time-out of one
// never closes a later one.
uint64_t gActivityMessagesShown = 0;

} // namespace

ShellStatus::ShellStatus()
    : aLiveTowerProgressRing(std::make_shared<ProgressRing>()),
      aLiveTowerProgressText(std::make_shared<TextBlock>()),
      aLiveTowerProgressTextGrid(std::make_shared<Grid>()),
      aShotOverlayContainerGrid(std::make_shared<Grid>()),
      aShotOverlayImageGrid(std::make_shared<Grid>()),
      aShotOverlayImage(std::make_shared<Image>()),
      aShotOverlayImageSource(std::make_shared<Platform::Imaging::BitmapImage>()) {
    aShotOverlayContainerGrid->Name("ShotOverlayContainerGrid");
    aShotOverlayImageGrid->Name("ShotOverlayImageGrid");
    aShotOverlayImage->Name("ShotOverlayImage");
    // The pages' status bars are dark.
    aLiveTowerProgressText->Foreground(SolidColorBrush(Color::FromArgb(kStatusTextArgb)));
    // A message wider than its grid ("Image autosaved to" and a patient's name) goes on to
    // a second line; one longer still ends with an ellipsis.
    aLiveTowerProgressText->TextWrapping(TextWrapping::Wrap);
    aLiveTowerProgressText->TextAlignment(TextAlignment::Center);
    aLiveTowerProgressTextGrid->Height(kStatusTextHeight);
    if (!App::aShotOverlayImageSource.Get()) App::aShotOverlayImageSource = aShotOverlayImageSource;
    aShotOverlayImage->Source(App::aShotOverlayImageSource.Get());
    gCurrent = this;
    const App::LiveTowerState shown = App::LiveTower();
    aLiveTowerProgressRing->IsActive(shown.IsActive);
    aLiveTowerProgressText->Text(shown.Text);
    App::SetLiveTowerPresenter([this](const App::LiveTowerState& state) {
        aLiveTowerProgressRing->IsActive(state.IsActive);
        aLiveTowerProgressText->Text(state.Text);
    });
    App::SetActivityMessagePresenter([this](const App::ActivityMessage& message) { ShowActivityMessage(message); });
    App::SetShotOverlayPresenter([this](bool isVisible) { ShowShotOverlayImage(isVisible); });
}

ShellStatus::~ShellStatus() {
    App::SetLiveTowerPresenter(nullptr);
    App::SetActivityMessagePresenter(nullptr);
    App::SetShotOverlayPresenter(nullptr);
    if (gCurrent == this) gCurrent = nullptr;
}

ShellStatus* ShellStatus::Current() { return gCurrent; }

void ShellStatus::PrepareForLaunch() {
    try {
        aLiveTowerProgressRing->IsActive(false);
        aLiveTowerProgressText->Text("");
        aShotOverlayContainerGrid->Name("ShotOverlayContainerGrid");
        aShotOverlayImageGrid->Name("ShotOverlayImageGrid");
        aShotOverlayImageGrid->Background(SolidColorBrush(Color::FromArgb(0xFF000000)));
        aShotOverlayImage->Name("ShotOverlayImage");
        aShotOverlayImage->Source(App::aShotOverlayImageSource.Get());
        while (aShotOverlayImageGrid->ChildCount() > 0) aShotOverlayImageGrid->RemoveAt(0);
        aShotOverlayImageGrid->Append(aShotOverlayImage);
    } catch (...) {
        // The status line and the overlay are extras: the launch goes on without them.
    }
}

void ShellStatus::ShowShotOverlayImage(bool isVisible) {
    try {
        RemoveChild(*aShotOverlayContainerGrid, *aShotOverlayImageGrid);
        if (isVisible) {
            // The capture pipeline gives each shot a bitmap of its own.
            if (const auto shot = App::aShotOverlayImageSource.Get(); shot && aShotOverlayImage->Source() != shot) {
                aShotOverlayImage->Source(shot);
            }
            if (!Holds(*aShotOverlayImageGrid, *aShotOverlayImage)) aShotOverlayImageGrid->Append(aShotOverlayImage);
            aShotOverlayContainerGrid->Append(aShotOverlayImageGrid);
        }
    } catch (...) {
        // An overlay that cannot be shown leaves the page as it is.
    }
}

void ShellStatus::ShowActivityMessage(const App::ActivityMessage& message) {
    const auto blue = Application::Current().Resources().TryLookup<SolidColorBrush>("light_cor_blue");
    auto panel = std::make_shared<StackPanel>();
    panel->Append(ActivityText(message.Message, 18, std::nullopt));
    // A new patient's plus or a saved image's check mark, both in the fonts the program
    // ships with (an icon font's private symbols showed as empty boxes).
    panel->Append(ActivityText(message.NewPatient ? "+" : "\u2713", 20, blue));
    panel->Append(ActivityText(message.Data, 22, blue));
    panel->Widget()->installEventFilter(new TapWatcher(panel->Widget(), [this] { TapActivityMessage(); }));
    if (mActivityFlyout) mActivityFlyout->Hide();
    auto flyout = std::make_unique<Flyout>();
    flyout->Placement(FlyoutPlacementMode::Top);
    flyout->Content(panel);
    Frame* root = RootFrame();
    if (!root) throw std::runtime_error("There is no window to show the activity message in.");
    flyout->ShowAt(*root);
    mActivityFlyout = std::move(flyout);
    mShownMessage = message;
    // The message is news of the moment, as the status line's text of the same save: it
    // goes when that text does, and with the page it was shown over.
    const uint64_t shown = ++gActivityMessagesShown;
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    const auto clock = ui ? ui->GetClock() : Platform::Runtime::Clock::Current();
    clock->ScheduleAfter(App::kLiveTowerTimeOut, [shown] {
        const auto expire = [shown] {
            if (auto* current = ShellStatus::Current(); current && gActivityMessagesShown == shown) {
                current->HideActivityMessage();
            }
        };
        const auto uiNow = Platform::Runtime::Dispatcher::Ui();
        if (!uiNow || uiNow->HasThreadAccess()) {
            expire();
        } else {
            uiNow->RunAsync(expire);
        }
    });
    const auto frame = std::dynamic_pointer_cast<Frame>(Window::Current()->Content());
    if (frame && mWatchedFrame.lock() != frame) {
        mWatchedFrame = frame;
        frame->AddNavigated([](Frame&, const NavigationEventArgs&) {
            if (auto* current = ShellStatus::Current()) current->HideActivityMessage();
        });
    }
}

void ShellStatus::HideActivityMessage() {
    if (mActivityFlyout) mActivityFlyout->Hide();
}

Platform::Runtime::UiTask<> ShellStatus::TapActivityMessage() {
    if (!mShownMessage) co_return;
    const App::ActivityMessage message = *mShownMessage;
    // The tap is answered at once; the look-up that may ask the cloud runs on the pool.
    if (mActivityFlyout) mActivityFlyout->Hide();
    try {
        if (message.PatientId.IsEmpty()) {
            if (!Platform::Net::UriLauncher::LaunchUriAsync(App::WebAppUrl.Get())) {
                throw std::runtime_error("The web gallery's address could not be opened.");
            }
        } else {
            auto store = StorageMgr::Instance();
            if (auto dirty = store->DirtyImgs()) dirty->Clear();
            if (auto selected = store->SelectedImgs()) selected->Clear();
            store->CurrentPatient(nullptr);
            const Platform::Runtime::Guid patientId = message.PatientId;
            auto lookUp = [patientId] { return StorageMgr::Instance()->GetPatient(patientId, true); };
            auto found = Platform::Runtime::Background(std::move(lookUp));
            const std::shared_ptr<Patient> patient = co_await found;
            store->CurrentPatient(patient);
            if (patient && !patient->Id().IsEmpty()) {
                Frame* root = RootFrame();
                if (!root) throw std::runtime_error("There is no window to open the gallery in.");
                std::optional<Platform::Runtime::Guid> img;
                if (message.ImgId && !message.ImgId->IsEmpty()) img = message.ImgId;
                GlobalHandlers::GlobalNavToPage(*root, PageTypes::GalleryGridPage, true, img);
            }
        }
    } catch (const std::exception& e) {
        App::AppendSupportDiagnosticAsync("App.DisplayActivityMessage", std::string("The activity message's tap failed."), &e);
    } catch (...) {
        App::AppendSupportDiagnosticAsync("App.DisplayActivityMessage", std::string("The activity message's tap failed."));
    }
}

} // namespace TalWinRT
