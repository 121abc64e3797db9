#pragma once

#include "model/Img.h"
#include "pages/gallery/OctReferenceLines.h"
#include "platform/runtime/AsyncLock.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/DispatcherTimer.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/UiTaskSet.h"
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/AppBarSeparator.h"
#include "platform/xaml/AppBarToggleButton.h"
#include "platform/xaml/EventSource.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/InputEvents.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/MenuFlyout.h"
#include "platform/xaml/MenuFlyoutItem.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/Polyline.h"
#include "platform/xaml/RangeControls.h"
#include "platform/xaml/Rectangle.h"
#include "platform/xaml/ScrollViewer.h"
#include "platform/xaml/SelectedItemList.h"
#include "platform/xaml/Selector.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/TextBox.h"
#include "shell/NavigationHelper.h"
#include "shell/printing/BasePage.h"

#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Storage {
class ApplicationDataContainer;
}
namespace Platform::Xaml {
class EdgeGesture;
class Frame;
class Window;
struct ContextMenuKeyEventArgs;
}

namespace TalWinRT {

class Patient;

// The per-patient workspace: the thumbnail strip of every image of the patient, the grid
// of open viewers with its view modes, zoom, pan and synchronisation, the action and
// status bars, the camera flyout, the FA timer and printing. One class; its members are
// split over the files of this folder by area. Everything runs on the UI thread.
class GalleryGridPage : public BasePage, public std::enable_shared_from_this<GalleryGridPage> {
public:
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;
    using Guid = Platform::Runtime::Guid;
    using ImgPtr = std::shared_ptr<Img>;
    using ImgCollection = Platform::Xaml::ObservableCollection<ImgPtr>;
    using Point = Platform::Xaml::Point;
    using FrameworkElement = Platform::Xaml::FrameworkElement;
    using ScrollViewer = Platform::Xaml::ScrollViewer;
    using ImageElement = Platform::Xaml::Image;
    using SelectionChangedEventArgs = Platform::Xaml::SelectionChangedEventArgs;

    enum class ViewModes : int32_t { GridZoom = 0, ImageZoom = 1 };

    // One group of the thumbnail strip: its header text (a date or a modality name) and its
    // images in the order of mImgs.
    struct ThumbnailGroup {
        std::string Key;
        std::vector<ImgPtr> Items;
    };
    using ThumbnailGroups = std::vector<ThumbnailGroup>;

    // What a pointer event on a viewer's image host tells its handler; the asynchronous
    // handlers share it with the event, which reads Handled when they first wait.
    struct PointerInput {
        uint32_t PointerId = 1;
        bool IsMouse = true;
        bool LeftButtonPressed = false;
        bool RightButtonPressed = false;
        bool LeftButtonUpdate = false;  // the event is the left button's press
        bool RightButtonUpdate = false; // the event is the right button's press
        Point Position;                 // in the sender's coordinates
        int32_t MouseWheelDelta = 0;
        bool Handled = false;
    };

    static constexpr int ThumbnailPairOpenImageCapacity = 8;
    static constexpr const char* ThumbnailPairSyncScope = "manual-all-open";
    static constexpr double MousePanStartThreshold = 6.0;
    static constexpr double MouseDragZoomStepPixels = 18.0;
    static constexpr double MouseDragZoomStepMultiplier = 1.08;
    static constexpr float MouseWheelZoomMultiplier = 1.2f;
    static constexpr int print_DPI96 = 96;
    static constexpr int MaxDirtyImgsOpenedAtLoad = 79;

    GalleryGridPage();
    ~GalleryGridPage() override;

    static void Register();

    // ---- Lifecycle and page state (GalleryGridPage.cpp)
    NavigationHelper& GetNavigationHelper() { return *navigationHelper; }
    UiTask<> navigationHelper_LoadState(LoadStateEventArgs e);
    void navigationHelper_SaveState(SaveStateEventArgs& e);
    void SetLocalAppSettings();
    void DisplayDirtyImgs();
    void ClearBitmaps();
    UiTask<bool> RestoreRequestedNavigationImgAsync(Guid requestedImgId);
    void CloseAll();
    void ReorderDisplayedImgs(const std::vector<ImgPtr>& orderedImgs);
    void ApplyProgrammaticGallerySelection(const ImgPtr& activeImg, const std::vector<ImgPtr>* visibleImgs);
    static std::vector<ImgPtr> CreateDistinctImgList(const std::vector<ImgPtr>* imgs);
    static std::string FormatDiagnosticNumber(double value);
    template <class T>
    static T* FindChildControl(FrameworkElement* root, const std::string& name);
    template <class T>
    static T* FindChildControlByTag(FrameworkElement* root, const std::string& tag);
    void OnImgsChanged(const Platform::Xaml::NotifyCollectionChangedEventArgs<ImgPtr>& e);
    void OnSelectedImgsChanged(const Platform::Xaml::NotifyCollectionChangedEventArgs<ImgPtr>& e);
    // The load last started by a navigation (tests wait for it); whether it or a handler
    // started without waiting still runs.
    UiTask<>& PendingLoad() { return mPendingLoad; }
    bool HasWorkRunning() const;
    // Starts task and keeps it until it ends (handlers of events that cannot wait).
    void Start(UiTask<> task);

    // ---- Thumbnail strip and its grouping (GalleryGridPageStrip.cpp)
    void OpenGridThumbnails();
    void CloseGridThumbnails();
    bool AreGridThumbnailsOpen() const;
    bool IsCompactThumbnailOverlayLayout() const;
    void ApplyThumbnailOverlayLayout();
    void UpdateStatusBarButtons(bool isVisible);
    void InitThumbnailsGrid(double windowHeight, double windowWidth);
    void InitEdgeGestures();
    void EdgeGesture_Starting();
    void EdgeGesture_Completed();
    void EdgeGesture_Canceled();
    void OnContextMenu();
    ThumbnailGroups GroupImgsByDate() const;
    ThumbnailGroups GroupImgsByType() const;
    static std::string DateGroupKey(const Img& img);
    // The strip's group of the images without a capture date.
    static constexpr const char* kNoDateGroupKey = "No date";
    void RefreshThumbnailsCVS(const ThumbnailGroups& source);
    void UpdateSelectedThumbnails();
    void AddAndScrollToThumbnail(const ImgPtr& img);
    void ApplyProgrammaticThumbnailSelection(const ImgPtr& sourceImg, const std::vector<ImgPtr>& orderedImgs);
    void btnGroupThumbnailsByDate_Click();
    void btnGroupThumbnailsByType_Click();
    void btnThumbnailGroupHeader_Click(Platform::Xaml::Button& sender);
    void btnStatusBarOpenThumbnails_Click();
    void btnFilterBarCloseThumbnails_Click();
    void btnFilterBarUnselectAll_Click();
    void MainViewPortGrid_ManipulationStarting();
    void GalleryThumbnailGridView_ItemClick();
    // The strip's and the grid's selected items (both let several items be selected).
    Platform::Xaml::SelectedItemList& ThumbnailSelectedItems() { return *mThumbnailSelectedItems; }
    Platform::Xaml::SelectedItemList& GallerySelectedItems() { return *mGallerySelectedItems; }
    // The strip's current groups (its source).
    const ThumbnailGroups& ThumbnailsSource() const { return mThumbnailsSource; }

