/*
 * Keeps the session's state in one dictionary, writes it to an XML file and brings it back, along
 * with the navigation of the registered frames. A frame's own dictionary sits in the session under
 * the frame's key and is also cached on the frame through an attached property, so both lead to
 * the same object. Saving first gathers each live frame's navigation and then writes the whole
 * tree; restoring swaps in a new tree and then feeds it to the frames. Values of types outside the
 * built-in set need an entry in the known types before either step. The state is static and has no
 * lock, so calls must not overlap.
 */
#include "shell/SuspensionManager.h"

#include "platform/runtime/Guid.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/AtomicFile.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace TalWinRT {

using Platform::Xaml::DependencyProperty;
using Platform::Xaml::Frame;

namespace {

// Shared by all of SuspensionManager's methods. The frames are held weakly: registering one does
// not keep it alive, and users of the list must skip entries that have expired.
struct State {
    SessionDictionaryPtr sessionState = std::make_shared<SessionDictionary>();
    std::vector<KnownType> knownTypes;
    std::vector<std::weak_ptr<Frame>> registeredFrames;
};

// Made at the first call, so it can be used whatever the order in which other statics are
// initialised.
State& TheState() {
    static State state;
    return state;
}

// Nesting deeper than any page writes is refused rather than followed.
constexpr int kMaxDepth = 32;

std::runtime_error FileError(const std::string& what) { return std::runtime_error("session state: " + what); }

// Declared ahead because values and dictionaries write each other in turn.
void WriteValue(pugi::xml_node parent, const std::any& value, int depth);

void WriteDictionary(pugi::xml_node node, const SessionDictionary& dictionary, int depth) {
    // The root is depth 0 and each nested dictionary adds one, so depth 32 is still written and 33
    // throws. This also ends the recursion for a dictionary that contains itself.
    if (depth > kMaxDepth) throw FileError("dictionaries nest too deep");
    for (const auto& [key, value] : dictionary) {
        pugi::xml_node item = node.append_child("Item");
        item.append_attribute("Key").set_value(key.c_str());
        WriteValue(item, value, depth + 1);
    }
}

// Writes one value as a child element named after its type, the name ReadValue later chooses by.
// std::any_cast matches the exact type and converts nothing: a float or a const char* passes all
// the built-in cases and must be a known type.
void WriteValue(pugi::xml_node parent, const std::any& value, int depth) {
    auto text = [&parent](const char* type, const std::string& content) {
        parent.append_child(type).append_child(pugi::node_pcdata).set_value(content.c_str());
    };
    // An empty value and a null dictionary pointer are both written as Null, so a null dictionary
    // comes back as an empty std::any.
    if (!value.has_value()) {
        parent.append_child("Null");
    } else if (const auto* s = std::any_cast<std::string>(&value)) {
        text("String", *s);
    } else if (const auto* i = std::any_cast<int32_t>(&value)) {
        text("Int32", std::to_string(*i));
    } else if (const auto* l = std::any_cast<int64_t>(&value)) {
        text("Int64", std::to_string(*l));
    } else if (const auto* d = std::any_cast<double>(&value)) {
        // Checked before formatting, because std::to_chars would write such a number as "inf" or
        // "nan" without an error.
        if (!std::isfinite(*d)) throw FileError("a number that is not finite cannot be saved");
        char buffer[64];
        // Without a precision, std::to_chars gives the shortest text that reads back as the same
        // double, whatever the locale: 0.1 becomes "0.1". That form fits well within 64
        // characters.
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *d);
        text("Double", std::string(buffer, end));
    } else if (const auto* b = std::any_cast<bool>(&value)) {
        text("Boolean", *b ? "true" : "false");
    } else if (const auto* g = std::any_cast<Platform::Runtime::Guid>(&value)) {
        text("Guid", g->ToString());
    } else if (const auto* dict = std::any_cast<SessionDictionaryPtr>(&value)) {
        if (!*dict) {
            parent.append_child("Null");
        } else {
            WriteDictionary(parent.append_child("Dictionary"), **dict, depth);
        }
    } else {
        // The first entry with this exact type does the writing. Its key goes into the file and is
        // how ReadValue finds the entry again, so a changed key makes files written before it
        // unreadable.
        for (const KnownType& known : TheState().knownTypes) {
            if (*known.Type == value.type()) {
                pugi::xml_node node = parent.append_child("Known");
                node.append_attribute("Type").set_value(known.Key.c_str());
                node.append_child(pugi::node_pcdata).set_value(known.Write(value).c_str());
                return;
            }
        }
        // An unknown type fails the whole write rather than dropping the value silently.
        throw FileError(std::string("a value of type ") + value.type().name() + " is not a known type");
    }
}

