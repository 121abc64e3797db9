#pragma once

#include "platform/runtime/UiTask.h"
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Transfer {
class UploadOperation;
}
namespace Platform::Xaml {
class Flyout;
}

namespace TalWinRT {

// One row of the uploads lists.
struct UploadProgress {
    std::string Filename;
    uint64_t MbSent = 0;
    uint64_t TotalMbToSend = 0;
    std::string SentPercentage;
    bool HasRestarted = false;
    bool HasResponseChanged = false;
    friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};

// The image uploads the background transfer service carries for the application, running
// and not running, as they were when the page was opened.
class UploadPage : public Platform::Xaml::Page, public std::enable_shared_from_this<UploadPage> {
public:
    using UploadList = Platform::Xaml::ObservableCollection<UploadProgress>;

    UploadPage();
    ~UploadPage() override;

    void Page_Loaded();
    Platform::Runtime::UiTask<> RefreshCurrentUploads();
    static UploadProgress MapUploadProgress(const Platform::Transfer::UploadOperation& upload);
    // Whole percent of the bytes sent, rounded down; "0%" while the size is not known.
    static std::string SentPercentage(uint64_t bytesSent, uint64_t totalBytesToSend);
    bool HasWorkRunning() const;

    std::shared_ptr<UploadList> mRunningUploads, mNotRunningUploads;

    // Layout elements.
    std::shared_ptr<Platform::Xaml::ListView> listViewRunningUploads, listViewNotRunningUploads;
    std::shared_ptr<Platform::Xaml::TextBlock> txtActionBarUsername, pageTitle;
    std::shared_ptr<Platform::Xaml::AppBarButton> btnActionBarGlobalPatient, btnActionBarGlobalUnsaved,
        btnActionBarGlobalMore, StatusBar;
    std::shared_ptr<Platform::Xaml::Button> backButton, menuActionBarGlobalMoreLogout, menuActionBarGlobalMoreHelp,
        menuActionBarGlobalMoreSettings;
    std::shared_ptr<Platform::Xaml::StackPanel> moreMenuPanel;
    std::shared_ptr<Platform::Xaml::Canvas> canvasLiveTower, canvasActivityMessage;
    std::unique_ptr<Platform::Xaml::Flyout> moreMenu;

private:
    void ConnectHandlers();
    std::vector<Platform::Runtime::UiTask<>> mRunning;
    std::shared_ptr<bool> mPageAlive = std::make_shared<bool>(true);
};

} // namespace TalWinRT