    // ---- Window layout, cell size and live tower (GalleryGridPageLayout.cpp)
    void Window_SizeChanged(Platform::Xaml::Size size);
    void InitImgGrid();
    // A viewer and its picture's host take the cell's size: the host is what the viewer
    // zooms, so at zoom 1 the picture is fitted whole into the viewer.
    static void SizeViewer(ScrollViewer& scv, const Platform::Xaml::Size& cell);
    // The cell (height, width) for a grid of gridHeight x gridWidth and the images-per-page
    // index; the grid is landscape when wider than tall.
    static Platform::Xaml::Size ComputeCellSize(double gridHeight, double gridWidth, int imgsPerPage);
    // The grip above each viewer by which its pane is dragged.
    static constexpr double kPaneHandleHeight = 6;
    // The strip's height when open over a window of that height: it covers the lower part
    // of the viewer region only, so that the viewers above it stay in reach.
    // Where the open strip begins, from the top of the viewer region.
    double ThumbnailStripTop(double windowHeight) const;
    double ThumbnailStripHeight(double windowHeight) const;
    // The action, info and status bars: what the window gives the viewer region less.
    double BarsHeight() const;
    void InitLiveTower(const std::string& logo);
    void ToggleActionBarCompactMode(bool isCompact);

    // ---- Viewer grid, view modes and selection (GalleryGridPageGrid.cpp)
    void ToggleViewMode(ViewModes viewMode);
    void ToggleImgViewMode(const ImgPtr& img, ViewModes viewMode);
    static ViewModes GetDefaultViewMode();
    void FitWidth(ImageElement* image, bool isFitWidth);
    static bool IsFitWidth(const ImageElement* image);
    UiTask<> ReduceGalleryGridViewZoomFactor(Point tapPoint);
    void EndMousePan(bool releasePointerCaptures);
    void ScrollToImg(int newIndex);
    ScrollViewer* FindGalleryScrollViewer();
    ScrollViewer* GetViewerScrollViewer(const ImgPtr& img);
    ImageElement* GetGalleryImageElement(const ImgPtr& img);
    static ImageElement* GetScrollViewerImage(ScrollViewer* scv);
    static ImgPtr GetScrollViewerImg(ScrollViewer* scv);
    static ScrollViewer* GetImageScrollViewer(FrameworkElement* element);
    static ScrollViewer* GetAncestorScrollViewer(FrameworkElement* element);
    static bool TryGetRenderedImageBounds(const ImgPtr& targetImg, ImageElement* targetImage, double& offsetX,
                                          double& offsetY, double& renderedWidth, double& renderedHeight,
                                          double& hostWidth, double& hostHeight);
    void SetActiveImage(ImageElement* image, bool focusImage);
    UiTask<> AddAndScrollToImgAsync(ImgPtr selectedImg);
    // Loads the full-size bitmap of an image the page shows (HdLoadOnCopy); raises what the load raises.
    UiTask<> LoadOpenedHdAsync(ImgPtr img);
    UiTask<> GalleryThumbnailGridView_SelectionChanged(SelectionChangedEventArgs e);
    void DeselectImage(const ImgPtr& selectedImg);
    int GetSelectedImgIndex(const ImgPtr& img) const;
    void GalleryGridView_SelectionChanged(const SelectionChangedEventArgs& e);
    void GalleryImg_Loaded(FrameworkElement& sender);
    void GalleryGridView_SizeChanged();
    void GalleryGridView_Loaded();
    void menuStatusBarViewsGridZoom_Click();
    void menuStatusBarViewsGridZoom_Loaded();
    void menuStatusBarViewsImageZoom_Click();
    void menuStatusBarViewsImageZoom_Loaded();
    // The viewer cell made for one open image (the grid's item template).
    std::shared_ptr<FrameworkElement> MakeViewerCell(const ImgPtr& img);
    // The strip's item for one group (header button and the group's thumbnails).
    std::shared_ptr<FrameworkElement> MakeThumbnailGroup(const std::shared_ptr<ThumbnailGroup>& group);

    // ---- Pointer zoom, pan and double tap (GalleryGridPagePointer.cpp)
    bool TryResolveGalleryInteractionContext(FrameworkElement* sender, FrameworkElement*& interactionElement,
                                             ScrollViewer*& scv, ImageElement*& image, ImgPtr& img);
    bool CanStartMousePan(ScrollViewer* scv, const PointerInput& point) const;
    bool CanStartMouseZoom(ScrollViewer* scv, const PointerInput& point) const;
    void BeginMousePan(FrameworkElement* interactionElement, ScrollViewer* scv, const PointerInput& point,
                       bool usesRightButton, bool isZoom);
    static bool HasActivePaneZoomState(ScrollViewer* scv);
    void ZoomImageAtPoint(ScrollViewer* scv, Point anchorPoint, int32_t wheelDelta);
    void SetScrollViewerZoomAtPoint(ScrollViewer* scv, Point anchorPoint, float targetZoomFactor);
    UiTask<> ToggleImageScale(ScrollViewer* scv, bool IsFitWidthOverride);
    static Point TransformPointBetweenElements(FrameworkElement* fromElement, FrameworkElement* toElement, Point point);
    static bool IsPointWithinElementBounds(FrameworkElement* element, Point point);
    static bool IsModifierDown(Platform::Xaml::VirtualKey modifierKey);
    void InitGalleryScrollViewer();
    UiTask<> GalleryImg_PointerPressed(FrameworkElement& sender, std::shared_ptr<PointerInput> e);
    void GalleryImg_PointerMoved(FrameworkElement& sender, PointerInput& e);
    UiTask<> GalleryImg_PointerReleased(FrameworkElement& sender, std::shared_ptr<PointerInput> e);
    void GalleryImg_PointerCaptureLost(FrameworkElement& sender);
    UiTask<> GalleryImg_PointerWheelChanged(FrameworkElement& sender, std::shared_ptr<PointerInput> e);
    UiTask<> GalleryImg_DoubleTapped(FrameworkElement& sender, Point position);
    bool ShouldSuppressRightTap() const;

