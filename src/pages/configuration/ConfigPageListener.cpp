// The local DICOM listener: its status, AE title, port and IPv6 use, the restart with its
// automatic rollback, the network-isolation scripts and the "limitdicom" switch.
#include "pages/configuration/ConfigPage.h"

#include "pages/common/ExceptionText.h"
#include "appcore/App.h"
#include "platform/runtime/Text.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomSettings.h"
#include "model/Utils.h"
#include "platform/storage/ApplicationDataContainer.h"

#include <charconv>
#include <stdexcept>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

namespace {

constexpr Color Goldenrod = Color::FromArgb(0xFFDAA520);
constexpr Color LawnGreen = Color::FromArgb(0xFF7CFC00);
constexpr Color OrangeRed = Color::FromArgb(0xFFFF4500);
constexpr const char* RestartingText = "Restarting...";
constexpr const char* SupportLogHint =
    "\n\nCheck LocalState\\corlane-imaging\\diagnostics\\support.log for the recorded failure.";

// The port box as a decimal 32-bit number; anything else is refused with a message for
// the user.
int32_t ParsePort(const std::string& text) {
    const std::string trimmed = Platform::Runtime::Text::Trim(text);
    int32_t value = 0;
    const auto* end = trimmed.data() + trimmed.size();
    const auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
    if (trimmed.empty() || ec != std::errc() || ptr != end) {
        throw std::invalid_argument("The port \"" + text + "\" is not a whole number.");
    }
    return value;
}

} // namespace

Platform::Runtime::UiTask<> ConfigPage::LoadDicom() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        auto load = [] { return DicomConfigService::LoadDicomSettings(); };
        auto settings = co_await Background(std::move(load));
        auto readAddresses = [] { return ConfigService::GetLocalIpAddresses(); };
        auto addresses = co_await Background(std::move(readAddresses));
        if (txtLocalIpv4Address) txtLocalIpv4Address->Text(addresses && addresses->Ipv4 ? *addresses->Ipv4 : "");
        if (txtLocalIpv6Address) txtLocalIpv6Address->Text(addresses && addresses->Ipv6 ? *addresses->Ipv6 : "");
        if (settings) {
            if (txtDicomAeTitle) txtDicomAeTitle->Text(settings->AETitle());
            if (txtDicomPort) txtDicomPort->Text(std::to_string(settings->Port()));
            mSuppressDicomRestart = true;
            try {
                if (checkUseIpv6) checkUseIpv6->IsChecked(settings->UseIpv6());
            } catch (...) {
                mSuppressDicomRestart = false;
                throw;
            }
            mSuppressDicomRestart = false;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            App::LogTelemetry("Failed to load Dicom settings", &e);
            App::LogSlack("Failed to load Dicom settings", "Dicom Settings", &e);
        } catch (...) {
            App::LogTelemetry("Failed to load Dicom settings");
            App::LogSlack("Failed to load Dicom settings", "Dicom Settings", nullptr);
        }
    }
    try {
        if (txtAppPackageName) txtAppPackageName->Text(ConfigService::GetAppPackageName());
    } catch (...) {
    }
    ApplyDicomStatus(DicomReceiver::LastStatus());
}

void ConfigPage::ApplyDicomStatus(const std::shared_ptr<const ListenerStatus>& status) {
    ApplyDicomStatus(status ? std::optional<ListenerStatus>(*status) : std::nullopt);
}

void ConfigPage::ApplyDicomStatus(const std::optional<ListenerStatus>& status) {
    if (!txtDicomStatus) return;
    if (!status) {
        txtDicomStatus->Text("");
        return;
    }
    switch (status->State) {
    case DicomReceiver::ListenerState::Starting:
        txtDicomStatus->Text("Starting...");
        txtDicomStatus->Foreground(SolidColorBrush(Goldenrod));
        break;
    case DicomReceiver::ListenerState::Running:
        // A running listener that refuses every caller must not look healthy.
        if (status->Details) {
            txtDicomStatus->Text("Running, refusing every caller: " + *status->Details);
            txtDicomStatus->Foreground(SolidColorBrush(Goldenrod));
            break;
        }
        txtDicomStatus->Text("Running");
        txtDicomStatus->Foreground(SolidColorBrush(LawnGreen));
        break;
    case DicomReceiver::ListenerState::Failed:
        txtDicomStatus->Text("Failed");
        txtDicomStatus->Foreground(SolidColorBrush(OrangeRed));
        break;
    default:
        txtDicomStatus->Text("Stopped");
        txtDicomStatus->Foreground(SolidColorBrush(OrangeRed));
        break;
    }
}

Platform::Runtime::UiTask<> ConfigPage::btnDicomRestart_Click() { co_await RestartDicomServerWithDialog(); }

Platform::Runtime::UiTask<> ConfigPage::checkUseIpv6_Checked() {
    if (mSuppressDicomRestart) co_return;
    co_await RestartDicomServerWithDialog();
}

Platform::Runtime::UiTask<> ConfigPage::checkUseIpv6_Unchecked() {
    if (mSuppressDicomRestart) co_return;
    co_await RestartDicomServerWithDialog();
}

