#pragma once

namespace TalWinRT {

// What start-up registers of the dashboard pages: their types for the frames.
struct DashboardRegistration {
    static void RegisterAll();
};

} // namespace TalWinRT