    // ---- Viewer synchronisation and eye rules (GalleryGridPageSync.cpp)
    void EnableViewerSync(bool preferAllVisibleImgs);
    void PrepareViewerSyncTargets(bool preferAllVisibleImgs);
    std::vector<ImgPtr> GetViewerSyncSelection(bool preferAllVisibleImgs);
    void SyncImgWithExisting(const ImgPtr& img);
    void SyncSelectedScrollViewers(ScrollViewer* sourceScv);
    static double TranslateViewerSyncOffset(double sourceOffset, double sourceScrollableLength,
                                            double targetScrollableLength, bool mirrorOffset);
    static bool ShouldMirrorViewerSyncHorizontally(const Img* sourceImg, const Img* candidateImg);
    static std::string NormalizeViewerEye(const std::optional<std::string>& eye);
    static int32_t GetViewerEyePriority(const std::string& normalizedEye);
    static std::string GetRepresentativeViewerEye(const std::vector<ImgPtr>* imgs);
    static std::string GetRepresentativeViewerEye(const Img* img);
    static bool AreViewerEyesPairCompatible(const Img* sourceImg, const Img* candidateImg);
    static bool HasMatchingViewerEye(const Img* leftImg, const Img* rightImg);
    static bool ShouldPreferLeftViewerPlacement(const Img* leftCandidate, const Img* rightCandidate);
    static bool AreViewerSyncCompatible(const Img* sourceImg, const Img* candidateImg);
    void DisableViewerSync(bool restoreActiveSelection);
    UiTask<> QueueSettledViewerSyncAsync(ScrollViewer* sourceScv);
    UiTask<> QueueSettledOctReferenceLineOverlayAsync(std::string reason);
    void ScrollViewer_ViewChanging(ScrollViewer& sender, bool isInertial);
    void StatusBarSyncAllMenuChoice_Click();
    void StatusBarSyncAllMenuChoice_Loaded();
    void ImageActionsSyncMenuChoice_Click();
    void ImageActionsSyncMenuChoice_Loaded();
    // Turns a viewer's scroll inertia on or off, and whether it takes the tab key's focus.
    static void SetScrollInertia(ScrollViewer* scv, bool enabled);
    static bool IsScrollInertiaEnabled(const ScrollViewer* scv);
    static void SetTabStop(ScrollViewer* scv, bool isTabStop);
    static bool IsTabStop(const ScrollViewer* scv);

    // ---- Layout slider and action bar (GalleryGridPageActionBar.cpp)
    void StatusBarItemsPerPageSlider_Loaded();
    void StatusBarItemsPerPageSlider_ValueChanged(double newValue);
    static std::string LayoutLabel(int index);
    // Makes index (0 to 4: 1, 2, 4, 8, 16 viewers) the page's layout: the cells, the slider,
    // the layout button's label and the print's first layout all follow the one value, and
    // the grid is laid out again even when the value is the one it had.
    void ApplyLayout(int index);
    // The automatic layout for that many open viewers.
    static int AutomaticLayout(size_t openViewers);
    void backButton_Click();
    UiTask<> btnActionBarGlobalPatient_Click();
    void btnActionBarGlobalUnsaved_Click();
    UiTask<> menuActionBarGlobalAddSnapPhoto_Click();
    UiTask<> menuActionBarGlobalAddImport_Click();
    void PatientBar_Tapped(FrameworkElement& sender);
    UiTask<> patientBarDelete_Click();
    void menuActionBarGlobalMoreLogout_Click();
    void menuActionBarGlobalMoreHelp_Click();
    void menuActionBarGlobalMoreSettings_Click();
    void menuActionBarGlobalMoreExport_Click();
    void btnActionBarMontage_Click();
    void menuActionBarImgSave_Click();
    void menuActionBarImgSaveSelected_Click();
    void menuActionBarImgSaveAll_Click();
    void menuActionBarGlobalViewsSideBySide_Click();
    void menuActionBarGlobalViewsGallery_Click();
    void patientBarMerge_Click();
    void patientBarEdit_Click();
    void ZoomThrough();

    // ---- OCT frames, reference lines and pairs (GalleryGridPageOct.cpp)
    UiTask<> UpdateOctReferenceLineOverlayAsync(std::string reason);
    UiTask<bool> EnsureOctFrameDataAsync(ImgPtr img);
    UiTask<> WarmOctFramesAsync(ImgPtr img);
    UiTask<> RefreshOctThumbnailAsync(ImgPtr img);
    UiTask<bool> CanUseOctFrameWheelNavigationAsync(ImgPtr img);
    UiTask<bool> TryStepFrameAsync(ImgPtr img, int frameDelta, ImageElement* image);
    UiTask<> TryNavigateOctFromReferenceImageAsync(ImageElement* image, Point point);
    UiTask<> UpdateThumbnailPairButtonVisibilityAsync(Platform::Xaml::Button* button);
    void btnThumbnailOpenPair_Loaded(Platform::Xaml::Button& sender);
    void btnThumbnailOpenPair_DataContextChanged(Platform::Xaml::Button& sender);
    // Marks the press handled: pressing the pair button neither selects nor drags the thumbnail.
    void btnThumbnailOpenPair_PointerPressed(Platform::Xaml::Button& sender, Platform::Xaml::PointerEventArgs& e);
    UiTask<> btnThumbnailOpenPair_Click(Platform::Xaml::Button& sender);
    void OctFrameSlider_ValueChanged(Platform::Xaml::Slider& sender, double newValue);
    UiTask<> GalleryImgScv_KeyDown(ScrollViewer& sender, Platform::Xaml::KeyRoutedEventArgs& e);
    UiTask<> btnNextFrame_Click(Platform::Xaml::Button& sender);
    UiTask<> btnPreviousFrame_Click(Platform::Xaml::Button& sender);

