/*
 * Loads the hub's DICOM settings from disk into one cached record and writes changes back. A read
 * tries the key's own file first and then the settings container; list text is parsed, normalised
 * and assigned to the cached record. A save of the lists first checks that the registry can be
 * read, then writes, flushes the container and updates the record, putting the old values back
 * when a step fails. One lock guards the creation of the record and another guards saves; code
 * that needs both takes the save lock first.
 */
#include "dicomhub/settings/DicomConfigService.h"

#include "platform/runtime/GuardedSlot.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/settings/DicomJsonMembers.h"
#include "model/Utils.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/SetAsideFile.h"
#include "appcore/App.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace TalWinRT {

namespace fs = std::filesystem;
using Platform::Storage::ApplicationData;
using Platform::Storage::ApplicationDataContainer;

namespace {

constexpr const char* kLogCategory = "DicomSettings";

// Not recursive: code that runs while the record is being filled has to reach it through
// dicomSettings(), because calling EnsureDicomSettings or LoadDicomSettings from there would lock
// this mutex twice on one thread.
std::mutex gCreateLock; // one creation and filling at a time
// Set before the filling starts, so dicomSettings() can return a record whose values are still
// being loaded; EnsureDicomSettings and LoadDicomSettings wait for the filling through
// gCreateLock.
Platform::Runtime::GuardedSlot<Entities::DicomSettings> gRecord;

// The container this process has cached. Writes go through it; a fresh container is used for
// reading alone.
ApplicationDataContainer& Container() { return ApplicationData::LocalSettings(); }

// The text form of a container value, as the values have always been compared.
std::string ValueText(const ApplicationDataContainer::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* number = std::get_if<int32_t>(&value)) {
        return std::to_string(*number);
    }
    // std::get throws std::bad_variant_access for a type not handled above. Because of the capital
    // T, readers of a stored switch compare with "true" ignoring case.
    return std::get<bool>(value) ? "True" : "False";
}

// Accepts surrounding blanks, one optional sign and decimal digits, nothing else: " +104 " gives
// 104, while "", "-", "10.5" and "104x" give nothing.
std::optional<int32_t> ParseInt32(const std::string& raw) {
    std::string text = Platform::Runtime::Text::Trim(raw);
    if (text.empty()) {
        return std::nullopt;
    }
    size_t digitsAt = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // The digits are checked by hand because strtoll stops quietly at the first foreign character
    // and would read "104x" as 104. A lone sign has no digit after it and is refused here too.
    if (digitsAt == text.size() || text.find_first_not_of("0123456789", digitsAt) != std::string::npos) {
        return std::nullopt;
    }
    // strtoll reports overflow through errno and never clears it, so an old value has to be reset
    // first. Text that fits long long but not int32_t, such as 2147483648, is caught by the range
    // test instead.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// The whole text of a per-key file, or nothing when it does not exist; failed is set when
// it exists and cannot be read.
std::optional<std::string> ReadWholeFile(const fs::path& path, bool& failed) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // A missing file may be reported through the error code as well, and that one code is not a
    // failure; others, such as denied access, are.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        failed = true;
        return std::nullopt;
    }
    if (!fs::exists(status)) {
        return std::nullopt;
    }
    // A folder or device under the file's name counts as present but unreadable, not as absent.
    if (!fs::is_regular_file(status)) {
        failed = true;
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Inserting a stream buffer that delivers no characters sets the failbit of the target stream,
    // which is why an empty file takes this branch.
    if (!in || !(text << in.rdbuf())) {
        // An empty file also ends up here: nothing to read is not a failure.
        if (in && in.peek() == std::char_traits<char>::eof()) {
            return std::string();
        }
        failed = true;
        return std::nullopt;
    }
    std::string content = std::move(text).str();
    // A UTF-8 byte order mark is three bytes long and is dropped, so that neither the JSON parser
    // nor a plain text value sees it.
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) {
        content.erase(0, 3);
    }
    return content;
}

// Folder and container are obtained together, so that a lookup takes the file and its fallback
// value from the same source.
struct FreshPackageData {
    fs::path LocalFolder;
    std::unique_ptr<ApplicationDataContainer> Settings;
};