template <class T>
T ReadNumber(const std::string& text, const char* type) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must take up the whole text: "12x", " 5" and an empty text are refused, and so is
    // "3000000000" as an Int32, which std::from_chars reports as out of range.
    if (ec != std::errc() || end != text.data() + text.size()) throw FileError("'" + text + "' is not a " + type);
    return v;
}

SessionDictionaryPtr ReadDictionary(const pugi::xml_node& node, int depth);

// Reads the single value element of an item. The std::any returned holds the same C++ type that
// WriteValue matched, which later any_casts rely on.
std::any ReadValue(const pugi::xml_node& item, int depth) {
    pugi::xml_node value;
    for (pugi::xml_node child : item.children()) {
        // Nodes that are not elements, such as stray text, do not count as values.
        if (child.type() != pugi::node_element) continue;
        if (value) throw FileError("an item holds more than one value");
        value = child;
    }
    if (!value) throw FileError("an item holds no value");
    const std::string type = value.name();
    const std::string text = value.text().get();
    if (type == "Null") return {};
    if (type == "String") return text;
    if (type == "Int32") return ReadNumber<int32_t>(text, "whole number");
    if (type == "Int64") return ReadNumber<int64_t>(text, "whole number");
    if (type == "Double") return ReadNumber<double>(text, "number");
    if (type == "Boolean") {
        if (text == "true") return true;
        if (text == "false") return false;
        throw FileError("'" + text + "' is neither true nor false");
    }
    if (type == "Guid") {
        const auto guid = Platform::Runtime::Guid::TryParse(text);
        if (!guid) throw FileError("'" + text + "' is not a GUID");
        return *guid;
    }
    // The depth grows here, not in ReadDictionary, and gives the same limit as in writing.
    if (type == "Dictionary") return ReadDictionary(value, depth + 1);
    if (type == "Known") {
        const std::string key = value.attribute("Type").value();
        for (const KnownType& known : TheState().knownTypes) {
            if (known.Key == key) return known.Read(text);
        }
        throw FileError("the type '" + key + "' is not a known type");
    }
    throw FileError("a value of the type '" + type + "' cannot be read");
}

SessionDictionaryPtr ReadDictionary(const pugi::xml_node& node, int depth) {
    if (depth > kMaxDepth) throw FileError("dictionaries nest too deep");
    auto dictionary = std::make_shared<SessionDictionary>();
    for (pugi::xml_node item : node.children()) {
        if (item.type() != pugi::node_element) continue;
        if (std::string(item.name()) != "Item" || !item.attribute("Key")) throw FileError("a dictionary holds something other than keyed items");
        const std::string key = item.attribute("Key").value();
        // A repeated key makes the file invalid; neither of the two values is preferred.
        if (!dictionary->emplace(key, ReadValue(item, depth)).second) throw FileError("the key '" + key + "' appears twice");
    }
    return dictionary;
}

// A frame counts as registered once the key is set on it locally; the property's default does not
// count.
bool HasSessionKey(const Frame& frame) { return frame.HasLocalValue(SuspensionManager::FrameSessionStateKeyProperty()); }

// No base key gives nullopt, which equals the nullopt of a RestoreAsync call without one.
std::optional<std::string> BaseKeyOf(const Frame& frame) {
    if (!frame.HasLocalValue(SuspensionManager::FrameSessionBaseKeyProperty())) return std::nullopt;
    return frame.Get<std::string>(SuspensionManager::FrameSessionBaseKeyProperty());
}

} // namespace

// The static registers the property at the first call; later calls return the same pointer, under
// which the frames' values are set and looked up. The two properties below work alike.
const DependencyProperty* SuspensionManager::FrameSessionStateKeyProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<std::string>("_FrameSessionStateKey", "SuspensionManager", {});
    return dp;
}
const DependencyProperty* SuspensionManager::FrameSessionBaseKeyProperty() {
    static const auto* dp =
        DependencyProperty::RegisterAttached<std::string>("_FrameSessionBaseKeyParams", "SuspensionManager", {});
    return dp;
}
// The cache that SessionStateForFrame fills. RestoreAsync has to clear it to make a frame look at
// the new session.
const DependencyProperty* SuspensionManager::FrameSessionStateProperty() {
    static const auto* dp =
        DependencyProperty::RegisterAttached<SessionDictionaryPtr>("_FrameSessionState", "SuspensionManager", nullptr);
    return dp;
}