    // ---- Actions, deleting, drag and drop, printing, camera, FA timer (GalleryGridPageActions.cpp)
    UiTask<> NavigateAwayWithUnsaved();
    UiTask<> DeletePatientFlowAsync();
    // True while patientId is the store's open patient.
    static bool IsCurrentPatient(const Guid& patientId);
    void ImageActionsCompareWithMenuChoice_Click();
    UiTask<> ImageActionsSave_Click();
    UiTask<> ImageActionsExport_Click();
    void ImageActionsClose_Click();
    UiTask<> ImageActionsPrintMenuChoice_Click();
    UiTask<> ImageActionsPrintAllMenuChoice_Click();
    void ImageActionsDockMenuChoice_Click();
    void ImageActionsDockMenuChoice_Loaded();
    void ImageActionsTransfer_Click();
    void ImageActionsDelete_Click();
    UiTask<> btnImageDeleteConfirmed_Click(Platform::Xaml::Button& sender);
    // Waits (bounded) for a running save of the image to end; false, told to the user, when
    // it has not.
    UiTask<bool> AwaitSaveEnd(ImgPtr img);
    // The image has a record in the cloud: it is clean, or a save that ran stored it.
    UiTask<bool> IsInCloud(ImgPtr img, bool wasSaving);
    static constexpr std::chrono::seconds kDeleteWaitForSave{60};
    // "Delete this image?" closes once the image it asks about is no longer on the page.
    void CloseDeleteConfirmationIfItsImageLeft();
    void ImageActionsSplitPages_Click();
    UiTask<> menuStatusBarSaveAll_Click();
    void menuStatusBarCloseAll_Click();
    void StatusBarSelectAllMenuChoice_Click();
    void menuStatusBarPrintAll_Click();
    void GalleryImgScv_RightTapped(FrameworkElement& sender, Platform::Xaml::RightTappedRoutedEventArgs& e);
    void GalleryImg_RightTapped(FrameworkElement& sender, Platform::Xaml::RightTappedRoutedEventArgs& e);
    void GalleryImg_DragLeave(FrameworkElement& sender);
    void GalleryPaneDragHandle_PointerPressed(FrameworkElement& sender);
    UiTask<> btnStartFATimer_Click();
    void btnStopFATimer_Click();
    UiTask<> btnLargeStartFA_Click();
    void FATimerLap();
    void InitShotOverlay();
    UiTask<> flyoutCameraSettings_Opened();
    void flyoutCameraSettings_Closed();
    void chkPresetEye_Checked();
    void chkPresetEye_Unchecked();
    UiTask<> btnSnapPhoto_Click();
    void btnAdvCameraSettings_Click();
    UiTask<> txtPixelsToCropY_TextChanged();
    void txtPixelsToCropY_Loaded();
    UiTask<> txtPixelsToCropX_TextChanged();
    void txtPixelsToCropX_Loaded();
    void toggleShowPhotosFullScreen_Toggled();
    void toggleShowPhotosFullScreen_Loaded();
    void toggleRotatePhotos_Toggled();
    void toggleRotatePhotos_Loaded();
    UiTask<> comboTv_SelectionChanged(const SelectionChangedEventArgs& e);
    UiTask<> comboPictureStyle_SelectionChanged(const SelectionChangedEventArgs& e);
    UiTask<> comboISO_SelectionChanged(const SelectionChangedEventArgs& e);
    void sliderISO_Loaded();
    void sliderISO_ValueChanged();
    void radioShootingModesColor_Checked();
    void radioShootingModesRedFree_Checked();
    void radioShootingModesFA_Checked();
    void comboCameras_Loaded();
    UiTask<> btnConnect_Click();
    void btnTogglePresetOD_Checked();
    void btnTogglePresetOS_Checked();
    void btnTogglePreset_Loaded(Platform::Xaml::AppBarToggleButton& sender);
    void btnTogglePreset_Unchecked(Platform::Xaml::AppBarToggleButton& sender);
    void ClearPageCollection();

    // ---- Fields (page state)
    std::shared_ptr<ImgCollection> mImgs;
    // The patient whose images mImgs holds, once their load succeeded; empty while the
    // list is unknown.
    Guid mImgsPatientId;
    std::shared_ptr<ImgCollection> mSelectedImgs = std::make_shared<ImgCollection>();
    std::vector<ImgPtr> dirtyImgs;
    ImgPtr mSelectedImg;
    // The image "Delete this image?" asks about, taken when it opens: an image that arrives
    // while it is open becomes the selected one, and the answer is not about that image.
    std::optional<Guid> mDeleteAskedImgId;
    ImageElement* mSelectedImageElement = nullptr;
    ViewModes mViewMode = ViewModes::GridZoom;
    bool mIsSyncEnabled = false;
    bool mIsSynchronizingFrameSelection = false;
    bool mIsImgDocked = false;
    bool mIsLandscape = false;
    bool presetEye = false;
    bool mFromGalleryGridViewDrop = false;
    bool mIsProgrammaticThumbnailSelectionChange = false;
    std::map<Guid, bool> mThumbnailPairAvailabilityCache;
    std::map<Guid, UiTask<bool>> mThumbnailPairAvailabilityTasks;
    bool mIsThumbnailPairSessionActive = false;
    ScrollViewer* mGalleryScrollViewer = nullptr;
    // The grid surface's zoom the cells were last sized for.
    float mGridZoomApplied = 1.0f;
    std::vector<ScrollViewer*> mSyncedScrollViewers;
    bool mOctReferenceOverlayUpdatePending = false;
    std::string mPendingOctReferenceOverlayReason = "unspecified";
    std::string mLastOctReferenceOverlayDiagnosticSignature;
    std::atomic<int32_t> mSettledOctReferenceOverlayRequestId{0};
    std::atomic<int32_t> mSettledViewerSyncRequestId{0};
    std::shared_ptr<Platform::Runtime::DispatcherTimer> mFATimer;
    bool mIsMousePanPending = false;
    bool mIsMousePanning = false;
    bool mMousePanUsesRightButton = false;
    bool mMousePanIsZoom = false;
    uint32_t mMousePanPointerId = 0;
    Point mLastMousePanPoint;
    Point mMouseZoomAnchorPoint;
    ScrollViewer* mMousePanScrollViewer = nullptr;
    FrameworkElement* mMousePanInteractionElement = nullptr;
    Platform::Runtime::DateTimeOffset mSuppressRightTapUntil = Platform::Runtime::DateTimeOffset::MinValue();
    std::optional<std::string> mSendingPage;
    std::unique_ptr<NavigationHelper> navigationHelper;
    Platform::Storage::ApplicationDataContainer* mAppSettings = nullptr;
    Platform::Xaml::EdgeGesture* edgeGesture = nullptr;
    std::shared_ptr<Platform::Xaml::ProgressRing> aLiveTowerProgressRing;
    std::shared_ptr<Platform::Xaml::TextBlock> aLiveTowerProgressText;
    std::shared_ptr<Platform::Xaml::Grid> aLiveTowerProgressTextGrid;
    std::shared_ptr<Platform::Xaml::Grid> aShotOverlayContainerGrid;
    std::shared_ptr<ImageElement> aShotOverlayImage;
    std::function<void()> aShotOverlayImage_Tapped;
    // Printing.
    PhotoSize print_PhotoSize = PhotoSize::psFullPage;
    Scaling print_PhotoScale = Scaling::sShrinkToFit;
    int print_NumberOfPhotos = 0;
    int print_NumberOfPages = 0;
    uint8_t print_ImgsPerPage = 0;
    bool print_IsLandscape = false;
    std::string print_Practice;
    std::string print_Provider;
    std::map<int, std::shared_ptr<FrameworkElement>> pageCollection;
    std::optional<PageDescription> currentPageDescription;
    std::atomic<int64_t> requestCount{0};

