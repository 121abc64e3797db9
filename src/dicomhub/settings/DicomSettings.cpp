/*
 * Holds the hub's live settings behind a lock and tells subscribers the name of the property that
 * was set. Setters pass through Set, which stores the value under mLock and then calls Raise once
 * that lock is released; the AE title and port are validated first. Getters return copies taken
 * under the same lock. The handler table has a lock of its own, so subscribing does not wait for a
 * settings read or write.
 */
#include "dicomhub/settings/DicomSettings.h"

#include <fmt/format.h>

#include <stdexcept>

namespace TalWinRT::Entities {

DicomSettings::EventToken DicomSettings::add_PropertyChanged(PropertyChangedHandler handler) {
    std::lock_guard guard(mHandlersLock);
    EventToken token = mNextToken++;
    mHandlers.emplace(token, std::move(handler));
    return token;
}

// A token that is no longer registered is ignored. A handler removed while Raise is running may
// still be called once, because Raise works on a copy.
void DicomSettings::remove_PropertyChanged(EventToken token) {
    std::lock_guard guard(mHandlersLock);
    mHandlers.erase(token);
}

void DicomSettings::Raise(const std::string& name) {
    std::vector<PropertyChangedHandler> handlers;
    {
        // Handlers are copied under the lock and called after it is released, so a handler may add
        // or remove subscriptions without blocking on it. They run on the thread that called the
        // setter, and an exception from one skips the rest and reaches the setter's caller with
        // the value already stored.
        std::lock_guard guard(mHandlersLock);
        for (const auto& [token, handler] : mHandlers) {
            handlers.push_back(handler);
        }
    }
    for (const auto& handler : handlers) {
        handler(name);
    }
}

template <typename T>
void DicomSettings::Set(T& field, T value, const char* name, bool alwaysNotify) {
    bool changed = alwaysNotify;
    {
        std::lock_guard guard(mLock);
        if (!(field == value)) {
            changed = true;
        }
        field = std::move(value);
    }
    if (changed) {
        Raise(name);
    }
}

std::optional<std::string> DicomSettings::ValidateAETitle(const std::string& value) {
    size_t first = value.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string("The AE title must not be empty.");
    }
    // Peers send titles padded with trailing blanks, which are dropped; a leading blank
    // is part of the title and no peer would match it.
    if (first != 0) {
        return fmt::format("The AE title \"{}\" begins with a blank.", value);
    }
    // Trailing padding does not count towards the limit: "STORE_SCP" followed by ten blanks
    // measures 9 and passes. A non-blank character is known to exist here, so the search cannot
    // fail.
    if (value.find_last_not_of(' ') + 1 > 16) {
        return fmt::format("The AE title \"{}\" is longer than 16 characters.", value);
    }
    // Every byte is checked, padding included, so tabs and the bytes of non-ASCII UTF-8 letters
    // are refused. The backslash separates multiple values in DICOM text.
    for (unsigned char c : value) {
        if (c < 0x20 || c > 0x7E || c == '\\') {
            return std::string("The AE title may hold only letters, digits, spaces and printable ASCII "
                               "punctuation other than the backslash.");
        }
    }
    return std::nullopt;
}

// The 64-bit parameter lets a wider number be checked before it is narrowed to the stored int32_t.
std::optional<std::string> DicomSettings::ValidatePort(int64_t value) {
    if (value < 1 || value > 65535) {
        return fmt::format("The port {} is outside 1 to 65535.", value);
    }
    return std::nullopt;
}

std::string DicomSettings::AETitle() const {
    std::lock_guard guard(mLock);
    return mAETitle;
}
void DicomSettings::AETitle(const std::string& value) {
    if (auto problem = ValidateAETitle(value)) {
        throw std::invalid_argument(*problem);
    }
    // Validation has already thrown for a bad title, leaving the old one in place. Padding is cut
    // before the comparison in Set, so "HUB  " equals a stored "HUB".
    Set(mAETitle, value.substr(0, value.find_last_not_of(' ') + 1), "AETitle");
}

int32_t DicomSettings::Port() const {
    std::lock_guard guard(mLock);
    return mPort;
}
void DicomSettings::Port(int32_t value) {
    if (auto problem = ValidatePort(value)) {
        throw std::invalid_argument(*problem);
    }
    Set(mPort, value, "Port");
}

bool DicomSettings::UseIpv6() const {
    std::lock_guard guard(mLock);
    return mUseIpv6;
}
void DicomSettings::UseIpv6(bool value) { Set(mUseIpv6, value, "UseIpv6"); }

// A list assignment always stands for a new list, so it always notifies.
std::vector<DicomRemoteApplicationEntity> DicomSettings::RemoteApplicationEntities() const {
    // The caller gets a copy, so changing one entry means editing that copy and assigning the
    // whole list back.
    std::lock_guard guard(mLock);
    return mRemoteApplicationEntities;
}
void DicomSettings::RemoteApplicationEntities(std::vector<DicomRemoteApplicationEntity> value) {
    Set(mRemoteApplicationEntities, std::move(value), "RemoteApplicationEntities", true);
}

std::vector<DicomAutomationRule> DicomSettings::AutomationRules() const {
    std::lock_guard guard(mLock);
    return mAutomationRules;
}
void DicomSettings::AutomationRules(std::vector<DicomAutomationRule> value) {
    Set(mAutomationRules, std::move(value), "AutomationRules", true);
}

std::vector<DicomAutomationProfile> DicomSettings::AutomationProfiles() const {
    std::lock_guard guard(mLock);
    return mAutomationProfiles;
}
void DicomSettings::AutomationProfiles(std::vector<DicomAutomationProfile> value) {
    Set(mAutomationProfiles, std::move(value), "AutomationProfiles", true);
}

std::vector<DicomMwlPreset> DicomSettings::MwlPresets() const {
    std::lock_guard guard(mLock);
    return mMwlPresets;
}
// Replacing the presets does not touch mActiveMwlPresetId; a caller that removes the active preset
// has to update the id itself.
void DicomSettings::MwlPresets(std::vector<DicomMwlPreset> value) {
    Set(mMwlPresets, std::move(value), "MwlPresets", true);
}

std::string DicomSettings::ActiveMwlPresetId() const {
    std::lock_guard guard(mLock);
    return mActiveMwlPresetId;
}
// The id is stored as given, without looking it up in mMwlPresets.
void DicomSettings::ActiveMwlPresetId(const std::string& value) { Set(mActiveMwlPresetId, value, "ActiveMwlPresetId"); }

bool DicomSettings::EnableCloudQueryRetrieveDiscovery() const {
    std::lock_guard guard(mLock);
    return mEnableCloudQueryRetrieveDiscovery;
}
void DicomSettings::EnableCloudQueryRetrieveDiscovery(bool value) {
    Set(mEnableCloudQueryRetrieveDiscovery, value, "EnableCloudQueryRetrieveDiscovery");
}

bool DicomSettings::EnableCloudQueryRetrieveMaterialization() const {
    std::lock_guard guard(mLock);
    return mEnableCloudQueryRetrieveMaterialization;
}
// This switch and the discovery one are stored independently; setting either leaves the other as
// it is.
void DicomSettings::EnableCloudQueryRetrieveMaterialization(bool value) {
    Set(mEnableCloudQueryRetrieveMaterialization, value, "EnableCloudQueryRetrieveMaterialization");
}

} // namespace TalWinRT::Entities