void ConfigPage::SetDicomRestartControlsEnabled(bool enabled) {
    if (btnDicomRestart) btnDicomRestart->IsEnabled(enabled);
    if (checkUseIpv6) checkUseIpv6->IsEnabled(enabled);
}

Platform::Runtime::UiTask<> ConfigPage::RestorePreviousDicomSettings(std::string aeTitle, int32_t port, bool useIpv6) {
    auto self = shared_from_this();
    auto settings = DicomConfigService::dicomSettings();
    if (!settings) {
        auto load = [] { return DicomConfigService::LoadDicomSettings(); };
        auto loaded = co_await Background(std::move(load));
        settings = std::move(loaded);
    }
    // The values were the listener's before, so they pass the setters' checks.
    settings->AETitle(aeTitle);
    settings->Port(port);
    settings->UseIpv6(useIpv6);
    auto save = [] { DicomConfigService::SaveDicomSettings(false); };
    co_await Background(std::move(save));
    RestorePreviousDicomControls(aeTitle, port, useIpv6);
}

void ConfigPage::RestorePreviousDicomControls(const std::string& aeTitle, int32_t port, bool useIpv6) {
    if (txtDicomAeTitle) txtDicomAeTitle->Text(aeTitle);
    if (txtDicomPort) txtDicomPort->Text(std::to_string(port));
    mSuppressDicomRestart = true;
    if (checkUseIpv6) checkUseIpv6->IsChecked(useIpv6);
    mSuppressDicomRestart = false;
}