    // ---- Layout elements
    // Resources.
    std::shared_ptr<Platform::Xaml::MenuFlyout> ImageActionsFlyout, PatientMenuFlyout;
    std::shared_ptr<Platform::Xaml::Flyout> ImageDeleteConfirmationFlyout, NoSelectionFlyout, NoSelectedImagesFlyout,
        NoUnsavedImagesFlyout, ImageExportCompleteFlyout;
    std::shared_ptr<Platform::Xaml::MenuFlyoutItem> ImageActionsCompareWithMenuChoice, ImageActionsSaveMenuChoice,
        ImageActionsExportMenuChoice, ImageActionsCloseMenuChoice, ImageActionsPrintMenuChoice,
        ImageActionsPrintAllMenuChoice, ImageActionsTransferMenuChoice, ImageActionsDeleteMenuChoice, PatientBarDelete;
    std::shared_ptr<Platform::Xaml::ToggleMenuFlyoutItem> ImageActionsDockMenuChoice, ImageActionsSyncMenuChoice;
    std::shared_ptr<Platform::Xaml::Button> btnImageDeleteConfirmed;
    // Root and regions.
    std::shared_ptr<Platform::Xaml::Grid> gridParent, ActionBarGrid, MainViewPortGrid, GalleryThumbnailGrid, StatusBarGrid,
        ShotOverlayPlaceholderGrid;
    std::shared_ptr<Platform::Xaml::Canvas> printingRoot, canvasStatusBarDropZone, canvasLiveTower;
    std::shared_ptr<Platform::Xaml::Border> InfoBarBorder;
    // Status bar.
    std::shared_ptr<Platform::Xaml::StackPanel> stackStatusBarFATimer, stackStatusBarButtons;
    std::shared_ptr<Platform::Xaml::Grid> StatusBarImgsPerPagePanel;
    std::shared_ptr<Platform::Xaml::AppBarButton> StatusBarLayoutButton, btnStatusBarMotion, StatusBarActionsButton,
        StatusBarOpenThumbnailsButton, btnStartFATimer, btnStopFATimer;
    std::shared_ptr<Platform::Xaml::AppBarSeparator> StatusBarOpenThumbnailsSeparator, StatusBarFATimerSeparator;
    std::shared_ptr<Platform::Xaml::MenuFlyoutItem> StatusBarSaveAllMenuChoice, StatusBarCloseAllMenuChoice,
        StatusBarSelectAllMenuChoice, StatusBarPrintAllMenuChoice;
    std::shared_ptr<Platform::Xaml::ToggleMenuFlyoutItem> StatusBarSyncAllMenuChoice, menuStatusBarViewsGridZoom,
        menuStatusBarViewsImageZoom;
    std::shared_ptr<Platform::Xaml::Flyout> StatusBarLayoutFlyout;
    std::shared_ptr<Platform::Xaml::Slider> StatusBarItemsPerPageSlider;
    std::shared_ptr<Platform::Xaml::TextBlock> txtFAMinutesInterval, txtFASecondsInterval, txtFAMinutesTotal,
        txtFASecondsTotal;
    // Thumbnail strip.
    std::shared_ptr<Platform::Xaml::AppBarButton> GroupThumbnailsByTypeButton, GroupThumbnailsByDateButton,
        FilterBarUnselectAllButton, FilterBarCloseThumbnailsButton;
    std::shared_ptr<Platform::Xaml::GridView> GalleryThumbnailGridView;
    // Viewer.
    std::shared_ptr<Platform::Xaml::AppBarButton> btnLargeStartFA;
    std::shared_ptr<Platform::Xaml::Rectangle> CellSizeRect;
    std::shared_ptr<Platform::Xaml::GridView> GalleryGridView;
    // Action bar.
    std::shared_ptr<Platform::Xaml::ProgressRing> progressRingMain;
    std::shared_ptr<Platform::Xaml::TextBlock> savedStatusMsg, unsavedStatusMsg, txtActionBarUsername,
        txtActionBarPatientName, txtActionBarPatientEmrIdDob, pageTitle;
    std::shared_ptr<Platform::Xaml::Grid> InfoBarGrid, PresetEyeGrid;
    std::shared_ptr<Platform::Xaml::StackPanel> PatientBar, stackActionBarGlobalControls;
    std::shared_ptr<Platform::Xaml::AppBarButton> btnActionBarCameraSettings, btnActionBarMontage, btnActionBarImgSave,
        btnActionBarGlobalAdd, btnActionBarGlobalUnsaved, btnActionBarGlobalPatient, btnActionBarGlobalMore;
    std::shared_ptr<Platform::Xaml::MenuFlyoutItem> menuActionBarGlobalMoreLogout, menuActionBarGlobalMoreHelp,
        menuActionBarGlobalMoreSettings, menuActionBarGlobalMoreExport, menuActionBarGlobalAddSnapPhoto,
        menuActionBarGlobalAddImport, menuActionBarGlobalMoreScanImage, menuActionBarImgSave,
        menuActionBarImgSaveSelected, menuActionBarImgSaveAll;
    // Camera flyout.
    std::shared_ptr<Platform::Xaml::Flyout> flyoutCameraSettings;
    std::shared_ptr<Platform::Xaml::Grid> gridCameraControls, gridAdvCameraSettings;
    std::shared_ptr<Platform::Xaml::CheckBox> chkPresetEye;
    std::shared_ptr<Platform::Xaml::Button> btnSnapPhoto, btnAdvCameraSettings, btnApplyPreset, btnConnect;
    std::shared_ptr<Platform::Xaml::TextBlock> txtStatus, txtTv, txtPictureStyle, txtISO;
    std::shared_ptr<Platform::Xaml::TextBox> txtPixelsToCropY, txtPixelsToCropX;
    std::shared_ptr<Platform::Xaml::ToggleSwitch> toggleShowPhotosFullScreen, toggleRotatePhotos;
    std::shared_ptr<Platform::Xaml::ComboBox> comboTv, comboPictureStyle, comboISO, comboCameras;
    std::shared_ptr<Platform::Xaml::Slider> sliderISO;
    std::shared_ptr<Platform::Xaml::RadioButton> radioShootingModesColor, radioShootingModesRedFree, radioShootingModesFA;
    // Preset eye and header.
    std::shared_ptr<Platform::Xaml::StackPanel> PresetEye;
    std::shared_ptr<Platform::Xaml::AppBarToggleButton> btnTogglePresetOD, btnTogglePresetOS;
    std::shared_ptr<Platform::Xaml::Button> backButton;

