#include "dashboard/DashboardRegistration.h"

#include "dashboard/pages/ConnectionsDashboardPage.h"
#include "dashboard/pages/DicomHubSummaryPage.h"
#include "platform/xaml/Frame.h"
#include "shell/GlobalHandlers.h"

namespace TalWinRT {

void DashboardRegistration::RegisterAll() {
    Platform::Xaml::Frame::RegisterPageType<DicomHubSummaryPage>(PageTypes::DicomHubSummaryPage);
    Platform::Xaml::Frame::RegisterPageType<ConnectionsDashboardPage>(PageTypes::ConnectionsDashboardPage);
}

} // namespace TalWinRT
