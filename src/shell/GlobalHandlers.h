#pragma once

#include "platform/runtime/Guid.h"
#include "platform/runtime/UiTask.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Printing.h"

#include <any>
#include <functional>
#include <optional>
#include <string>

namespace TalWinRT {

// The page types the action bars navigate to, by their registered names.
namespace PageTypes {
inline constexpr const char* LoginPage = "TalWinRT.LoginPage";
inline constexpr const char* SelectPatientPage = "TalWinRT.SelectPatientPage";
inline constexpr const char* GalleryGridPage = "TalWinRT.GalleryGridPage";
inline constexpr const char* SaveImgsPage = "TalWinRT.SaveImgsPage";
inline constexpr const char* ManageImgsPage = "TalWinRT.ManageImgsPage";
inline constexpr const char* UploadPage = "TalWinRT.UploadPage";
inline constexpr const char* ExportPage = "TalWinRT.ExportPage";
inline constexpr const char* ConfigPage = "TalWinRT.ConfigPage";
inline constexpr const char* DicomHubSummaryPage = "TalWinRT.DicomHubSummaryPage";
inline constexpr const char* ConnectionsDashboardPage = "TalWinRT.ConnectionsDashboardPage";
} // namespace PageTypes

// What the action bars and menus of every page share: page changes with the navigation
// parameter behind the sign-in guard, and logout. Everything runs on the UI thread, except
// the logout's waiting steps.
class GlobalHandlers {
public:
    using Frame = Platform::Xaml::Frame;
    using Guid = Platform::Runtime::Guid;

    // Without a signed-in data-service user: the login page, without parameter. The page
    // already shown is not navigated to again, except the gallery. A patient-bound target
    // without a current patient opens the patient selection page instead.
    static void GlobalNavToPage(Frame& frame, const std::string& targetPageType, bool requirePatient,
                                const std::optional<Guid>& imgId = std::nullopt);
    static void NavToManageImgsPage(Frame& frame, const std::string& targetPageType, bool requirePatient,
                                    bool isTransferMode);
    static void GlobalDicomAdminButtonHandler(Frame& frame, const std::string& targetPageType, std::any parameter);
    static void GlobalDicomHubButtonHandler(Frame& frame);
    static void GlobalDicomConnectionsButtonHandler(Frame& frame);
    static void GlobalSearchButtonHandler(Frame& frame);
    static void GlobalGridViewButtonHandler(Frame& frame);
    static void GlobalSideBySideViewButtonHandler(Frame& frame);
    static void GlobalTopAppBarImgSave(Frame& frame);
    static void GlobalUploadButtonHandler(Frame& frame);
    static void GlobalConfigButtonHandler(Frame& frame);
    static void GlobalExportButtonHandler(Frame& frame);

    // The print dialog for what the current page registered; how the printing ended.
    static Platform::Xaml::PrintTaskCompletion GlobalTopAppBarImgPrint();

    // A photo from this computer's camera, then a file the user picks, each handed to the
    // import path on the pool while the UI thread runs on. What fails there (no camera, a
    // file the import cannot take) is shown to the user in a message dialog and written to
    // the support log; the task then completes normally. Started on the UI thread.
    static Platform::Runtime::UiTask<> GlobalCameraButtonHandler();
    static Platform::Runtime::UiTask<> GlobalGetFileButtonHandler();

    // A full logout, started through the UI dispatcher; returns at once.
    static void GlobalLogoutButtonHandler(Frame& frame);
    // The logout, started on the UI thread: logs the start in the sign-in log, stops the
    // signed-in services, signs out and empties the session, then opens the login page on
    // frame (or the window's root frame). The stop and the sign-out wait on locks, disk and
    // the identity provider, so they run on the pool; the window stays live meanwhile with
    // the status line showing "Signing out...". A step that fails does not leave the user
    // signed in: the remaining clearing and the login page still happen and the failure goes
    // to the sign-in log. A logout asked for while one runs is that one.
    static Platform::Runtime::UiTask<> LogoutAsync(Frame* frame, bool preservePendingSessionRecoveryLogin,
                                                   bool logoutFromIdentityProvider);
    // The same from any thread. On the UI thread it starts LogoutAsync and returns at once;
    // elsewhere it returns when the login page has been opened.
    static void GlobalLogoutButtonHandlerAsync(Frame* frame, bool preservePendingSessionRecoveryLogin,
                                               bool logoutFromIdentityProvider);

    // The signed-in services' stop (the services coordinator registers it); none: nothing
    // to stop.
    using ServicesStop = std::function<void(const std::string& source)>;
    static void SetServicesStop(ServicesStop stop);
    // Makes the logout above the data store's session-timeout logout.
    static void RegisterSessionLogout();
};

} // namespace TalWinRT