    // ---- Members added by the OCT and pairs work (keep below this line)
    // OCT frames and stepping (GalleryGridPageOct.cpp)
    UiTask<bool> TryDisplayFrameAsync(ImgPtr img, int32_t targetIndex, ImageElement* image, bool activateImage,
                                      bool synchronizeSelection);
    UiTask<> SyncSelectedFrameIndexAsync(ImgPtr sourceImg, int32_t targetIndex);
    std::vector<ImgPtr> EnumerateSynchronizedFrameImgs(const ImgPtr& sourceImg) const;
    UiTask<bool> HandleFrameKeyDownAsync(ImgPtr img, ImageElement* image, Platform::Xaml::VirtualKey key);
    // Loads img's thumbnail or full-size bitmap (its current frame when it has frames) off the
    // UI thread and puts the result on img. Tests replace it to script a failing load.
    std::function<UiTask<>(ImgPtr img, bool thumbnail)> mLoadOctBitmapAsync;
    // The newest frame step of each image (TryDisplayFrameAsync); UI thread.
    std::map<Guid, uint64_t> mFrameStepGenerations;
    // The frame the newest step under way is bringing, per image.
    std::map<Guid, int32_t> mFrameStepTargets;
    std::function<UiTask<>(ImgPtr img)> mPrefetchOctFrameSetAsync;
    UiTask<> LoadOctBitmapAsync(ImgPtr img, bool thumbnail);
    // The frame after the one a step brings, in the direction of the step, loaded while that
    // step's own frame loads, so that stepping on finds it ready; UI thread.
    struct OctFrameLookahead {
        Guid ImgId;
        int32_t FrameIndex = -1;
        std::shared_ptr<const std::vector<std::string>> Urls;
        ImgPtr Frame;
        UiTask<bool> Load;
    };
    std::optional<OctFrameLookahead> mOctFrameLookahead;
    static ImgPtr MakeOctFrameRecord(const Img& img, int32_t frameIndex);
    UiTask<bool> LoadOctFrameAheadAsync(ImgPtr frame);
    // A viewer's frame controls: slider, step buttons and the label, in a bar over the
    // viewer's foot that only an image with frames shows.
    struct OctFrameControls {
        Platform::Xaml::Grid* Bar = nullptr;
        Platform::Xaml::Slider* Slider = nullptr;
        Platform::Xaml::Button* Previous = nullptr;
        Platform::Xaml::Button* Next = nullptr;
        Platform::Xaml::TextBlock* Label = nullptr;
    };
    // The reference line over a viewer's image and its frame controls' state; the viewer
    // template calls it with the image's parent (GalleryGridPageOctViewer.cpp).
    void AttachOctViewerControls(Platform::Xaml::Grid& imageHost, OctFrameControls controls, const ImgPtr& img);
    // DICOM identity (GalleryGridPageOct.cpp)
    UiTask<> EnsureDicomIdentityAsync(ImgPtr img);
    // Navigation from a reference image (GalleryGridPageOct.cpp)
    std::vector<ImgPtr> EnumerateDisplayedOctNavigationCandidates(const ImgPtr& referenceImg) const;
    static Point TransformPointToOverlayHost(ImageElement* referenceImage, Point imageSpacePoint);
    static bool IsPreferredOctNavigationMatch(double candidateDistance, const Img* candidateOctImg,
                                              const OctFrameMetadata* candidateFrame, double bestDistance,
                                              const Img* bestOctImg, int32_t bestFrameIndex, const Img* activeOctImg,
                                              const Img* referenceImg);
    void TraceOctReferenceNavigationDiagnosticAsync(const std::string& outcome, const ImgPtr& referenceImg,
                                                    const ImgPtr& activeOctImg, const ImgPtr& chosenOctImg,
                                                    int32_t chosenFrameIndex, double chosenDistance,
                                                    int32_t matchingOctCount, int32_t matchingFrameCount);
    // Reference-line overlay (GalleryGridPageOctOverlay.cpp)
    using ReferenceLineProjection = OctReferenceLines::ReferenceLineProjection;
    UiTask<> UpdateOctReferenceLineOverlayCoreAsync(std::string reason);
    void ClearReferenceLines(const std::vector<ImgPtr>& imgsToKeep = {});
    bool TryProjectReferenceLine(const ImgPtr& referenceImg, ImageElement* referenceImage, const ImgPtr& octImg,
                                 const std::optional<std::string>& referencedSopInstanceUid,
                                 const std::vector<float>* referenceCoordinates, ReferenceLineProjection& projection);
    ImgPtr GetActiveOctOverlaySource() const;
    std::vector<ImgPtr> EnumerateOctOverlaySources() const;
    std::vector<ImgPtr> EnumerateOctReferenceCandidates(const ImgPtr& octImg) const;
    void TraceOctReferenceOverlayDiagnosticAsync(const std::string& reason, const std::string& outcome,
                                                 const ImgPtr& octImg, const OctFrameMetadata* frame,
                                                 const ImgPtr& targetImg, ImageElement* targetImage,
                                                 const ReferenceLineProjection* projection);
    Platform::Runtime::AsyncLock mOctReferenceOverlayUpdateLock;
    // Thumbnail pairs and metadata-linked families (GalleryGridPagePairs.cpp). A result is
    // Complete when every identity and frame-data load it relied on finished; only such a
    // result may be cached.
    struct ThumbnailPairResult {
        ImgPtr PairedImg;
        int32_t LinkCount = 0;
        bool SourceHasOctFrames = false;
        bool Complete = true;
    };
    struct ThumbnailPairMatch {
        ImgPtr BestImg;
        int32_t LinkCount = 0;
        bool Complete = true;
    };
    UiTask<ThumbnailPairResult> ResolveThumbnailPairAsync(ImgPtr sourceImg);
    UiTask<bool> ResolveThumbnailPairAvailabilityAsync(ImgPtr img);
    UiTask<bool> HasResolvableThumbnailPairAsync(ImgPtr img);
    static bool IsThumbnailPairButtonEligible(const Img* img);
    bool IsThumbnailPairButtonVisible(const Img* img) const;
    UiTask<ThumbnailPairMatch> FindBestReferencedThumbnailPairAsync(ImgPtr octImg);
    UiTask<ThumbnailPairMatch> FindBestReferencingOctThumbnailPairAsync(ImgPtr referenceImg);
    std::vector<ImgPtr> EnumerateThumbnailPairCandidates(const ImgPtr& sourceImg) const;
    bool IsPreferredThumbnailPairCandidate(int32_t linkCount, const ImgPtr& candidate, int32_t bestLinkCount,
                                           const ImgPtr& bestImg, const ImgPtr& sourceImg) const;
    UiTask<> OpenThumbnailPairAsync(ImgPtr sourceImg, ImgPtr pairedImg);
    static std::vector<ImgPtr> OrderThumbnailPairForDisplay(const ImgPtr& sourceImg, const ImgPtr& pairedImg);
    std::vector<ImgPtr> BuildThumbnailPairDisplayOrder(const std::vector<ImgPtr>& orderedPair,
                                                       int32_t& addedImgCount) const;
    static int32_t DetermineThumbnailPairInsertIndex(const std::vector<ImgPtr>* targetImgs,
                                                     const std::vector<ImgPtr>* orderedPair, const ImgPtr& imgToAdd);
    void ApplyThumbnailPairLayoutForCount(int32_t displayedImgCount);
    void TraceThumbnailPairOpenStateAsync(const std::string& outcome, const ImgPtr& sourceImg, const ImgPtr& pairedImg,
                                          int32_t addedImgCount, int32_t visibleImgCount);
    void TraceThumbnailPairOpenDiagnosticAsync(const std::string& outcome, const ImgPtr& sourceImg,
                                               const ImgPtr& pairedImg, int32_t matchingLinkCount,
                                               bool sourceHasOctFrames);
    UiTask<std::vector<std::string>> GetReferencedSopInstanceUidsAsync(ImgPtr img);
    UiTask<bool> AreImgsMetadataLinkedAsync(ImgPtr leftImg, ImgPtr rightImg);
    UiTask<std::vector<ImgPtr>> GetOpenMetadataLinkedFamilyAsync(ImgPtr sourceImg, ImgPtr pairedImg);
    UiTask<> CloseOpenMetadataLinkedFamilyAsync(ImgPtr sourceImg, ImgPtr pairedImg, std::vector<ImgPtr> openFamilyImgs);
    // Askers of one image's pair availability share its one running resolution: the first
    // holds the gate until the answer is in.
    struct ThumbnailPairAvailabilityShare {
        Platform::Runtime::AsyncLock Gate;
        bool Answer = false;
    };
    std::map<Guid, std::shared_ptr<ThumbnailPairAvailabilityShare>> mThumbnailPairAvailabilityShares;

