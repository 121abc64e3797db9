/*
 * Builds paths under the application folder and decodes pictures from it. A missing folder throws
 * for a layout, without which a page has nothing to show, but gives null for a picture.
 */
#include "pages/common/PageResources.h"

#include "appcore/App.h"
#include "platform/imaging/BitmapImage.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace TalWinRT {

std::filesystem::path PageResources::LayoutPath(const std::string& file) {
    const auto folder = App::aAppFolder.Get();
    if (!folder) throw std::runtime_error("The application folder is not known; no layout for " + file);
    return *folder / "layouts" / file;
}

std::shared_ptr<Platform::Imaging::BitmapImage> PageResources::Asset(const std::string& name) {
    const auto folder = App::aAppFolder.Get();
    if (!folder) return nullptr;
    // Binary mode, since newline translation would damage the image bytes.
    std::ifstream in(*folder / "Assets" / name, std::ios::binary);
    if (!in) return nullptr;
    // The extra parentheses keep this from being read as a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        auto bitmap = std::make_shared<Platform::Imaging::BitmapImage>();
        bitmap->SetSource(bytes);
        return bitmap;
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace TalWinRT
