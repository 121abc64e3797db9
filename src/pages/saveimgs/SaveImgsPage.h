#pragma once

#include "model/Device.h"
#include "model/Img.h"
#include "model/Location.h"
#include "model/Modality.h"
#include "model/Patient.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/UiTaskSet.h"
#include "platform/storage/StorageFolder.h"
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/RangeControls.h"
#include "platform/xaml/Selector.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/TextBox.h"
#include "shell/NavigationHelper.h"
#include "storage/DataStoreCallResult.h"
#include "storage/DataStoreMethod.h"
#include "model/DataStoreMethodArgs.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Platform::Xaml {
class Flyout;
}

namespace TalWinRT {

// Gives the images waiting to be saved their patient, location, device, modality, capture
// date and eye, then saves them: each unsaved-image file is rewritten and the set handed to
// the image store. Runs on the UI thread; the store works on the pool.
class SaveImgsPage : public Platform::Xaml::Page, public std::enable_shared_from_this<SaveImgsPage> {
public:
    using ImgPtr = std::shared_ptr<Img>;
    using ImgCollection = Platform::Xaml::ObservableCollection<ImgPtr>;
    using LocationCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<Location>>;
    using DeviceCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<Device>>;
    using ModalityCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<Modality>>;
    using TextCollection = Platform::Xaml::ObservableCollection<std::string>;
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;
    using Guid = Platform::Runtime::Guid;
    using DateTimeOffset = Platform::Runtime::DateTimeOffset;

    SaveImgsPage();
    ~SaveImgsPage() override;

    NavigationHelper& GetNavigationHelper() { return *navigationHelper; }
    UiTask<> navigationHelper_LoadState(LoadStateEventArgs e);
    void navigationHelper_SaveState(SaveStateEventArgs& e);
    UiTask<>& PendingLoad() { return mPendingLoad; }
    bool HasWorkRunning() const;

    UiTask<> btnSaveImgs_Click();
    void btnCancel_Click() { ReturnToCurrentView(); }
    UiTask<bool> GetFormValues();
    UiTask<> UpsertImgs();
    // True when no image names a patient other than the one it is saved to, or the user
    // said to save them to that one anyway.
    UiTask<bool> ConfirmOtherPatients(std::vector<ImgPtr> images);
    // The patient the images are saved to: the page's, or the store's current one of that id.
    std::shared_ptr<Patient> PatientToSaveTo() const;
    // The form's device and modality, chosen by the user, go into every image whose device
    // was not chosen on its tile; the tiles are made again to show them.
    void ApplyFormDevice(bool deviceChanged);
    void ReturnToCurrentView();
    void comboDevice_SelectionChanged(const Platform::Xaml::SelectionChangedEventArgs& e);
    void comboModality_SelectionChanged(const Platform::Xaml::SelectionChangedEventArgs& e);
    void dateCapture_Loaded() { mOriginalDateTimeOffset = dateCapture->Date(); }
    void txtPatient_Navigate();
    void Current_SizeChanged(Platform::Xaml::Size size);
    void SizeGrid(double windowHeight, double windowWidth);
    void ToggleActionBarCompactMode(bool isCompact);
    void InitLiveTower(const std::string& brand);
    std::shared_ptr<Platform::Xaml::FrameworkElement> MakeTile(const ImgPtr& img);
    // Loads the thumbnail of every waiting image that has none shown; the tiles follow.
    UiTask<> LoadThumbnails();

    // The signed-in user's "name", or none.
    static std::optional<std::string> UserName();

    // ---- Fields (the Parts' names)
    std::shared_ptr<Platform::Xaml::ProgressRing> aLiveTowerProgressRing;
    std::shared_ptr<Platform::Xaml::TextBlock> aLiveTowerProgressText;
    std::shared_ptr<Platform::Xaml::Grid> aLiveTowerProgressTextGrid;
    Guid mPatientId;
    int64_t mCaptureDateMillis = 0;
    Guid mDeviceId, mModalityId, mLocationId;
    DateTimeOffset mOriginalDateTimeOffset;
    bool mOverrideDateTime = false;
    std::shared_ptr<ImgCollection> mDirtyImgs;
    std::shared_ptr<TextCollection> mEyes;
    std::shared_ptr<LocationCollection> mLocations;
    std::shared_ptr<DeviceCollection> mDevices;
    std::shared_ptr<ModalityCollection> mModalities;
    static inline std::optional<Platform::Storage::StorageFolder> sExportFolder;
    std::unique_ptr<NavigationHelper> navigationHelper;

    // Layout elements.
    std::shared_ptr<Platform::Xaml::GridView> gridDirtyImgs;
    std::shared_ptr<Platform::Xaml::TextBox> txtPatient, txtFocusTarget;
    std::shared_ptr<Platform::Xaml::ComboBox> comboLocation, comboDevice, comboModality;
    std::shared_ptr<Platform::Xaml::CheckBox> chkSetAsDefaultDevice;
    std::shared_ptr<Platform::Xaml::DatePicker> dateCapture;
    std::shared_ptr<Platform::Xaml::Button> btnSave, btnCancel, backButton, menuActionBarGlobalMoreLogout,
        menuActionBarGlobalMoreHelp, menuActionBarGlobalMoreSettings, menuActionBarGlobalMoreExport;
    std::shared_ptr<Platform::Xaml::TextBlock> txtExportStatus, txtActionBarUsername, txtActionBarPatientName,
        txtActionBarPatientEmrIdDob, pageTitle;
    std::shared_ptr<Platform::Xaml::ProgressRing> progressRing;
    std::shared_ptr<Platform::Xaml::Canvas> canvasLiveTower;
    std::shared_ptr<Platform::Xaml::Grid> pageRoot, MainViewPortGrid, StatusBarGrid, ActionBarGrid, InfoBarGrid;
    std::shared_ptr<Platform::Xaml::StackPanel> stackActionBarGlobalControls, moreMenuPanel;
    std::shared_ptr<Platform::Xaml::AppBarButton> btnActionBarGlobalPatient, btnActionBarGlobalMore;
    std::unique_ptr<Platform::Xaml::Flyout> moreMenu;

protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override;
    void OnNavigatedFrom(const Platform::Xaml::NavigationEventArgs& e) override;

private:
    void InitializeComponent();
    void ConnectHandlers();
    UiTask<DataStoreCallResult> CallStore(DataStoreMethod method, DataStoreMethodArgs args);
    // An information (a field to fill in), and the error of a save that failed for images.
    UiTask<> ShowOkDialog(std::string content, std::string title);
    UiTask<> ShowSaveFailed(std::string content, std::vector<ImgPtr> failed);
    void Start(UiTask<> task);
    Platform::Xaml::Size WindowSize() const;

    // The images whose device or modality the user chose on the tile: the form leaves them.
    std::set<Guid> mTileDeviceChosen, mTileModalityChosen;
    // Set while the page itself selects in the form, which is no choice of the user's.
    bool mSettingForm = false;
    bool mContentLoaded = false;
    bool mSizeSubscribed = false;
    bool mSaveRunning = false;
    bool mLeft = false;
    UiTask<> mPendingLoad;
    Platform::Runtime::UiTaskSet mRunning;
};

} // namespace TalWinRT