Platform::Runtime::UiTask<> ConfigPage::RestartDicomServerWithDialog() {
    auto self = shared_from_this();
    // A second restart while one runs would roll back to the first one's new values.
    if (mDicomRestartRunning) co_return;
    mDicomRestartRunning = true;
    SetDicomRestartControlsEnabled(false);
    if (txtDicomStatus) txtDicomStatus->Text(RestartingText);
    std::string previousAeTitle = Entities::DicomSettings::DefaultAETitle;
    int32_t previousPort = Entities::DicomSettings::DefaultPort;
    bool previousUseIpv6 = false;
    bool havePrevious = false;
    std::exception_ptr failure;
    try {
        auto load = [] { return DicomConfigService::LoadDicomSettings(); };
        auto settings = co_await Background(std::move(load));
        previousAeTitle = settings->AETitle();
        previousPort = settings->Port();
        previousUseIpv6 = settings->UseIpv6();
        havePrevious = true;
        const std::string aeTitle = txtDicomAeTitle ? txtDicomAeTitle->Text() : std::string();
        const int32_t port = ParsePort(txtDicomPort ? txtDicomPort->Text() : std::string());
        const bool useIpv6 = checkUseIpv6 && checkUseIpv6->IsChecked();
        // Saved before the listener is touched: a write the disk refuses must not leave it
        // answering under an identity the next start would not bring back. A title or port
        // the listener could not use is refused here as well.
        auto save = [aeTitle, port, useIpv6]() -> std::optional<std::string> {
            try {
                DicomConfigService::SaveListenerSettings(aeTitle, port, useIpv6);
                return std::nullopt;
            } catch (const std::invalid_argument&) {
                throw;
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        };
        const std::optional<std::string> notSaved = co_await Background(std::move(save));
        if (notSaved) {
            RestorePreviousDicomControls(previousAeTitle, previousPort, previousUseIpv6);
            const auto running = DicomReceiver::LastStatus();
            ApplyDicomStatus(running);
            std::string listening = "\n\nThe listener was not restarted.";
            if (running && running->State == DicomReceiver::ListenerState::Running) {
                listening = "\n\nThe listener keeps running on " + running->IPAddress.value_or("") + ":" +
                            std::to_string(running->Port) + " with AE Title " + running->AETitle.value_or("") + ".";
            }
            co_await ShowDialog("These settings were not saved.\n\nDetails: " + *notSaved +
                                    "\n\nPrevious DICOM settings were restored in the controls." + listening +
                                    SupportLogHint,
                                "DICOM Settings Not Saved");
        } else {
            auto restart = [] { return DicomReceiver::Instance().Restart(); };
            const ListenerStatus status = co_await Background(std::move(restart));
            ApplyDicomStatus(std::optional<ListenerStatus>(status));
            if (status.State == DicomReceiver::ListenerState::Running) {
                co_await ShowDialog(status.Message +
                                        "\n\nThese settings have been saved.\n\nPlease ensure CheckNetIsolation is running "
                                        "(as scheduled task or in command line).",
                                    "DICOM Server Restarted");
            } else {
                co_await RestorePreviousDicomSettings(previousAeTitle, previousPort, previousUseIpv6);
                auto recover = [] { return DicomReceiver::Instance().Restart(); };
                const ListenerStatus recovery = co_await Background(std::move(recover));
                ApplyDicomStatus(std::optional<ListenerStatus>(recovery));
                const std::string failedMessage = status.Message.empty() ? "DICOM server restart failed." : status.Message;
                const std::string failedDetails = status.Details.value_or("No additional details were provided.");
                if (recovery.State == DicomReceiver::ListenerState::Running) {
                    co_await ShowDialog(failedMessage + "\n\nDetails: " + failedDetails +
                                            "\n\nPrevious DICOM settings were restored in the controls." +
                                            "\n\nThe listener was automatically restored to " +
                                            recovery.IPAddress.value_or("") + ":" + std::to_string(recovery.Port) +
                                            " with AE Title " + recovery.AETitle.value_or("") + "." + SupportLogHint,
                                        "Previous Listener Restored");
                } else {
                    co_await ShowDialog(failedMessage + "\n\nDetails: " + failedDetails +
                                            "\n\nPrevious DICOM settings were restored in the controls.\n\nAutomatic "
                                            "recovery of the previous listener settings also failed.\n\nRecovery details: " +
                                            recovery.Details.value_or("No additional recovery details were provided.") +
                                            SupportLogHint,
                                        "Failed Server Restart");
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await ShowDialog(ExceptionText(failure), "Failed Server Restart");
        std::exception_ptr restoreFailure;
        try {
            if (havePrevious) co_await RestorePreviousDicomSettings(previousAeTitle, previousPort, previousUseIpv6);
            ApplyDicomStatus(DicomReceiver::LastStatus());
            // A failure after the old listener was stopped must not leave the workstation
            // without one: bring it up once more with the restored settings.
            if (!DicomReceiver::IsRunning()) {
                auto again = [] { return DicomReceiver::Instance().Restart(); };
                const ListenerStatus revived = co_await Background(std::move(again));
                ApplyDicomStatus(std::optional<ListenerStatus>(revived));
            }
        } catch (...) {
            restoreFailure = std::current_exception();
        }
        if (restoreFailure) {
            try {
                std::rethrow_exception(restoreFailure);
            } catch (const std::exception& e) {
                App::LogTelemetry("Failed to restore Dicom settings", &e);
            } catch (...) {
            }
            ApplyDicomStatus(DicomReceiver::LastStatus());
        }
    }
    if (txtDicomStatus && txtDicomStatus->Text() == RestartingText) ApplyDicomStatus(DicomReceiver::LastStatus());
    mDicomRestartRunning = false;
    SetDicomRestartControlsEnabled(true);
}

Platform::Runtime::UiTask<> ConfigPage::btnCreateDicomScript_Click() {
    auto self = shared_from_this();
    auto findTools = ToolsFolderForScriptAsync("Failed to create Dicom Script");
    const std::optional<StorageFolder> tools = co_await findTools;
    if (!tools) co_return;
    std::exception_ptr scriptFailure;
    try {
        auto folder = *tools;
        auto write = [folder] { return DicomReceiver::GenerateCheckNetIsolationScript(folder); };
        const auto file = co_await Background(std::move(write));
        auto show = [path = file.Path().string()] {
            Utils::ShowInfoDialogAsync("Server enabling script saved to " + path + ".\nPlease Run script as Administrator.",
                                         "Created Dicom Server script");
        };
        co_await Background(std::move(show));
    } catch (...) {
        scriptFailure = std::current_exception();
    }
    if (scriptFailure) co_await ShowDialog(ExceptionText(scriptFailure), "Failed to create script");
}

Platform::Runtime::UiTask<> ConfigPage::chkLimitDicoms_Checked() { co_await SetLimitDicomTrafficAsync(true); }

Platform::Runtime::UiTask<> ConfigPage::chkLimitDicoms_Unchecked() { co_await SetLimitDicomTrafficAsync(false); }

Platform::Runtime::UiTask<> ConfigPage::SetLimitDicomTrafficAsync(bool on) {
    auto self = shared_from_this();
    if (mSuppressLimitDicomWrite) co_return;
    const bool was = App::aLimitDicomTraffic.load();
    Platform::Storage::ApplicationDataContainer* settings = mAppSettings;
    auto write = [settings, on, was]() -> std::optional<std::string> {
        if (!settings) return std::nullopt;
        const auto text = [](bool value) { return std::string(value ? "true" : "false"); };
        try {
            settings->Insert("limitdicom", text(on));
            if (settings->Flush()) return std::nullopt;
        } catch (const std::exception& e) {
            // The next write (of any setting) must not carry the refused value to disk.
            try {
                settings->Insert("limitdicom", text(was));
            } catch (...) {
            }
            return std::string(e.what());
        }
        try {
            settings->Insert("limitdicom", text(was));
        } catch (...) {
        }
        return std::string("The settings file could not be written.");
    };
    std::optional<std::string> failure;
    try {
        failure = co_await Background(std::move(write));
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    if (!failure) {
        App::aLimitDicomTraffic = on;
        co_return;
    }
    if (chkLimitDicom) {
        mSuppressLimitDicomWrite = true;
        chkLimitDicom->IsChecked(was);
        mSuppressLimitDicomWrite = false;
    }
    co_await ShowDialog("The DICOM traffic limit was not saved.\n\nDetails: " + *failure + SupportLogHint,
                        "DICOM Settings Not Saved");
}

} // namespace TalWinRT
