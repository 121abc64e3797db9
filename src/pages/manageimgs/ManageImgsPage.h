#pragma once

#include "model/Device.h"
#include "model/Img.h"
#include "model/Modality.h"
#include "model/Patient.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/UiTaskSet.h"
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/CollectionViewSource.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/MultiSelectGridView.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/RangeControls.h"
#include "platform/xaml/Rectangle.h"
#include "platform/xaml/ScrollViewer.h"
#include "platform/xaml/Selector.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/TextBox.h"
#include "shell/NavigationHelper.h"
#include "storage/DataStoreCallResult.h"
#include "storage/DataStoreMethod.h"
#include "model/DataStoreMethodArgs.h"

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Xaml {
class Flyout;
class Image;
}

namespace TalWinRT {

// Gives a set of images a patient, a device and an eye and saves them under that patient:
// images moved from another patient (transfer mode) or the unsaved images on disk. Its
// members are split over the files of this folder by area; everything runs on the UI thread
// and waits for the data store on the pool.
class ManageImgsPage : public Platform::Xaml::Page, public std::enable_shared_from_this<ManageImgsPage> {
public:
    using ImgPtr = std::shared_ptr<Img>;
    using PatientPtr = std::shared_ptr<Patient>;
    using ImgCollection = Platform::Xaml::ObservableCollection<ImgPtr>;
    using PatientCollection = Platform::Xaml::ObservableCollection<PatientPtr>;
    using DeviceCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<Device>>;
    using ModalityCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<Modality>>;
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;
    using Guid = Platform::Runtime::Guid;

    enum class ViewModes { GridZoom = 0, SliceZoom = 1 };

    ManageImgsPage();
    ~ManageImgsPage() override;

    // ---- Loading and the page's life
    NavigationHelper& GetNavigationHelper() { return *navigationHelper; }
    UiTask<> navigationHelper_LoadState(LoadStateEventArgs e);
    void navigationHelper_SaveState(SaveStateEventArgs& e);
    void ApplyDefaultDevice();
    void ShowWhetherAnyUnsaved();
    void backButton_Click();
    // The load last started by a navigation (tests wait for it).
    UiTask<>& PendingLoad() { return mPendingLoad; }
    bool HasWorkRunning() const;

    // ---- Patient panel
    UiTask<> LoadPatientList();
    UiTask<> SearchForPatients();
    void LoadingPatients(bool showProgressRing);
    static void UpdateProgressRing(Platform::Xaml::ProgressRing* progressRing, bool isActive);
    UiTask<> btnSearch_Click();
    UiTask<> txtPatient_TextChanged();
    void listViewResults_SelectionChanged();
    void ShowPatientPick(const PatientPtr& patient);

    // ---- Tiles
    void comboDevice_Loaded(Platform::Xaml::ComboBox& box);
    void comboDevice_SelectionChanged(Platform::Xaml::ComboBox& box, const Platform::Xaml::SelectionChangedEventArgs& e);
    void setComboDeviceSelections();
    // The device the page proposes for an image without one (shown on its tile, written
    // only by the save or transfer); none for an image with a device.
    std::shared_ptr<Device> ProposedDevice(const Img& img) const;
    void sliderTemplateEye_Loaded(Platform::Xaml::Slider& slider);
    void sliderTemplateEye_ValueChanged(Platform::Xaml::Slider& slider, double newValue);
    void SliceGridView_SelectionChanged();
    // The first element below control, depth first, of type T whose name is ctrlName
    // (ignoring case).
    template <class T>
    static T* FindChildControl(Platform::Xaml::FrameworkElement* control, const std::string& ctrlName);
    static Platform::Xaml::FrameworkElement* FindNamedChild(Platform::Xaml::FrameworkElement* control,
                                                            const std::string& ctrlName,
                                                            bool (*isOfType)(const Platform::Xaml::FrameworkElement&));
    std::shared_ptr<Platform::Xaml::FrameworkElement> MakeTile(const ImgPtr& img);
    // Gives a tile the size of CellSizeRect, its picture the room the tile leaves.
    void SizeTile(Platform::Xaml::FrameworkElement& tile) const;
    static constexpr double kTileMargin = 4;
    static constexpr double kTileControlsHeight = 32;
    static constexpr double kTilePatientHeight = 20;

    // ---- The transfer
    UiTask<> TransferImgs();
    UiTask<> btnTransferImgs_Click();

    // ---- Grid sizing and zoom
    void InitImgGrids(double windowHeight, double windowWidth = 0);
    void InitDirtyImgsGrid(double windowHeight, double windowWidth);
    void AdjustZoomFactor(size_t imageCount, bool isGridZoom);
    void SetZoomAll(Platform::Xaml::MultiSelectGridView* gridView, float newZoomFactor, bool reset);
    void Zoom_Click();
    void GridZoom_Click() { ToggleViewMode(ViewModes::GridZoom); }
    void SliceZoom_Click() { ToggleViewMode(ViewModes::SliceZoom); }
    void ToggleViewMode(ViewModes viewMode);
    UiTask<> ToggleImageScale(Platform::Xaml::ScrollViewer* scv);
    // A double or right tap on a tile's image zooms the tile and selects it; one on the
    // tile's scroll viewer only zooms. Each ends the event's route.
    void DisplayedImg_DoubleTapped(Platform::Xaml::FrameworkElement& image, Platform::Xaml::DoubleTappedRoutedEventArgs& e);
    void DisplayedImg_RightTapped(Platform::Xaml::FrameworkElement& image, Platform::Xaml::RightTappedRoutedEventArgs& e);
    void DisplayedScv_DoubleTapped(Platform::Xaml::ScrollViewer& scv, Platform::Xaml::DoubleTappedRoutedEventArgs& e);
    void DisplayedScv_RightTapped(Platform::Xaml::ScrollViewer& scv, Platform::Xaml::RightTappedRoutedEventArgs& e);
    // Wired to the arrangement buttons and the tiles' scroll viewers; there is nothing to do.
    void GridZoom_Loaded() {}
    void SliceZoom_Loaded() {}
    void ScrollViewer_ViewChanging() {}
    void ScrollViewer_ViewChanged() {}
    void Current_SizeChanged(Platform::Xaml::Size size);
    void AdjustUILayout();
    void ToggleActionBarCompactMode(bool isCompact);
    void InitLiveTower(const std::string& logo);
    // The window's size, or the page's while it has none.
    Platform::Xaml::Size WindowSize() const;

