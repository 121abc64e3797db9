#include "pages/upload/UploadPage.h"

#include "appcore/App.h"
#include "pages/common/PageMoreMenu.h"
#include "pages/common/PageResources.h"
#include "platform/transfer/BackgroundTransfer.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/LayoutLoader.h"
#include "shell/GlobalHandlers.h"
#include "shell/flyouts/SettingsFlyouts.h"
#include "storage/StorageMgr.h"

#include <algorithm>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

UploadPage::UploadPage() {
    LayoutTable table;
#define TAL_FIELD(name) table.Fields[#name] = LayoutTable::Field(name)
    TAL_FIELD(listViewRunningUploads); TAL_FIELD(listViewNotRunningUploads); TAL_FIELD(txtActionBarUsername);
    TAL_FIELD(pageTitle); TAL_FIELD(btnActionBarGlobalPatient); TAL_FIELD(btnActionBarGlobalUnsaved);
    TAL_FIELD(btnActionBarGlobalMore); TAL_FIELD(StatusBar); TAL_FIELD(backButton); TAL_FIELD(menuActionBarGlobalMoreLogout);
    TAL_FIELD(menuActionBarGlobalMoreHelp); TAL_FIELD(menuActionBarGlobalMoreSettings); TAL_FIELD(moreMenuPanel);
    TAL_FIELD(canvasLiveTower); TAL_FIELD(canvasActivityMessage);
#undef TAL_FIELD
    Content(LayoutLoader::Load(PageResources::LayoutPath("UploadPage.xml"), table));
    ConnectHandlers();
    AddLoaded([this](FrameworkElement&) { Page_Loaded(); });
}

UploadPage::~UploadPage() {
    *mPageAlive = false;
    mRunning.clear();
}

bool UploadPage::HasWorkRunning() const {
    return std::any_of(mRunning.begin(), mRunning.end(), [](const auto& t) { return !t.IsDone(); });
}

void UploadPage::ConnectHandlers() {
    backButton->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = Frame(); f && f->CanGoBack()) f->GoBack();
    });
    btnActionBarGlobalPatient->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = Frame()) GlobalHandlers::GlobalSearchButtonHandler(*f);
    });
    btnActionBarGlobalUnsaved->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = Frame()) GlobalHandlers::NavToManageImgsPage(*f, PageTypes::ManageImgsPage, false, false);
    });
    moreMenu = PageMoreMenu{moreMenuPanel, btnActionBarGlobalMore.get(), menuActionBarGlobalMoreLogout.get(),
                            menuActionBarGlobalMoreHelp.get(), menuActionBarGlobalMoreSettings.get(), nullptr}
                   .Wire([this] { return Frame(); });
}

void UploadPage::Page_Loaded() {
    if (const auto user = App::aAuth0User.Get()) {
        const auto it = user->Profile.find("name");
        if (it != user->Profile.end()) txtActionBarUsername->Text(it->is_string() ? it->get<std::string>() : it->dump());
    }
    std::erase_if(mRunning, [](const auto& t) { return t.IsDone(); });
    auto task = RefreshCurrentUploads();
    if (!task.IsDone()) mRunning.push_back(std::move(task));
}

std::string UploadPage::SentPercentage(uint64_t bytesSent, uint64_t totalBytesToSend) {
    // A size not known yet is 0%, never a division by zero.
    if (totalBytesToSend == 0) return "0%";
    const auto sent = std::min(bytesSent, totalBytesToSend);
    const auto percent = static_cast<uint64_t>((static_cast<unsigned __int128>(sent) * 100) / totalBytesToSend);
    return std::to_string(percent) + "%";
}

UploadProgress UploadPage::MapUploadProgress(const Platform::Transfer::UploadOperation& upload) {
    const auto progress = upload.Progress();
    UploadProgress row;
    if (const auto file = upload.SourceFile()) row.Filename = file->Name();
    row.MbSent = progress.BytesSent / 1000;
    row.TotalMbToSend = progress.TotalBytesToSend / 1000;
    row.SentPercentage = SentPercentage(progress.BytesSent, progress.TotalBytesToSend);
    row.HasRestarted = progress.HasRestarted;
    row.HasResponseChanged = progress.HasResponseChanged;
    return row;
}

Platform::Runtime::UiTask<> UploadPage::RefreshCurrentUploads() {
    auto alive = mPageAlive;
    auto list = [] { return StorageMgr::Instance()->GetBackgroundUploads(); };
    std::vector<std::shared_ptr<Platform::Transfer::UploadOperation>> uploads;
    try {
        auto found = co_await Background(std::move(list));
        uploads = std::move(found);
    } catch (const std::exception& ex) {
        App::LogTelemetry("UploadPage.RefreshCurrentUploads() failed", &ex);
    }
    if (!*alive) co_return;
    std::vector<UploadProgress> running, other;
    for (const auto& upload : uploads) {
        if (!upload) continue;
        auto& into = upload->Progress().Status == Platform::Transfer::BackgroundTransferStatus::Running ? running : other;
        into.push_back(MapUploadProgress(*upload));
    }
    mRunningUploads = std::make_shared<UploadList>(running);
    mNotRunningUploads = std::make_shared<UploadList>(other);
    const auto row = [](const UploadProgress& u) {
        auto panel = std::make_shared<StackPanel>();
        panel->Margin(Thickness{6, 4, 6, 4});
        auto name = std::make_shared<TextBlock>();
        name->Text(u.Filename);
        name->FontSize(15);
        auto detail = std::make_shared<TextBlock>();
        detail->Text(u.SentPercentage + "  " + std::to_string(u.MbSent) + " of " + std::to_string(u.TotalMbToSend) + " KB" +
                     (u.HasRestarted ? "  (restarted)" : ""));
        panel->Append(name);
        panel->Append(detail);
        return panel;
    };
    listViewRunningUploads->SetItemsSource<UploadProgress>(mRunningUploads, row);
    listViewNotRunningUploads->SetItemsSource<UploadProgress>(mNotRunningUploads, row);
}

} // namespace TalWinRT