// RestoreAsync replaces the dictionary instead of refilling it, so a pointer taken earlier still
// shows the old session. Ask again after a restore.
SessionDictionaryPtr SuspensionManager::SessionState() { return TheState().sessionState; }
// Handed out by reference for callers to add to. Entries must be there before a save, a restore or
// a frame's registration meets a value of their type.
std::vector<KnownType>& SuspensionManager::KnownTypes() { return TheState().knownTypes; }

void SuspensionManager::RegisterFrame(const std::shared_ptr<Frame>& frame, const std::string& sessionStateKey,
                                      const std::optional<std::string>& sessionBaseKey) {
    if (!frame) throw std::invalid_argument("Value cannot be null. (Parameter 'frame')");
    if (HasSessionKey(*frame)) throw std::logic_error("Frames can only be registered to one session state key");
    // State read before registration lives in a dictionary outside the session. Registering now
    // would leave that one in the cache, and it would never reach the file.
    if (frame->HasLocalValue(FrameSessionStateProperty())) {
        throw std::logic_error(
            "Frames must be either be registered before accessing frame session state, or not registered at all");
    }
    std::string key = sessionStateKey;
    // The base key sets apart frames with the same state key: "main" and "AppFrame" give
    // "main_AppFrame". It is also stored by itself, for RestoreAsync to choose frames by.
    if (sessionBaseKey && !sessionBaseKey->empty()) {
        frame->SetValue(FrameSessionBaseKeyProperty(), *sessionBaseKey);
        key = *sessionBaseKey + "_" + sessionStateKey;
    }
    frame->SetValue(FrameSessionStateKeyProperty(), key);
    TheState().registeredFrames.push_back(frame);
    // Must follow the setting of the key, as SessionStateForFrame would otherwise make a
    // dictionary outside the session. If the session was loaded before this frame existed, its
    // navigation comes back here.
    RestoreFrameNavigationState(*frame);
}

// Drops the frame's state from the session, so the next save leaves it out. The key stays on the
// frame, which therefore cannot be registered again.
void SuspensionManager::UnregisterFrame(Frame& frame) {
    auto& state = TheState();
    if (HasSessionKey(frame)) state.sessionState->erase(frame.Get<std::string>(FrameSessionStateKeyProperty()));
    // Entries of frames that are already gone are swept out in the same pass.
    std::erase_if(state.registeredFrames, [&frame](const std::weak_ptr<Frame>& weak) {
        auto f = weak.lock();
        return !f || f.get() == &frame;
    });
}

SessionDictionaryPtr SuspensionManager::SessionStateForFrame(Frame& frame) {
    // The cached pointer wins over the session, so repeated calls give the same dictionary and
    // what callers put in it is saved without a copy back.
    if (auto cached = frame.Get<SessionDictionaryPtr>(FrameSessionStateProperty())) return cached;
    SessionDictionaryPtr frameState;
    if (HasSessionKey(frame)) {
        const std::string key = frame.Get<std::string>(FrameSessionStateKeyProperty());
        auto& session = *TheState().sessionState;
        auto it = session.find(key);
        if (it == session.end()) it = session.emplace(key, std::make_shared<SessionDictionary>()).first;
        // A file that put something else under the frame's key gives the frame a fresh state.
        const auto* existing = std::any_cast<SessionDictionaryPtr>(&it->second);
        if (!existing || !*existing) it->second = std::make_shared<SessionDictionary>();
        // Cast anew, because the value that existing points into may just have been replaced.
        frameState = std::any_cast<SessionDictionaryPtr>(it->second);
    } else {
        // An unregistered frame gets a state that lives on the frame alone and is not saved.
        frameState = std::make_shared<SessionDictionary>();
    }
    frame.SetValue(FrameSessionStateProperty(), frameState);
    return frameState;
}

