#pragma once

#include "appcore/App.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace TestKit {

// A fresh local data folder with the diagnostics folder not yet opened, so that the
// support log of a test lands in its own folder.
class DashboardDataRoot {
public:
    DashboardDataRoot() { TalWinRT::App::aDiagnosticsFolder = std::nullopt; }
    ~DashboardDataRoot() { TalWinRT::App::aDiagnosticsFolder = std::nullopt; }

    std::filesystem::path Diagnostics() const { return mRoot.Path() / "data" / "corlane-imaging" / "diagnostics"; }
    std::filesystem::path SupportLog() const { return Diagnostics() / "support.log"; }

    static std::string ReadAll(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    ScopedDataRoot mRoot;
};

} // namespace TestKit
