#include "dashboard/DashboardRegistration.h"

#include "dashboard/Pages/ConnectionsDashboardPage.h"
#include "platform/xaml/Frame.h"
#include "shell/GlobalHandlers.h"

namespace TalWinRT {

void DashboardRegistration::RegisterAll() {
    Platform::Xaml::Frame::RegisterPageType<ConnectionsDashboardPage>(PageTypes::ConnectionsDashboardPage);
}

} // namespace TalWinRT