    // ---- Members added by the actions, printing and camera work (keep below this line)
    // Image actions, deleting, leaving (GalleryGridPageActions.cpp).
    void OpenImageActions(FrameworkElement& sender, const ImgPtr& img, Platform::Xaml::RightTappedRoutedEventArgs& e);
    // A right tap on the strip's thumbnail of img, and the keyboard's menu key (the menu of
    // the selected image).
    void GalleryThumbnail_RightTapped(FrameworkElement& sender, const ImgPtr& img, Platform::Xaml::RightTappedRoutedEventArgs& e);
    void ContextMenuKey_Pressed(Platform::Xaml::ContextMenuKeyEventArgs& e);
    UiTask<> ImageActionsDeleteAsync();
    // False when the image is still in the cloud afterwards (it is then back on the page).
    UiTask<bool> Delete(ImgPtr selectedImg);
    UiTask<bool> DeleteInCloud(ImgPtr img, std::ptrdiff_t formerIndex);
    UiTask<> DeleteSelected();
    UiTask<> TransferAllForPatientDelete(std::vector<ImgPtr> saved);
    void SaveImgs(const std::vector<ImgPtr>& source);
    void SaveSelected();
    void SaveAll();
    void CloseSelected();
    UiTask<> ExportSelected();
    // The open patient, whom the strip and the viewers mark another patient's images against.
    std::shared_ptr<Patient> OpenPatient() const;
    // An image, saved or not, that is not filed under the open patient and names another.
    bool IsOfAnotherPatient(const ImgPtr& img) const;
    // The images to print or export under the open patient: another patient's among them
    // only when the user says so, asked with both patients named.
    UiTask<std::vector<ImgPtr>> ImgsForOpenPatient(std::vector<ImgPtr> images, std::string action, std::string noText);
    // Drag and drop (GalleryGridPageDrag.cpp). The drag handlers take the event's
    // arguments as ElementEvents carries them: a Platform::Xaml::DragEventArgs,
    // DragStartingEventArgs or DragItemsStartingEventArgs in the std::any.
    void GalleryThumbnailGridView_DragItemsStarting(FrameworkElement& sender, std::any& e);
    void GalleryGridView_DragItemsStarting(FrameworkElement& sender, std::any& e);
    void GalleryGridView_DragOver(FrameworkElement& sender, std::any& e);
    UiTask<> GalleryGridView_Drop(FrameworkElement& sender, std::any e);
    void GalleryImg_DragOver(FrameworkElement& sender, std::any& e);
    UiTask<> GalleryImg_Drop(FrameworkElement& sender, std::any e);
    void GalleryPaneDragHandle_DragStarting(FrameworkElement& sender, std::any& e);
    UiTask<> StatusBarGrid_Drop(FrameworkElement& sender, std::any e);
    UiTask<> canvasStatusBarDropZone_Drop(FrameworkElement& sender, std::any e);
    UiTask<> canvasLiveTower_Drop(FrameworkElement& sender, std::any e);
    UiTask<> stackStatusBarButtons_Drop(FrameworkElement& sender, std::any e);
    UiTask<> RemoveSelectedImgByDrag(FrameworkElement& sender, std::any e);
    UiTask<std::string> TryGetDraggedImgIndexAsync(std::any e);
    bool TryResolveDraggedImg(const std::string& imgIndex, ImgPtr& draggedImg) const;
    void FillDragItemsPayload(std::any& e);
    Platform::Xaml::Rectangle* FindGalleryDragOverlay(FrameworkElement* sourceElement, ScrollViewer* scv,
                                                      ImageElement* imageElement);
    Platform::Xaml::Rectangle* FindGalleryDragOverlayNearElement(FrameworkElement* element);
    void RefreshViewerStateAfterPaneReorder(const std::string& reason);
    // Printing (GalleryGridPagePrint.cpp).
    UiTask<> Print();
    UiTask<> PrintSelected();
    void PrintTaskSourceRequested(Platform::Xaml::PrintTask& task);
    void PrintDetailedOptionsOptionChanged(Platform::Xaml::PrintTaskOptions& sender, const std::string& optionId);
    void PrintTaskCompleted();
    UiTask<> GetPrintPreviewPageAsync(std::shared_ptr<Platform::Xaml::PrintDocument> sender, int pageNumber);
    UiTask<std::shared_ptr<FrameworkElement>> GeneratePage(int pageNumber, PageDescription pageDescription);
    // The same page made on this thread, its files read here (the printer takes pages at once).
    std::shared_ptr<FrameworkElement> ComposePage(int pageNumber, const PageDescription& pageDescription);
    Platform::Xaml::Color SetCaptionFontColor(const Img& img) const;
    static std::mutex printSync;
    Platform::Xaml::PrintTaskOptions* printDetailedOptions = nullptr;
    // Camera flyout, FA timer and preset eye (GalleryGridPageCamera.cpp).
    UiTask<bool> SendCameraCommand(std::string cmd, std::string arg);
    UiTask<bool> RefreshCamera();
    UiTask<> OpenSession(std::string camDescription);
    UiTask<> CloseSession();
    UiTask<> SnapPhoto(std::string imageSaveDirectory);
    UiTask<> TvSelected(std::string tv);
    UiTask<> ISOSelected(std::string iso);
    UiTask<> PictureStyleSelected(std::string pictureStyle);
    int32_t GetISOIndex(const std::string& iso) const;
    int32_t GetPictureStyleIndex(const std::string& pictureStyle) const;
    enum class CameraSetting { Tv, ISO, PictureStyle };
    UiTask<> ComboSelectionChanged(CameraSetting setting, SelectionChangedEventArgs e);
    UiTask<> ChooseShootingMode(int mode);
    void UncheckShootingModes();
    UiTask<> CropTextChanged(Platform::Xaml::TextBox* box, std::string key);
    void CropTextLoaded(Platform::Xaml::TextBox* box, const std::string& key);
    void ShowFATimer(bool isEnabled);
    UiTask<> StartFA();
    void FATimer_Tick();

protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override;
    void OnNavigatedFrom(const Platform::Xaml::NavigationEventArgs& e) override;
    void PrintTaskRequested(Platform::Xaml::PrintManager& sender, Platform::Xaml::PrintTaskRequest& e) override;
    void CreatePrintPreviewPages(Platform::Xaml::PrintDocument& sender, Platform::Xaml::PrintTaskOptions& e) override;
    void GetPrintPreviewPage(Platform::Xaml::PrintDocument& sender, int pageNumber) override;
    void AddPrintPages(Platform::Xaml::PrintDocument& sender, Platform::Xaml::PrintTaskOptions& e) override;

private:
    void InitializeComponent();
    void ConnectHandlers();
    Platform::Xaml::Frame* PageFrame();
    void ShowStripGroups();
    void ScrollThumbnailIntoView(const ImgPtr& img);
    std::shared_ptr<FrameworkElement> MakeThumbnail(const ImgPtr& img);
    bool mStripBound = false;
    // The view each follower was last moved to by a sync: its own view-change event for
    // that move is an echo, not a change to follow.
    struct SyncEcho {
        double h = 0, v = 0, zoom = 1;
    };
    std::map<const ScrollViewer*, SyncEcho> mSyncEchoes;
    // A viewer cell went (its image closed): nothing may keep pointing at its elements.
    void ForgetViewer(const ScrollViewer* scv, const ImageElement* image);

