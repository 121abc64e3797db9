#pragma once

namespace TalWinRT {

// Registers the dashboard pages with the frame; main calls it beside the other pages'.
class DashboardRegistration {
public:
    static void RegisterAll();
};

} // namespace TalWinRT
