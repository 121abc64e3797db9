#pragma once

#include "model/Location.h"
#include "platform/runtime/UiTask.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/Selector.h"
#include "platform/xaml/SettingsFlyout.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/TextBox.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Storage {
class ApplicationDataContainer;
}

namespace TalWinRT {

// The application's settings panel: the switches of App (most stored as "true"/"false"
// in the local settings), the watch and export folders, the image cache's size limit, the
// current location and the maintenance actions. Every opening is a new instance, filled
// from the flags, folders, cache manager and data store when it is loaded.
//
// Handlers run on the UI thread and wait on the pool; a failure that escapes one goes to
// the support log and leaves the flyout usable.
class OptionsFlyout : public Platform::Xaml::SettingsFlyout, public std::enable_shared_from_this<OptionsFlyout> {
public:
    using Task = Platform::Runtime::UiTask<>;
    using LocationCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<Location>>;

    static constexpr const char* LayoutFile = "OptionsFlyout.xml";
    // Makes this the options flyout of the settings entry.
    static void Register();

    // What returns to the patient selection page after an action (App.NavToSelectPatient).
    // The shell registers its own; none: the flyout clears the open patient and its dirty
    // images and navigates the window's root frame itself.
    using Navigation = std::function<void()>;
    static void SetNavToSelectPatient(Navigation navigation);

    OptionsFlyout();
    ~OptionsFlyout() override;

    // One switch: its check box, the stored key (none: not stored), its flag, and whether
    // unchecking it reports the switched-off settings.
    struct Switch {
        const char* Box;
        const char* Handler;  // the handlers' stem: <Handler>_Checked, <Handler>_Unchecked
        std::optional<std::string> Key;
        std::atomic<bool>* Flag;
        bool ReportsWhenOff;
    };
    // In the order the fill sets them.
    static const std::vector<Switch>& Switches();

    // ---- Fields
    Platform::Storage::ApplicationDataContainer& mAppSettings;
    std::shared_ptr<LocationCollection> mLocations;

    // ---- Controls (from the layout, except the two confirmation flyouts and their buttons)
    std::shared_ptr<Platform::Xaml::ComboBox> comboDefaultLocation;
    std::shared_ptr<Platform::Xaml::Button> btnUploads;
    std::shared_ptr<Platform::Xaml::Button> btnResetUploads;
    std::shared_ptr<Platform::Xaml::Button> btnClearUnsavedImgs;
    std::shared_ptr<Platform::Xaml::Button> btnClearTotalCache;
    std::shared_ptr<Platform::Xaml::Button> btnSetExportFolder;
    std::shared_ptr<Platform::Xaml::Button> btnAdvExportSettings;
    std::shared_ptr<Platform::Xaml::StackPanel> AdvancedExportSetings;
    std::shared_ptr<Platform::Xaml::Button> btnSetExportSubFolder;
    std::shared_ptr<Platform::Xaml::TextBlock> txtSetExportSubFolder;
    std::shared_ptr<Platform::Xaml::TextBlock> txtSetExportFolderText;
    std::shared_ptr<Platform::Xaml::TextBox> txtboxCacheSize;
    std::shared_ptr<Platform::Xaml::Button> btn_txtboxCacheSize_set;
    std::shared_ptr<Platform::Xaml::Button> btnSetWatchFolder;
    std::shared_ptr<Platform::Xaml::Button> btnRefreshWatchFolder;
    std::shared_ptr<Platform::Xaml::TextBlock> txtSetWatchFolderText;
    std::shared_ptr<Platform::Xaml::Flyout> clearUnsavedImgsFlyout;
    std::shared_ptr<Platform::Xaml::Button> btnClearUnsavedImgsConfirm;
    std::shared_ptr<Platform::Xaml::Flyout> clearTotalCacheFlyout;
    std::shared_ptr<Platform::Xaml::Button> btnClearTotalCacheConfirm;
    // The check box of a switch by its name ("chkAutoSave").
    Platform::Xaml::CheckBox& CheckBoxNamed(const std::string& name) const;

    // ---- Handlers; each returns its task so that a test can run it to its end.
    Task SettingsFlyout_Loaded();
    void OptionsFlyout_BackClick(Platform::Xaml::BackClickEventArgs& e);
    Task btnSetWatchFolder_Click();
    Task btnRefreshWatchFolder_Click();
    // Rebuilds the inbox watch for the autosave switch just changed, on the pool.
    void AutoSaveSwitched();
    Task btnSetExportFolder_Click();
    Task btnSetExportSubFolder_Click();
    void btnAdvExportSettings_Click();
    Task btn_txtboxCacheSize_set_Click();
    Task comboDefaultLocation_SelectionChanged(const Platform::Xaml::SelectionChangedEventArgs& e);
    Task SetNewLocation(std::shared_ptr<Location> location);
    // The uploads page, through the shell's upload handler on the window's root frame; the
    // flyout then closes over the page it opened.
    void btnUploads_Click();
    Task btnResetUploads_Click();
    Task btnClearUnsavedImgs_Click();
    Task btnClearTotalCache_Click();

    static constexpr const char* kLocationIdKey = "locationid";
    static constexpr const char* kNotSet = "Not set";

private:
    void SwitchChanged(const Switch& entry, bool on);
    Task NavToSelectPatient();
    Task ReportEscaped(std::string handler, std::exception_ptr error);

    std::vector<std::shared_ptr<Platform::Xaml::CheckBox>> mBoxes;  // as Switches()
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

} // namespace TalWinRT
