#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace Platform::Imaging {
class BitmapImage;
}

namespace TalWinRT {

// Where the pages find their files among the installed application's own (App::aAppFolder).
struct PageResources {
    // "layouts/<file>"; std::runtime_error while the application folder is not known.
    static std::filesystem::path LayoutPath(const std::string& file);
    // "Assets/<name>" decoded; none when the folder is not known or the file cannot be read
    // (a page shows without its picture rather than not at all).
    static std::shared_ptr<Platform::Imaging::BitmapImage> Asset(const std::string& name);
};

} // namespace TalWinRT