// Another process of the application may have written the values since this process
// cached its container: a container that has just read the file sees them.
std::optional<FreshPackageData> TryGetFreshPackageLocalData() {
    // A failure here is not reported: the caller falls back to the cached container.
    try {
        return FreshPackageData{ApplicationData::LocalFolderPath(), ApplicationData::FreshLocalSettings()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A stored JSON array of T, or nothing when the text does not parse or holds a member of
// the wrong type.
template <typename T>
std::optional<std::vector<T>> ParseStoredList(const std::string& text) {
    try {
        nlohmann::json array = nlohmann::json::parse(text);
        // Valid JSON that is not an array, such as {} or null, counts as unparsable, not as an
        // empty list.
        if (!array.is_array()) {
            return std::nullopt;
        }
        std::vector<T> items;
        for (const nlohmann::json& item : array) {
            // A null element is skipped, but an element that FromJson refuses throws and rejects
            // the whole list: [null, A, B] gives two items, and none are returned if B has a
            // member of the wrong type.
            if (!item.is_null()) {
                items.push_back(T::FromJson(item));
            }
        }
        return items;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An empty list becomes nothing instead of "[]", which makes SavePersistedDicomSettingValue delete
// the stored value. The ordered JSON type keeps the members in the order in which ToJson adds
// them.
template <typename T>
std::optional<std::string> SerializeList(const std::vector<T>& items) {
    if (items.empty()) {
        return std::nullopt;
    }
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const T& item : items) {
        array.push_back(item.ToJson());
    }
    return DicomJsonMembers::Dump(array);
}

// Parses the text as the element type that belongs to the token. A new list key needs a branch
// here, or its damaged file would be replaced without being set aside.
bool IsUnparsableStoredList(const std::string& token, const std::string& text) {
    if (token == DicomConfigService::DICOM_REMOTE_AE_REGISTRY_TOKEN) {
        return !ParseStoredList<Entities::DicomRemoteApplicationEntity>(text);
    }
    if (token == DicomConfigService::DICOM_AUTOMATION_RULES_TOKEN) {
        return !ParseStoredList<Entities::DicomAutomationRule>(text);
    }
    if (token == DicomConfigService::DICOM_AUTOMATION_PROFILES_TOKEN) {
        return !ParseStoredList<Entities::DicomAutomationProfile>(text);
    }
    if (token == DicomConfigService::DICOM_MWL_PRESETS_TOKEN) {
        return !ParseStoredList<Entities::DicomMwlPreset>(text);
    }
    // Other keys hold no list: the active preset id, for one, is plain text that would not parse
    // as JSON.
    return false;
}

// Swallows every exception, so it can be called from a catch block or halfway through a save
// without changing the outcome.
void LogLine(const std::string& message) {
    try {
        App::AppendSupportDiagnosticAsync(kLogCategory, message);
    } catch (...) {
        // The support log is best effort here; the settings keep working without it.
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Record

std::shared_ptr<Entities::DicomSettings> DicomConfigService::dicomSettings() { return gRecord.Get(); }

// Recursive because SaveDicomSettings holds it while CommitLists takes it again. It is taken
// before gCreateLock, so code that runs under gCreateLock must not ask for it, or two threads
// could wait for each other.
std::recursive_mutex& DicomConfigService::StoreWriteLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Takes the creation lock so that a filling in progress ends first. Stored values are not touched,
// and a caller that still holds the old shared pointer keeps the old record.
void DicomConfigService::ResetForTesting() {
    std::lock_guard create(gCreateLock);
    gRecord.Reset();
}

// The list loaders called from here do not use the settings parameter but write to
// dicomSettings(), so the same record must already be in gRecord; otherwise the lists would be
// read and dropped.
void DicomConfigService::FillNewRecord(DicomSettings& settings, bool portParseFailureThrows) {
    ApplicationDataContainer& container = Container();
    if (auto value = container.Lookup(DICOM_AETITLE_TOKEN)) {
        std::string title = ValueText(*value);
        // The listener binds with this title: a stored title it cannot use leaves the default.
        if (auto problem = DicomSettings::ValidateAETitle(title)) {
            LogLine(fmt::format("stage=settings-load detail=invalid-ae-title value={} reason={}",
                                App::SanitizeDiagnosticValue(title), App::SanitizeDiagnosticValue(*problem)));
        } else {
            settings.AETitle(title);
        }
    }
    if (auto value = container.Lookup(DICOM_PORT_TOKEN)) {
        std::string text = ValueText(*value);
        // The port is normally stored as a number and passes through text here, so one stored as a
        // string, "104", loads just the same.
        std::optional<int32_t> port = ParseInt32(text);
        if (!port) {
            // The throw ends the filling: the IPv6 switch, the lists and the cloud switches below
            // are then not loaded. Without it the port keeps its default and the filling goes on.
            if (portParseFailureThrows) {
                throw std::runtime_error(fmt::format("The stored DICOM port \"{}\" is not a whole number.", text));
            }
        } else if (auto problem = DicomSettings::ValidatePort(*port)) {
            // A whole number outside the accepted range is logged in both modes and does not
            // throw; the default port stays.
            LogLine(fmt::format("stage=settings-load detail=invalid-port value={} reason={}", *port,
                                App::SanitizeDiagnosticValue(*problem)));
        } else {
            settings.Port(*port);
        }
    }
    if (auto value = container.Lookup(DICOM_USE_IPV6)) {
        settings.UseIpv6(Platform::Runtime::Text::EqualsIgnoreCase(ValueText(*value), "true"));
    }
    // The fill reads the cached container, hence false for each loader: it was looked up just
    // above for the scalar values too.
    LoadPersistedDicomRemoteApplicationEntities(false);
    LoadPersistedDicomAutomationRules(false);
    LoadPersistedDicomAutomationProfiles(false);
    LoadPersistedDicomMwlPresets(false);
    LoadPersistedActiveDicomMwlPresetId(false);
    if (auto value = container.Lookup(DICOM_CLOUD_QUERY_RETRIEVE_DISCOVERY_TOKEN)) {
        settings.EnableCloudQueryRetrieveDiscovery(
            Platform::Runtime::Text::EqualsIgnoreCase(ValueText(*value), "true"));
    }
    if (auto value = container.Lookup(DICOM_CLOUD_QUERY_RETRIEVE_MATERIALIZATION_TOKEN)) {
        settings.EnableCloudQueryRetrieveMaterialization(
            Platform::Runtime::Text::EqualsIgnoreCase(ValueText(*value), "true"));
    }
}

// A second call returns the cached record at once, even if the first one failed halfway, so a
// failure is reported once and not on each call.
std::shared_ptr<Entities::DicomSettings> DicomConfigService::LoadDicomSettings() {
    std::shared_ptr<DicomSettings> record;
    std::optional<std::string> failure;
    {
        std::lock_guard create(gCreateLock);
        record = dicomSettings();
        if (record) {
            return record;
        }
        record = std::make_shared<DicomSettings>();
        // Published before it is filled because the list loaders find it through dicomSettings().
        gRecord.Set(record);
        try {
            FillNewRecord(*record, true);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
    }
    // Reporting happens after gCreateLock is released: the dialog waits for the user, and other
    // threads asking for the settings would otherwise wait with it.
    if (failure) {
        // Reporting must not turn a partly loaded record into no record: each report is
        // tried on its own and its failure dropped.
        try {
            Utils::WriteErrorLogAsync(ErrorCategory::Config, *failure, LoadFailureText);
        } catch (...) {
        }
        try {
            Utils::ShowErrorDialogAsync(LoadFailureText, LoadFailureText, "DICOM settings could not be loaded");
        } catch (...) {
        }
    }
    return record;
}

// Differs from LoadDicomSettings in that an unreadable port is passed over and other exceptions go
// to the caller with no dialog. The record stays cached even when the filling throws.
void DicomConfigService::EnsureDicomSettings() {
    std::lock_guard create(gCreateLock);
    if (dicomSettings()) {
        return;
    }
    auto record = std::make_shared<DicomSettings>();
    gRecord.Set(record);
    FillNewRecord(*record, false);
}

// The write lock spans creating the record, copying its lists and committing them, so that no
// other save can slip in between the copy and the write.
void DicomConfigService::SaveDicomSettings(bool removeEmptyRemoteApplicationEntityRegistry) {
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    CommitLists(ListsOf(*dicomSettings()), removeEmptyRemoteApplicationEntityRegistry);
}

// Returns copies, so normalising or merging them during a save does not touch the record that the
// hub is using.
DicomConfigService::SavedLists DicomConfigService::ListsOf(const DicomSettings& record) {
    SavedLists lists;
    lists.Remote = record.RemoteApplicationEntities();
    lists.Rules = record.AutomationRules();
    lists.Profiles = record.AutomationProfiles();
    lists.Presets = record.MwlPresets();
    lists.ActivePreset = record.ActiveMwlPresetId();
    return lists;
}

// Changes lists as it goes: Remote ends up normalised or restored from the store, and Rules gains
// the managed rules. CommitLists relies on this when it hands the lists to the record. The scalar
// values come straight from the record.
void DicomConfigService::WriteLists(SavedLists& lists, const DicomSettings& record,
                                    bool removeEmptyRemoteApplicationEntityRegistry) {
    ApplicationDataContainer& container = Container();
    container.Insert(DICOM_AETITLE_TOKEN, ApplicationDataContainer::Value(record.AETitle()));
    container.Insert(DICOM_PORT_TOKEN, ApplicationDataContainer::Value(record.Port()));
    container.Insert(DICOM_USE_IPV6, ApplicationDataContainer::Value(record.UseIpv6()));

    lists.Remote = NormalizeDicomRemoteApplicationEntities(lists.Remote);
    bool hadStoredRegistry = false;
    // An empty list without the remove flag is not taken as a wish to clear the registry. If the
    // store still holds entries, say two, those two become the list that is saved and later given
    // to the record.
    if (lists.Remote.empty() && !removeEmptyRemoteApplicationEntityRegistry) {
        hadStoredRegistry = HasPersistedDicomSettingValue(DICOM_REMOTE_AE_REGISTRY_TOKEN);
        if (hadStoredRegistry) {
            std::vector<RemoteAe> stored = ReadRegistry(false).Entries;
            if (!stored.empty()) {
                lists.Remote = std::move(stored);
            }
        }
    }
    std::optional<std::string> registry = SerializeList(lists.Remote);
    if (registry) {
        SavePersistedDicomSettingValue(DICOM_REMOTE_AE_REGISTRY_TOKEN, registry);
    } else if (!hadStoredRegistry || removeEmptyRemoteApplicationEntityRegistry) {
        SavePersistedDicomSettingValue(DICOM_REMOTE_AE_REGISTRY_TOKEN, std::nullopt);
    }

    // Has to follow the registry step, since the managed accept rules are rebuilt from the final
    // Remote list; with the empty one they would be lost although the sources were kept.
    lists.Rules = WithManagedRetrieveAcceptRules(lists.Rules, lists.Remote);
    SavePersistedDicomSettingValue(DICOM_AUTOMATION_RULES_TOKEN, SerializeList(NormalizeDicomAutomationRules(lists.Rules)));
    SavePersistedDicomSettingValue(DICOM_AUTOMATION_PROFILES_TOKEN,
                                   SerializeList(NormalizeDicomAutomationProfiles(lists.Profiles)));
    SavePersistedDicomSettingValue(DICOM_MWL_PRESETS_TOKEN, SerializeList(NormalizeDicomMwlPresets(lists.Presets)));

    // An absent or blank id is stored as the default preset's id, so this key is written on every
    // save.
    std::optional<std::string> active = NormalizeDicomAutomationRuleId(lists.ActivePreset);
    SavePersistedDicomSettingValue(DICOM_ACTIVE_MWL_PRESET_TOKEN,
                                   active ? *active : std::string(DicomSettings::DefaultActiveMwlPresetId));

    container.Insert(DICOM_CLOUD_QUERY_RETRIEVE_DISCOVERY_TOKEN,
                     ApplicationDataContainer::Value(record.EnableCloudQueryRetrieveDiscovery()));
    container.Insert(DICOM_CLOUD_QUERY_RETRIEVE_MATERIALIZATION_TOKEN,
                     ApplicationDataContainer::Value(record.EnableCloudQueryRetrieveMaterialization()));
}

// Covers what went into the container, the scalars and markers; the list files do not pass through
// it. It therefore has to come after the last insert of a save.
void DicomConfigService::FlushOrThrow() {
    // The container writes behind: without the wait, a disk that refuses the write would
    // be known only to the support log, while the running hub already used the change.
    if (!Container().Flush()) {
        throw std::runtime_error("The settings file could not be written.");
    }
}

// The cached record must exist, since it is dereferenced without a test; SaveDicomSettings makes
// sure of that first. The lists are taken by value because WriteLists alters them.
void DicomConfigService::CommitLists(SavedLists lists, bool removeEmptyRemoteApplicationEntityRegistry) {
    std::lock_guard write(StoreWriteLock());
    // Every save writes the registry and the rules built from it.
    ThrowIfRegistryUnreadable();
    std::shared_ptr<DicomSettings> record = dicomSettings();
    // Taken before anything is written, as this copy is what the failure path writes back.
    SavedLists before = ListsOf(*record);
    try {
        WriteLists(lists, *record, removeEmptyRemoteApplicationEntityRegistry);
        FlushOrThrow();
    } catch (const std::exception& ex) {
        LogLine(fmt::format("stage=settings-save detail=write-failed reason={}", App::SanitizeDiagnosticValue(ex.what())));
        try {
            // Some files may already hold the new lists; the old ones go back so that the
            // next start reads what the running hub keeps using.
            WriteLists(before, *record, removeEmptyRemoteApplicationEntityRegistry);
        } catch (...) {
        }
        // Rethrows the write error: an exception swallowed by the inner catch has ended by now and
        // does not replace it.
        throw;
    }
    // Reached only after a successful flush, so a failed save leaves the record's lists unchanged.
    record->RemoteApplicationEntities(lists.Remote);
    record->AutomationRules(lists.Rules);
    record->AutomationProfiles(lists.Profiles);
    record->MwlPresets(lists.Presets);
    if (lists.ActivePreset) {
        record->ActiveMwlPresetId(*lists.ActivePreset);
    }
}

// ---------------------------------------------------------------------------------------
// Per-key store

std::string DicomConfigService::NormalizeDicomSettingFileName(const std::optional<std::string>& token) {
    if (Platform::Runtime::Text::IsBlank(token)) {
        return "setting";
    }
    std::string name = DicomHubText::ReplaceNonAlphanumeric(*token, false, false);
    return name.empty() ? "setting" : name;
}

fs::path DicomConfigService::GetPersistedDicomSettingFilePath(const std::optional<fs::path>& localFolderPath,
                                                               const std::string& token) {
    fs::path root = localFolderPath ? *localFolderPath : ApplicationData::LocalFolderPath();
    return root / DicomSettingsBlobFolderName / (NormalizeDicomSettingFileName(token) + ".json");
}

// A missing file and an unreadable one both give nothing here. Code that must tell them apart uses
// LookupPersistedDicomSettingValue and its ReadFailed flag.
std::optional<std::string> DicomConfigService::TryReadPersistedDicomSettingFileValue(
    const std::optional<fs::path>& localFolderPath, const std::string& token) {
    try {
        bool failed = false;
        return ReadWholeFile(GetPersistedDicomSettingFilePath(localFolderPath, token), failed);
    } catch (...) {
        return std::nullopt;
    }
}

DicomConfigService::StoredValue DicomConfigService::LookupPersistedDicomSettingValue(const std::string& token,
                                                                                     bool preferFresh) {
    StoredValue result;
    // The file wins over the container. A missing, blank or unreadable file falls through to the
    // container value, and ReadFailed stays set even if that value is found, so the caller knows
    // that the text may not be the latest.
    auto fromStore = [&](const fs::path& folder, ApplicationDataContainer& container) {
        fs::path file;
        try {
            file = GetPersistedDicomSettingFilePath(folder, token);
            std::optional<std::string> text = ReadWholeFile(file, result.ReadFailed);
            if (!Platform::Runtime::Text::IsBlank(text)) {
                result.Text = std::move(text);
                return;
            }
        } catch (const std::exception&) {
            result.ReadFailed = true;
        }
        if (auto value = container.Lookup(token)) {
            result.Text = ValueText(*value);
        }
    };
    // Once a fresh container could be obtained, its answer is final, even when it holds nothing:
    // the cached one could still show a value that another process has removed.
    if (preferFresh) {
        if (std::optional<FreshPackageData> fresh = TryGetFreshPackageLocalData()) {
            fromStore(fresh->LocalFolder, *fresh->Settings);
            return result;
        }
    }
    fromStore(ApplicationData::LocalFolderPath(), Container());
    return result;
}

std::optional<std::string> DicomConfigService::GetPersistedDicomSettingValue(const std::string& token,
                                                                            bool preferFreshPackageLocalValues) {
    return LookupPersistedDicomSettingValue(token, preferFreshPackageLocalValues).Text;
}

// Tests the token itself, so a leftover marker key does not count as a stored value, and neither
// does a blank file.
bool DicomConfigService::HasPersistedDicomSettingValue(const std::string& token) {
    if (!Platform::Runtime::Text::IsBlank(TryReadPersistedDicomSettingFileValue(std::nullopt, token))) {
        return true;
    }
    return Container().ContainsKey(token);
}

void DicomConfigService::SavePersistedDicomSettingValue(const std::string& token,
                                                       const std::optional<std::string>& serializedValue) {
    fs::path file = GetPersistedDicomSettingFilePath(std::nullopt, token);
    fs::create_directories(file.parent_path());
    ApplicationDataContainer& container = Container();
    std::string marker = token + DicomSettingFileMarkerSuffix;
    // Must precede both the removal and the write, since each of them destroys the present content
    // of the file.
    SetAsideUnparsableFile(file, token);
    if (Platform::Runtime::Text::IsBlank(serializedValue)) {
        // Removing a file that does not exist is no error, so clearing a key that was never stored
        // works.
        fs::remove(file);
        container.Remove(token);
        container.Remove(marker);
        return;
    }
    // The file is written before the container's copy is removed: if the write throws, a list kept
    // in the container is still there to be read.
    Platform::Storage::AtomicFile::WriteAll(file, std::string_view(*serializedValue));
    container.Remove(token);
    container.Insert(marker, ApplicationDataContainer::Value(file.filename().string()));
}

void DicomConfigService::SetAsideUnparsableFile(const fs::path& file, const std::string& token) {
    // A stored list that does not parse reads as empty; replacing or deleting the file
    // would then lose what the user had, so it is kept beside under another name.
    bool failed = false;
    std::optional<std::string> text = ReadWholeFile(file, failed);
    // The blank test comes first because it also covers a missing or unreadable file, where there
    // is no text to dereference.
    if (Platform::Runtime::Text::IsBlank(text) || !IsUnparsableStoredList(token, *text)) {
        return;
    }
    // Stays "failed" in the log line unless the move succeeds and supplies the new path; a failed
    // move does not stop the save.
    std::string setAside = "failed";
    try {
        setAside = App::SanitizeDiagnosticValue(Platform::Storage::SetAsideFile::Move(file).string());
    } catch (const std::exception&) {
    }
    LogLine(fmt::format("stage=settings-save detail=unparsable-setting-file key={} file={} setAside={}", token,
                        App::SanitizeDiagnosticValue(file.string()), setAside));
}

// ---------------------------------------------------------------------------------------
// Cloud switches

bool DicomConfigService::IsCloudQueryRetrieveDiscoveryEnabled() {
    EnsureDicomSettings();
    return dicomSettings()->EnableCloudQueryRetrieveDiscovery();
}

bool DicomConfigService::IsCloudQueryRetrieveMaterializationEnabled() {
    EnsureDicomSettings();
    return dicomSettings()->EnableCloudQueryRetrieveMaterialization();
}

// The stored value first: a write that fails leaves the running hub as it was, so that
// peers are never served what the page says was not saved.
namespace {
// A normal return means that the flush succeeded, so the caller may then change the record.
// Callers hold the store write lock and pass the record's present value as wasEnabled.
void SetCloudSwitch(const char* token, bool isEnabled, bool wasEnabled) {
    ApplicationDataContainer& container = Container();
    container.Insert(token, ApplicationDataContainer::Value(isEnabled));
    if (!container.Flush()) {
        // The next write (of any setting) must not carry the refused value to disk.
        container.Insert(token, ApplicationDataContainer::Value(wasEnabled));
        throw std::runtime_error("The settings file could not be written.");
    }
}
} // namespace

void DicomConfigService::SaveListenerSettings(const std::string& aeTitle, int32_t port, bool useIpv6) {
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    std::shared_ptr<DicomSettings> record = dicomSettings();
    // A copy takes the values first, so that the setters' checks refuse before anything is
    // stored and the stored title is the one the record will hold.
    DicomSettings next;
    next.AETitle(aeTitle);
    next.Port(port);
    next.UseIpv6(useIpv6);
    const std::string wasTitle = record->AETitle();
    const int32_t wasPort = record->Port();
    const bool wasIpv6 = record->UseIpv6();
    ApplicationDataContainer& container = Container();
    auto store = [&container](const std::string& title, int32_t p, bool ipv6) {
        container.Insert(DICOM_AETITLE_TOKEN, ApplicationDataContainer::Value(title));
        container.Insert(DICOM_PORT_TOKEN, ApplicationDataContainer::Value(p));
        container.Insert(DICOM_USE_IPV6, ApplicationDataContainer::Value(ipv6));
    };
    // A thrown exception and a flush that returns false end in the same place: a non-empty text
    // here leads to the rollback, the log line and the throw.
    std::string refused;
    try {
        store(next.AETitle(), next.Port(), next.UseIpv6());
        if (!container.Flush()) refused = "flush-failed";
    } catch (const std::exception& ex) {
        refused = ex.what();
    }
    if (!refused.empty()) {
        try {
            // The next write (of any setting) must not carry the refused identity to disk.
            store(wasTitle, wasPort, wasIpv6);
        } catch (...) {
        }
        LogLine(fmt::format("stage=settings-save detail=listener-write-failed reason={}",
                            App::SanitizeDiagnosticValue(refused)));
        throw std::runtime_error("The settings file could not be written.");
    }
    // The values are read back from next, which has already accepted them, so record and store
    // hold the same form of the title.
    record->AETitle(next.AETitle());
    record->Port(next.Port());
    record->UseIpv6(next.UseIpv6());
}

void DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(bool isEnabled) {
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    SetCloudSwitch(DICOM_CLOUD_QUERY_RETRIEVE_DISCOVERY_TOKEN, isEnabled,
                   dicomSettings()->EnableCloudQueryRetrieveDiscovery());
    dicomSettings()->EnableCloudQueryRetrieveDiscovery(isEnabled);
}

void DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(bool isEnabled) {
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    SetCloudSwitch(DICOM_CLOUD_QUERY_RETRIEVE_MATERIALIZATION_TOKEN, isEnabled,
                   dicomSettings()->EnableCloudQueryRetrieveMaterialization());
    dicomSettings()->EnableCloudQueryRetrieveMaterialization(isEnabled);
}

// ---------------------------------------------------------------------------------------
// List loaders

namespace {
// Keeps two cases apart: a blank or absent text is a valid empty list, while text that does not
// parse gives nothing. ReadRegistry needs the difference to tell an empty registry from a damaged
// one.
template <typename T, typename Normalize>
std::optional<std::vector<T>> ParseAndNormalize(const std::optional<std::string>& text, Normalize normalize) {
    if (Platform::Runtime::Text::IsBlank(text)) {
        return std::vector<T>();
    }
    std::optional<std::vector<T>> parsed = ParseStoredList<T>(*text);
    if (!parsed) {
        return std::nullopt;
    }
    return normalize(*parsed);
}
} // namespace

// Readable turns false when the lookup throws, when the file could not be read or when the text
// does not parse. Entries may still be filled in the second case, from the container's older
// value, so callers that write must test the flag and not the list.
DicomConfigService::RegistryRead DicomConfigService::ReadRegistry(bool preferFresh) {
    RegistryRead read;
    StoredValue value;
    try {
        value = LookupPersistedDicomSettingValue(DICOM_REMOTE_AE_REGISTRY_TOKEN, preferFresh);
    } catch (const std::exception&) {
        read.Readable = false;
        return read;
    }
    read.Readable = !value.ReadFailed;
    auto entries = ParseAndNormalize<RemoteAe>(value.Text, NormalizeDicomRemoteApplicationEntities);
    if (!entries) {
        read.Readable = false;
        return read;
    }
    read.Entries = std::move(*entries);
    return read;
}

std::optional<std::string> DicomConfigService::DescribeUnreadableRegistry() {
    // Reads fresh data, so that a file repaired or damaged by another process is noticed.
    if (ReadRegistry(true).Readable) {
        return std::nullopt;
    }
    std::string file = "the DICOM settings folder";
    try {
        file = GetPersistedDicomSettingFilePath(std::nullopt, DICOM_REMOTE_AE_REGISTRY_TOKEN).string();
    } catch (const std::exception&) {
    }
    return fmt::format("The registry of DICOM sources cannot be read: {}.", file);
}

void DicomConfigService::ThrowIfRegistryUnreadable() {
    // A list read from a file that could not be read is empty: saving it would drop the
    // entries and the allow-list they keep in force.
    if (std::optional<std::string> unreadable = DescribeUnreadableRegistry()) {
        LogLine("stage=settings-save detail=registry-unreadable");
        throw std::runtime_error(*unreadable + " Nothing was saved.");
    }
}

// The lock is released on return. A caller that goes on to change and save the list must hold the
// store write lock around the whole sequence, which the recursive mutex permits; otherwise another
// save could come in between and be overwritten.
std::vector<DicomConfigService::RemoteAe> DicomConfigService::LoadRegistryForChange() {
    std::lock_guard write(StoreWriteLock());
    ThrowIfRegistryUnreadable();
    return LoadPersistedDicomRemoteApplicationEntities(true);
}

// Drops the Readable flag, so a damaged registry looks empty here and the record's list becomes
// empty too. Changes therefore start from LoadRegistryForChange.
std::vector<DicomConfigService::RemoteAe> DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(
    bool preferFreshPackageLocalValues) {
    std::vector<RemoteAe> entries = ReadRegistry(preferFreshPackageLocalValues).Entries;
    // There may be no record yet when a loader is called on its own; the list is then just
    // returned.
    if (auto record = dicomSettings()) {
        record->RemoteApplicationEntities(entries);
    }
    return entries;
}

std::vector<DicomConfigService::Rule> DicomConfigService::LoadPersistedDicomAutomationRules(
    bool preferFreshPackageLocalValues) {
    StoredValue value = LookupPersistedDicomSettingValue(DICOM_AUTOMATION_RULES_TOKEN, preferFreshPackageLocalValues);
    auto rules = ParseAndNormalize<Rule>(value.Text, NormalizeDicomAutomationRules);
    // Unlike the registry, unparsable rules are not reported to the caller and read as an empty
    // list.
    std::vector<Rule> result = rules ? std::move(*rules) : std::vector<Rule>();
    if (auto record = dicomSettings()) {
        record->AutomationRules(result);
    }
    return result;
}

std::vector<DicomConfigService::Profile> DicomConfigService::LoadPersistedDicomAutomationProfiles(
    bool preferFreshPackageLocalValues) {
    StoredValue value =
        LookupPersistedDicomSettingValue(DICOM_AUTOMATION_PROFILES_TOKEN, preferFreshPackageLocalValues);
    auto profiles = ParseAndNormalize<Profile>(value.Text, NormalizeDicomAutomationProfiles);
    std::vector<Profile> result = profiles ? std::move(*profiles) : std::vector<Profile>();
    if (auto record = dicomSettings()) {
        record->AutomationProfiles(result);
    }
    return result;
}

std::vector<DicomConfigService::Preset> DicomConfigService::LoadPersistedDicomMwlPresets(
    bool preferFreshPackageLocalValues) {
    StoredValue value = LookupPersistedDicomSettingValue(DICOM_MWL_PRESETS_TOKEN, preferFreshPackageLocalValues);
    auto presets = ParseAndNormalize<Preset>(value.Text, NormalizeDicomMwlPresets);
    std::vector<Preset> result = presets ? std::move(*presets) : std::vector<Preset>();
    // A stored list without presets gets the built-in ones as well, not just a missing or damaged
    // value. They go to the record and the caller here, and to disk with the next save.
    if (result.empty()) {
        result = BuildDefaultDicomMwlPresets();
    }
    if (auto record = dicomSettings()) {
        record->MwlPresets(result);
    }
    return result;
}

} // namespace TalWinRT
