#pragma once

#include "dicomhub/settings/DicomAutomationProfile.h"
#include "dicomhub/settings/DicomAutomationRule.h"
#include "dicomhub/settings/DicomMwlPreset.h"
#include "dicomhub/settings/DicomMwlPresetKinds.h"
#include "dicomhub/settings/DicomRemoteApplicationEntity.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT::Entities {

// The hub's one settings record. It is read by the listener, the hub services, the
// remote client and the pages on their own threads, so every property is read and
// replaced under the record's lock and getters hand out copies; lists are replaced whole.
// PropertyChanged is raised after the lock is released, on the setter's thread.
class DicomSettings {
public:
    static constexpr const char* DefaultAETitle = "STORESCP";
    static constexpr int32_t DefaultPort = 11112;
    static constexpr const char* DefaultActiveMwlPresetId = DicomMwlPresetIds::CorlanePatientToday;

    using PropertyChangedHandler = std::function<void(const std::string& propertyName)>;
    using EventToken = int64_t;

    DicomSettings() = default;
    DicomSettings(const DicomSettings&) = delete;
    DicomSettings& operator=(const DicomSettings&) = delete;

    EventToken add_PropertyChanged(PropertyChangedHandler handler);
    void remove_PropertyChanged(EventToken token);

    std::string AETitle() const;
    // The listener binds with this title: it must be 1 to 16 characters of the DICOM AE
    // repertoire (printable ASCII, no backslash). A bad title throws std::invalid_argument
    // with a message for the user and the previous title stays.
    void AETitle(const std::string& value);
    int32_t Port() const;
    // 1 to 65535, else std::invalid_argument and the previous port stays.
    void Port(int32_t value);
    bool UseIpv6() const;
    void UseIpv6(bool value);

    std::vector<DicomRemoteApplicationEntity> RemoteApplicationEntities() const;
    void RemoteApplicationEntities(std::vector<DicomRemoteApplicationEntity> value);
    std::vector<DicomAutomationRule> AutomationRules() const;
    void AutomationRules(std::vector<DicomAutomationRule> value);
    std::vector<DicomAutomationProfile> AutomationProfiles() const;
    void AutomationProfiles(std::vector<DicomAutomationProfile> value);
    std::vector<DicomMwlPreset> MwlPresets() const;
    void MwlPresets(std::vector<DicomMwlPreset> value);

    std::string ActiveMwlPresetId() const;
    void ActiveMwlPresetId(const std::string& value);
    bool EnableCloudQueryRetrieveDiscovery() const;
    void EnableCloudQueryRetrieveDiscovery(bool value);
    bool EnableCloudQueryRetrieveMaterialization() const;
    void EnableCloudQueryRetrieveMaterialization(bool value);

    // Nothing when the value may be the listener's AE title / port, else why not.
    static std::optional<std::string> ValidateAETitle(const std::string& value);
    static std::optional<std::string> ValidatePort(int64_t value);

private:
    template <typename T>
    void Set(T& field, T value, const char* name, bool alwaysNotify = false);
    void Raise(const std::string& name);

    mutable std::mutex mLock;
    std::string mAETitle = DefaultAETitle;
    int32_t mPort = DefaultPort;
    bool mUseIpv6 = false;
    std::vector<DicomRemoteApplicationEntity> mRemoteApplicationEntities;
    std::vector<DicomAutomationRule> mAutomationRules;
    std::vector<DicomAutomationProfile> mAutomationProfiles;
    std::vector<DicomMwlPreset> mMwlPresets;
    std::string mActiveMwlPresetId = DefaultActiveMwlPresetId;
    bool mEnableCloudQueryRetrieveDiscovery = false;
    bool mEnableCloudQueryRetrieveMaterialization = false;

    std::mutex mHandlersLock;
    std::map<EventToken, PropertyChangedHandler> mHandlers;
    EventToken mNextToken = 1;
};

} // namespace TalWinRT::Entities
