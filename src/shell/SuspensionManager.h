#pragma once

#include "platform/xaml/DependencyProperty.h"
#include "platform/xaml/Frame.h"

#include <any>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace TalWinRT {

// A dictionary of the session state; shared, since a frame's state is the very dictionary
// inside the session state.
using SessionDictionary = std::map<std::string, std::any>;
using SessionDictionaryPtr = std::shared_ptr<SessionDictionary>;

class SuspensionManagerException : public std::runtime_error {
public:
    SuspensionManagerException() : std::runtime_error("SuspensionManager failed") {}
    explicit SuspensionManagerException(std::exception_ptr inner)
        : std::runtime_error("SuspensionManager failed"), mInner(std::move(inner)) {}
    const std::exception_ptr& InnerException() const { return mInner; }

private:
    std::exception_ptr mInner;
};

// A record type the session-state file may hold besides text, numbers, true/false, GUIDs
// and dictionaries. The file names it by Key; a restore makes values of these types only,
// never of a type the file names otherwise.
struct KnownType {
    std::string Key;
    const std::type_info* Type = &typeid(void);
    std::function<std::string(const std::any& value)> Write;
    std::function<std::any(std::string_view text)> Read;

    // For a record with a data-contract form (ToDataContractXml, FromDataContractXml).
    template <class T>
    static KnownType Of(std::string key) {
        return KnownType{std::move(key), &typeid(T),
                         [](const std::any& v) { return std::any_cast<const T&>(v).ToDataContractXml(); },
                         [](std::string_view text) { return std::any(T::FromDataContractXml(text)); }};
    }
};

// The application's session state: per registered frame its navigation history and the
// pages' states, written to and read from "_sessionState.xml" in the local folder.
// Everything runs on the UI thread.
class SuspensionManager {
public:
    static constexpr const char* sessionStateFilename = "_sessionState.xml";

    static const Platform::Xaml::DependencyProperty* FrameSessionStateKeyProperty();
    static const Platform::Xaml::DependencyProperty* FrameSessionBaseKeyProperty();
    static const Platform::Xaml::DependencyProperty* FrameSessionStateProperty();

    static SessionDictionaryPtr SessionState();
    static std::vector<KnownType>& KnownTypes();

    // Throws std::logic_error when the frame has a session key already or its state was read
    // before registration.
    static void RegisterFrame(const std::shared_ptr<Platform::Xaml::Frame>& frame, const std::string& sessionStateKey,
                              const std::optional<std::string>& sessionBaseKey = std::nullopt);
    static void UnregisterFrame(Platform::Xaml::Frame& frame);
    static SessionDictionaryPtr SessionStateForFrame(Platform::Xaml::Frame& frame);

    // Both touch the registered frames, so they run on the UI thread; the file is small.
    // Failures throw SuspensionManagerException.
    static void SaveAsync();
    static void RestoreAsync(const std::optional<std::string>& sessionBaseKey = std::nullopt);

    // The file form on its own, for tests and tools.
    static std::string Serialize(const SessionDictionary& state);
    static SessionDictionaryPtr Deserialize(std::string_view xml);

    // Empties the session state, the known types and the registered frames.
    static void ResetForTesting();

private:
    static void SaveFrameNavigationState(Platform::Xaml::Frame& frame);
    static void RestoreFrameNavigationState(Platform::Xaml::Frame& frame);
};

} // namespace TalWinRT
