// The file-name rules: every convention a device's file name is read by.
#include "extraction/DataExtraction.h"

#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name(reinterpret_cast<const char*>(data), std::min<size_t>(size, 1024));
    for (char& c : name) {
        // A slash would split the name into folders, and a leading one would make the join below
        // drop the inbox: "/a/b" becomes "_a_b".
        if (c == '/' || c == '\0') c = '_';
    }
    if (name.empty() || name == "." || name == "..") name = "x";
    try {
        (void)TalWinRT::DataExtraction::ExtractByFileName(std::filesystem::path("/nonexistent/inbox") / name);
    } catch (const std::exception&) {
    }
    // A try block of its own, so that shortening still runs on a name the extraction throws on.
    try {
        (void)TalWinRT::DataExtraction::ShortenFileName(name, ".jpg");
    } catch (const std::exception&) {
    }
    return 0;
}
