#pragma once

namespace TalWinRT {

// What start-up registers of the pages: their types for the frames, the options flyout
// for the settings entry.
struct PagesRegistration {
    static void RegisterAll();
};

} // namespace TalWinRT
