/*
 * Loads the stored local settings into the application's process-wide values. LoadCachedSettings
 * looks up each key and converts what it finds through ValueText; an absent key leaves its value
 * untouched. The cache size goes to a callback instead, so SetMaxCacheMbSetter has to run before
 * LoadCachedSettings, or the size read is dropped.
 */
#include "appcore/App.h"

#include "platform/storage/ApplicationData.h"
#include "platform/storage/ApplicationDataContainer.h"

#include <charconv>
#include <stdexcept>
#include <variant>

namespace TalWinRT {

namespace {

std::mutex gSetterMutex;
App::MaxCacheMbSetter gMaxCacheMbSetter;

// A stored value as text, in the form the stored settings compare with "true": text as it is, a number in decimal, a boolean as "True"/"False".
std::string ValueText(const Platform::Storage::ApplicationDataContainer::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* number = std::get_if<int32_t>(&value)) {
        return std::to_string(*number);
    }
    return std::get<bool>(value) ? "True" : "False";
}

// Ties a settings key to the flag it sets, so a further switch needs only a row in the table of
// LoadCachedSettings.
struct Switch {
    const char* key;
    std::atomic<bool>* flag;
};

// An unsigned 32-bit decimal number, blanks around it and a leading "+" allowed.
uint32_t ParseMegabytes(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) {
        throw std::invalid_argument("The cache size is empty.");
    }
    // For " +512 " first is 1 and last is 4, which gives the four characters "+512"; dropping the
    // sign leaves "512". The view points into text and copies nothing.
    std::string_view digits(text.data() + first, last - first + 1);
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    // Checked before the conversion because from_chars stops at the first non-digit and would
    // accept "12MB" as 12. This also turns away "-5" and "++5".
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        throw std::invalid_argument("The cache size is not a whole number.");
    }
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        throw std::out_of_range("The cache size is larger than 4294967295.");
    }
    return value;
}

} // namespace

void App::RegisterPlatformDiagnostics() {
    Platform::Storage::ApplicationDataContainer::SetDiagnosticReporter(
        [](const std::string& line) { App::AppendSupportDiagnosticAsync("LocalSettings", line); });
}

Platform::Storage::ApplicationDataContainer& App::mAppSettings() {
    return Platform::Storage::ApplicationData::LocalSettings();
}

void App::SetMaxCacheMbSetter(MaxCacheMbSetter setter) {
    std::lock_guard lock(gSetterMutex);
    gMaxCacheMbSetter = std::move(setter);
}

void App::LoadCachedSettings() {
    auto& settings = mAppSettings();

    if (const auto view = settings.Lookup("currentview")) {
        const auto name = ValueText(*view);
        // A stored name that is not a view type clears the current view instead of keeping the
        // earlier one.
        aCurrentView = IsViewType(name) ? std::optional(name) : std::nullopt;
    }
    if (const auto location = settings.Lookup("defaultlocationid")) {
        aLocationId = ValueText(*location);
    }

    const Switch switches[] = {
        {"autoexport", &aAutoExport},
        {"exportpass", &aExportPassThrough},
        {"manualexport", &aManualExport},
        {"smartgrid", &aSmartGridOn},
        {"autosave", &aAutoSave},
        {"exportxml", &aExportXML},
        {"staticExport", &aStaticExport},
        {"cacheenabled", &aCacheEnabled},
        {"optoutsso", &aOptOutSSO},
        {"autologin", &aAutoLogin},
        {"saveunassigned", &aSaveUnassigned},
        {"searchalllocations", &aSearchAllLocations},
        {"autoclearcacheenabled", &aAutoClearCacheEnabled},
        {"limituploads", &aLimitConcurrentUploads},
        {"limitdicom", &aLimitDicomTraffic},
        {"newestfirst", &aProcessNewestFirst},
        {"localthumbnails", &aCreateLocalThumbnails},
        {"retryuploads", &aRetryUploads},
        {"autosavepipeslackalerts", &aAutosavePipelineSlackAlertsEnabled},
    };
    for (const auto& s : switches) {
        if (const auto value = settings.Lookup(s.key)) {
            // Only the exact text "true" switches a flag on; any other stored value, such as
            // "True" or "1", switches it off.
            s.flag->store(ValueText(*value) == "true");
        }
    }

    try {
        const auto stored = settings.Lookup(kMaxCacheMbKey);
        if (stored) {
            uint32_t megabytes = 0;
            // A negative number fails this test and goes on as text, where ParseMegabytes rejects
            // "-1" for its sign. The cast alone would have turned it into 4294967295.
            if (const auto* number = std::get_if<int32_t>(&*stored); number && *number >= 0) {
                megabytes = static_cast<uint32_t>(*number);
            } else {
                megabytes = ParseMegabytes(ValueText(*stored));
            }
            // Called outside the lock; an exception from the setter is reported below just like an
            // unreadable value.
            MaxCacheMbSetter setter;
            {
                std::lock_guard lock(gSetterMutex);
                setter = gMaxCacheMbSetter;
            }
            if (setter) {
                setter(megabytes);
            }
        }
    } catch (const std::exception& e) {
        LogTelemetry("Failed to load Max Cache Size from app cache", &e);
    } catch (...) {
        LogTelemetry("Failed to load Max Cache Size from app cache");
    }
}

} // namespace TalWinRT