namespace {
// The frame saves and reads parameters of the known types in the same way as the file does.
void ShareKnownTypes() {
    // Run before each save and restore of a frame, so types added to the list since the last time
    // are included.
    for (const KnownType& known : TheState().knownTypes) {
        Frame::RegisterParameterType(known.Key, *known.Type,
                                     known.Write, [read = known.Read](const std::string& text) { return read(text); });
    }
}
} // namespace

void SuspensionManager::SaveFrameNavigationState(Frame& frame) {
    // Comes first, so that the frame can write page parameters of these types into its navigation
    // text.
    ShareKnownTypes();
    (*SessionStateForFrame(frame))["Navigation"] = frame.GetNavigationState();
}

void SuspensionManager::RestoreFrameNavigationState(Frame& frame) {
    const auto frameState = SessionStateForFrame(frame);
    const auto it = frameState->find("Navigation");
    // A frame with no saved navigation, as in a new session, is left as it is.
    if (it == frameState->end()) return;
    ShareKnownTypes();
    // An entry that is not a string throws std::bad_any_cast, which RestoreAsync wraps and
    // RegisterFrame passes on to its caller.
    frame.SetNavigationState(std::any_cast<std::string>(it->second));
}

std::string SuspensionManager::Serialize(const SessionDictionary& state) {
    pugi::xml_document doc;
    WriteDictionary(doc.append_child("SessionState"), state, 0);
    std::ostringstream out;
    // The raw format adds no indentation or line breaks to the text.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

SessionDictionaryPtr SuspensionManager::Deserialize(std::string_view xml) {
    pugi::xml_document doc;
    const auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    // Empty input fails here too, since pugixml demands a document element.
    if (!parsed) throw FileError(std::string("not well-formed XML: ") + parsed.description());
    const pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "SessionState") throw FileError("not a session-state file");
    return ReadDictionary(root, 0);
}

void SuspensionManager::SaveAsync() {
    try {
        auto& state = TheState();
        // The frames come before Serialize, because their current navigation enters the session
        // only now. A frame that has died without being unregistered is skipped, and its last
        // stored state is still written.
        for (const auto& weak : state.registeredFrames) {
            if (auto frame = weak.lock()) SaveFrameNavigationState(*frame);
        }
        const std::string text = Serialize(*state.sessionState);
        // Replaced whole: a failure or a crash half way keeps the last complete file.
        Platform::Storage::AtomicFile::WriteAll(Platform::Storage::ApplicationData::LocalFolderPath() / sessionStateFilename,
                                                text);
    } catch (...) {
        throw SuspensionManagerException(std::current_exception());
    }
}

void SuspensionManager::RestoreAsync(const std::optional<std::string>& sessionBaseKey) {
    auto& state = TheState();
    // Starts from an empty session, so nothing of the old one is mixed with what the file holds.
    state.sessionState = std::make_shared<SessionDictionary>();
    try {
        const auto path = Platform::Storage::ApplicationData::LocalFolderPath() / sessionStateFilename;
        std::ifstream in(path, std::ios::binary);
        // A missing file is an error as well, so callers must expect the exception when nothing
        // has been saved yet.
        if (!in) throw std::runtime_error("session state: the file " + path.string() + " cannot be opened");
        std::stringstream text;
        text << in.rdbuf();
        state.sessionState = Deserialize(text.str());
        for (const auto& weak : state.registeredFrames) {
            auto frame = weak.lock();
            // Restores one group of frames at a time: a call with "main" passes over a frame
            // registered without a base key.
            if (!frame || BaseKeyOf(*frame) != sessionBaseKey) continue;
            // Without this, SessionStateForFrame would return the dictionary cached from the old
            // session and the loaded navigation would go unseen.
            frame->ClearValue(FrameSessionStateProperty());
            RestoreFrameNavigationState(*frame);
        }
    } catch (...) {
        // Whatever was loaded is dropped, so after a failure the session is empty rather than
        // partly used. The cause travels inside the exception.
        state.sessionState = std::make_shared<SessionDictionary>();
        throw SuspensionManagerException(std::current_exception());
    }
}

// Clears the static state alone; keys and cached dictionaries already set on frames stay there, so
// a test needs new frames.
void SuspensionManager::ResetForTesting() {
    auto& state = TheState();
    state.sessionState = std::make_shared<SessionDictionary>();
    state.knownTypes.clear();
    state.registeredFrames.clear();
}

} // namespace TalWinRT
