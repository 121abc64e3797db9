#pragma once

#include "platform/xaml/Page.h"

#include <filesystem>

namespace TalWinRT {

// Stands in for the sign-in page until it lands: says where the data folder and the
// deployment file are, and which features the deployment file leaves off.
class PlaceholderLoginPage : public Platform::Xaml::Page {
public:
    PlaceholderLoginPage();
    // Registers it as the login page, unless a real one is registered already.
    static void RegisterAsLoginPage();
};

} // namespace TalWinRT