    // The patients the list shows (a search's results, else the panel's list).
    void ShowPatients(const std::vector<PatientPtr>& rows);
    std::shared_ptr<PatientCollection> mShownPatients;

    // ---- Fields (the Parts' names)
    bool isTransferMode = false;
    std::shared_ptr<ImgCollection> mTransferImgs;
    std::shared_ptr<PatientCollection> mPatients;
    std::shared_ptr<DeviceCollection> mDevices;
    std::shared_ptr<ModalityCollection> mModalities;
    std::shared_ptr<Device> defaultDevice;
    int32_t imgDevicesLoaded = 0;
    bool searchingActive = false;
    ViewModes currentViewMode = ViewModes::GridZoom;
    float SetZoomFactor = 1.0f;
    bool isZoomed = false;
    std::shared_ptr<Platform::Xaml::ProgressRing> aLiveTowerProgressRing;
    std::shared_ptr<Platform::Xaml::TextBlock> aLiveTowerProgressText;
    std::shared_ptr<Platform::Xaml::Grid> aLiveTowerProgressTextGrid;
    std::unique_ptr<NavigationHelper> navigationHelper;
    // Declared with the layout's named elements; nothing on the page shows it.
    Platform::Xaml::CollectionViewSource<std::shared_ptr<Device>, Guid> DeviceList;

    // Layout elements.
    std::shared_ptr<Platform::Xaml::Grid> ActionBarGrid, MainViewPortGrid, StatusBarGrid, imgColumn, patientGrid,
        InfoBarGrid;
    std::shared_ptr<Platform::Xaml::Canvas> canvasLiveTower;
    std::shared_ptr<Platform::Xaml::StackPanel> stackStatusBarButtons, stackActionBarGlobalControls, moreMenuPanel;
    std::shared_ptr<Platform::Xaml::AppBarButton> ZoomButton, btnGridZoom, btnSliceZoom, btnActionBarGlobalPatient,
        btnActionBarGlobalMore;
    std::shared_ptr<Platform::Xaml::Slider> sliderTemplateEyeAll;
    std::shared_ptr<Platform::Xaml::TextBlock> ScreenInfo, ZoomInfo, unsavedStatusMsg, txtPatientStatus, txtImgStatus,
        txtListViewResultsHeader, txtActionBarUsername, txtActionBarPatientName, txtActionBarPatientEmrIdDob, pageTitle;
    std::shared_ptr<Platform::Xaml::Rectangle> CellSizeRect;
    std::shared_ptr<Platform::Xaml::MultiSelectGridView> SliceGridView;
    std::shared_ptr<Platform::Xaml::ProgressRing> progressRingImgs, progressRingPatients;
    std::shared_ptr<Platform::Xaml::Button> btnTransferImgs, btnSearch, backButton, menuActionBarGlobalMoreLogout,
        menuActionBarGlobalMoreHelp, menuActionBarGlobalMoreSettings, menuActionBarGlobalMoreExport;
    std::shared_ptr<Platform::Xaml::ListView> listViewResults;
    std::shared_ptr<Platform::Xaml::TextBox> txtPatient;
    std::unique_ptr<Platform::Xaml::Flyout> moreMenu;

protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override;
    void OnNavigatedFrom(const Platform::Xaml::NavigationEventArgs& e) override;

private:
    void InitializeComponent();
    void ConnectHandlers();
    ImgPtr TileImg(const Platform::Xaml::FrameworkElement& control) const;
    UiTask<> SearchAfterWait();
    UiTask<> SelectTileAfterTap(ImgPtr img);
    void ToggleTappedImage(Platform::Xaml::FrameworkElement& image);
    bool IsTileViewer(const Platform::Xaml::ScrollViewer* scv) const;
    UiTask<DataStoreCallResult> CallStore(DataStoreMethod method, DataStoreMethodArgs args);
    void Start(UiTask<> task);

    bool mContentLoaded = false;
    bool mSizeSubscribed = false;
    bool mTransferRunning = false;
    UiTask<> mPendingLoad;
    Platform::Runtime::UiTaskSet mRunning;
};

template <class T>
T* ManageImgsPage::FindChildControl(Platform::Xaml::FrameworkElement* control, const std::string& ctrlName) {
    return static_cast<T*>(FindNamedChild(control, ctrlName, [](const Platform::Xaml::FrameworkElement& e) {
        return typeid(e) == typeid(T);
    }));
}

} // namespace TalWinRT