    bool _contentLoaded = false;
    std::vector<std::pair<Platform::Xaml::EventSource<Platform::Xaml::EdgeGesture&>*, uint64_t>> mEdgeGestureTokens;
    Platform::Xaml::Window* mContextMenuKeyWindow = nullptr;
    uint64_t mContextMenuKeyToken = 0;
    bool mSizeSubscribed = false;
    Platform::Xaml::ObservableCollection<ImgPtr>::Token mImgsToken = 0;
    Platform::Xaml::ObservableCollection<ImgPtr>::Token mSelectedImgsToken = 0;
    std::shared_ptr<ImgCollection> mSubscribedSelectedImgs;
    std::shared_ptr<Platform::Xaml::SelectedItemList> mThumbnailSelectedItems;
    std::shared_ptr<Platform::Xaml::SelectedItemList> mGallerySelectedItems;
    ThumbnailGroups mThumbnailsSource;
    std::shared_ptr<Platform::Xaml::ObservableCollection<std::shared_ptr<ThumbnailGroup>>> mThumbnailGroupItems;
    UiTask<> mPendingLoad;
    Platform::Runtime::UiTaskSet mRunning;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

template <class T>
T* GalleryGridPage::FindChildControl(FrameworkElement* root, const std::string& name) {
    if (!root) return nullptr;
    for (FrameworkElement* child : root->LogicalChildren()) {
        if (!child) return nullptr;
        if (auto* typed = dynamic_cast<T*>(child); typed && child->Name() == name) return typed;
        if (auto* found = FindChildControl<T>(child, name)) return found;
    }
    return nullptr;
}

template <class T>
T* GalleryGridPage::FindChildControlByTag(FrameworkElement* root, const std::string& tag) {
    if (!root) return nullptr;
    for (FrameworkElement* child : root->LogicalChildren()) {
        if (!child) return nullptr;
        if (auto* typed = dynamic_cast<T*>(child)) {
            const std::any t = child->Tag();
            if (const auto* text = std::any_cast<std::string>(&t); text && *text == tag) return typed;
        }
        if (auto* found = FindChildControlByTag<T>(child, tag)) return found;
    }
    return nullptr;
}

} // namespace TalWinRT
