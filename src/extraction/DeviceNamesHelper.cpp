/*
 * Maps a free-form device name to the standard sub-folder of a known device type. A lookup
 * lowercases the name, scans a table built on first use and keeps the type with the longest
 * matching name. The table is constant once built, and lookups share no other state.
 */
#include "extraction/DeviceNamesHelper.h"

#include "extraction/FileNameRules.h"

namespace TalWinRT {

namespace {
DeviceType Type(const char* subFolder, std::vector<std::string> alternates = {}) {
    DeviceType t;
    t.SubFolderName = subFolder;
    t.AlternateNames = std::move(alternates);
    return t;
}
} // namespace

std::vector<DeviceType> DeviceNamesHelper::LoadDeviceTypes() {
    return {
        Type("3doct", {"3d-oct", "3d oct-1"}),
        Type("canon", {"cr-1", "cr-2"}),
        Type("cirrus"),
        Type("drs"),
        Type("galilei"),
        Type("hfa3", {"hfa 3"}),
        Type("iseries", {"i-series"}),
        Type("ivue"),
        Type("lipiview"),
        Type("nw400", {"nw-400"}),
        Type("octopus"),
        Type("stratus"),
        Type("visucam"),
        Type("wavescan"),
        Type("atlas"),
        Type("matrix"),
        Type("optos", {"daytona"}),
        Type("maestro"),
        Type("triton"),
        Type("kr1w", {"kr-1w", "kr1-w"}),
        Type("drs-plus", {"drs plus"}),
        Type("eidon"),
        Type("easyfield"),
        Type("cirrus photo", {"cirrus-photo"}),
    };
}

const std::vector<DeviceType>& DeviceNamesHelper::deviceTypes() {
    // Initialised once, even when several threads make the first call together. Pointers into the
    // table, such as best in the lookup, stay valid after the call.
    static const std::vector<DeviceType> types = LoadDeviceTypes();
    return types;
}

bool DeviceNamesHelper::DeviceNameMatchesSubFolderName(const std::string& deviceNameLowercase,
                                                       const std::string& subFolderNameLowercase) {
    // Compares as given, so both names must already be lowercase. An empty sub-folder name would
    // match any device; the lookup rules it out first.
    return deviceNameLowercase.find(subFolderNameLowercase) != std::string::npos;
}

std::optional<std::string> DeviceNamesHelper::GetDeviceSubfolderName(const std::optional<std::string>& deviceName) {
    if (!deviceName) return std::nullopt;
    const std::string name = FileNameRules::Lower(*deviceName);
    const DeviceType* best = nullptr;
    size_t bestLength = 0;
    for (const auto& type : deviceTypes()) {
        size_t matched = 0;
        const std::string sub = FileNameRules::Lower(type.SubFolderName.value_or(""));
        if (!sub.empty() && DeviceNameMatchesSubFolderName(name, sub)) matched = sub.size();
        for (const auto& alternate : type.AlternateNames) {
            const std::string alt = FileNameRules::Lower(alternate);
            if (!alt.empty() && name.find(alt) != std::string::npos && alt.size() > matched) matched = alt.size();
        }
        // "DRS Plus" first matches "drs" with length 3, then the alternate "drs plus" with length
        // 8, so "drs-plus" wins. The strict comparison keeps the earlier type on a tie.
        if (matched > bestLength) {
            best = &type;
            bestLength = matched;
        }
    }
    if (!best) return std::nullopt;
    // Gives the table's own spelling, not the alternate that matched.
    return best->SubFolderName;
}

std::optional<std::string> DeviceNamesHelper::GetDeviceSubfolderName(const Device& device) {
    return GetDeviceSubfolderName(device.Name);
}

} // namespace TalWinRT
