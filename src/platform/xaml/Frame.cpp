/*
 * Navigates between pages made by name from a registry that all frames share. Navigate, GoBack,
 * GoForward and SetNavigationState all end in Show, which makes the new page first and only then
 * lets the old one go and moves the history. The history holds type names and parameters, not
 * pages, so it can be written as JSON and read back. Page and parameter types must be registered
 * before a navigation or a saved state uses them.
 */
#include "platform/xaml/Frame.h"

#include <nlohmann/json.hpp>

#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace Platform::Xaml {

namespace {

// Guards both registries below. It is not recursive, so registered functions are copied out under
// it and called after it is released; one that registers something itself would otherwise
// deadlock.
std::mutex gPagesLock;
// Made on first use, so a registration that runs during static initialization finds the map
// already constructed.
std::map<std::string, Frame::PageFactory>& Pages() {
    static std::map<std::string, Frame::PageFactory> pages;
    return pages;
}

struct ParameterType {
    std::string key;
    // Type information lives as long as the program, so the pointer stays valid. Comparisons go
    // through the objects, not their addresses.
    const std::type_info* type;
    Frame::ParameterWriter write;
    Frame::ParameterReader read;
};

std::vector<ParameterType>& ParameterTypes() {
    static std::vector<ParameterType> types;
    return types;
}

// Returns a copy, so the entry's functions can run without the lock and stay usable if the type is
// registered anew meanwhile. The match itself runs under the lock and must not register or look up
// anything.
std::optional<ParameterType> ParameterTypeOf(const std::function<bool(const ParameterType&)>& match) {
    std::lock_guard guard(gPagesLock);
    for (const auto& t : ParameterTypes()) {
        if (match(t)) return t;
    }
    return std::nullopt;
}

// Gives null for an empty parameter, else an object with one member that names the kind: int 5
// becomes {"int":5}. The casts match exact types, so a string literal, held as const char*, is not
// text here and throws unless its type is registered.
nlohmann::json SaveParameter(const std::any& p) {
    if (!p.has_value()) return nullptr;
    if (const auto* s = std::any_cast<std::string>(&p)) return {{"string", *s}};
    if (const auto* i = std::any_cast<int>(&p)) return {{"int", *i}};
    if (const auto* l = std::any_cast<int64_t>(&p)) return {{"int64", *l}};
    if (const auto* d = std::any_cast<double>(&p)) return {{"double", *d}};
    if (const auto* b = std::any_cast<bool>(&p)) return {{"bool", *b}};
    if (const auto known = ParameterTypeOf([&p](const ParameterType& t) { return *t.type == p.type(); })) {
        return {{"known", {{"type", known->key}, {"text", known->write(p)}}}};
    }
    throw std::invalid_argument("a navigation parameter of this type cannot be saved");
}

// Reverses SaveParameter. A value that does not fit its kind makes the JSON library throw its own
// exception type, which SetNavigationState turns into std::invalid_argument.
std::any LoadParameter(const nlohmann::json& j) {
    if (j.is_null()) return {};
    if (!j.is_object() || j.size() != 1) throw std::invalid_argument("navigation state: malformed parameter");
    const std::string kind = j.begin().key();
    const nlohmann::json& value = j.begin().value();
    if (kind == "string") return value.get<std::string>();
    if (kind == "int") return value.get<int>();
    if (kind == "int64") return value.get<int64_t>();
    if (kind == "double") return value.get<double>();
    if (kind == "bool") return value.get<bool>();
    if (kind == "known") {
        const std::string key = value.at("type").get<std::string>();
        const auto known = ParameterTypeOf([&key](const ParameterType& t) { return t.key == key; });
        if (!known) throw std::invalid_argument("navigation state: the parameter type '" + key + "' is not known");
        return known->read(value.at("text").get<std::string>());
    }
    throw std::invalid_argument("navigation state: unknown parameter kind '" + kind + "'");
}

} // namespace

void Frame::RegisterPageType(const std::string& fullName, PageFactory factory) {
    std::lock_guard guard(gPagesLock);
    Pages()[fullName] = std::move(factory);
}

void Frame::RegisterParameterType(const std::string& key, const std::type_info& type, ParameterWriter write,
                                  ParameterReader read) {
    std::lock_guard guard(gPagesLock);
    auto& types = ParameterTypes();
    // Drops an entry with the same key as well as one with the same type, so both stay unique:
    // saving looks up by type, loading by key.
    std::erase_if(types, [&](const ParameterType& t) { return t.key == key || *t.type == type; });
    types.push_back(ParameterType{key, &type, std::move(write), std::move(read)});
}

bool Frame::IsPageTypeRegistered(const std::string& fullName) {
    std::lock_guard guard(gPagesLock);
    return Pages().contains(fullName);
}

Frame::Frame() : FrameworkElement(std::make_unique<QWidget>()) {
    auto* layout = new QVBoxLayout(Widget());
    layout->setContentsMargins(0, 0, 0, 0);
}

// The page may outlive the frame, as Content hands out shared pointers. Its widget has to leave
// the frame's widget here, before the base destructor deletes that one; Qt would delete it as a
// child although its element owns it.
Frame::~Frame() {
    if (mPage) {
        mPage->Widget()->setParent(nullptr);
        mPage->mFrame = nullptr;
        SetParent(*mPage, nullptr);
    }
}

// Gives null and sets error on failure. An unregistered type, a null result and an exception from
// the factory all end up in error, so Show has one failure path.
std::shared_ptr<Page> Frame::MakePage(const std::string& type, std::exception_ptr& error) const {
    PageFactory factory;
    {
        std::lock_guard guard(gPagesLock);
        const auto it = Pages().find(type);
        if (it != Pages().end()) factory = it->second;
    }
    try {
        if (!factory) throw std::invalid_argument("no page type is registered as '" + type + "'");
        auto page = factory();
        if (!page) throw std::runtime_error("the page '" + type + "' could not be made");
        return page;
    } catch (...) {
        error = std::current_exception();
        return nullptr;
    }
}

bool Frame::Navigate(const std::string& pageType, std::any parameter) {
    return Show(Entry{pageType, std::move(parameter)}, NavigationMode::New);
}

void Frame::GoBack() {
    // The entry is passed while still in the history; Show takes it out only once its page exists,
    // so a failed step back can be tried again.
    if (CanGoBack()) Show(mBack.back(), NavigationMode::Back);
}

void Frame::GoForward() {
    if (CanGoForward()) Show(mForward.back(), NavigationMode::Forward);
}

bool Frame::Show(const Entry& targetIn, NavigationMode mode) {
    const Entry target = targetIn; // the history moves below
    std::exception_ptr error;
    auto page = MakePage(target.type, error);
    // Neither the page nor the history has been touched so far, so a failure only needs reporting.
    if (!page) {
        NavigationFailedEventArgs failed{target.type, error, false};
        // Runs over a copy, since a handler may add another and so reallocate the vector.
        const auto handlers = mFailed;
        for (const auto& handler : handlers) handler(*this, failed);
        return false;
    }
    NavigationEventArgs args{target.type, target.parameter, mode, page.get()};
    if (mPage) {
        // The old page hears of it while it is still attached and the history still unchanged.
        mPage->OnNavigatedFrom(args);
        mPage->Widget()->setParent(nullptr);
        mPage->mFrame = nullptr;
        SetParent(*mPage, nullptr);
        // The unloaded run shares ownership of the page, because mPage is replaced below and may
        // be its last owner.
        mPage->RaiseUnloaded(mPage);
    }
    // The first page of a frame has nothing to leave behind; without this check an empty entry
    // would go onto the back list.
    const bool hadPage = mPage != nullptr;
    switch (mode) {
    case NavigationMode::New:
        if (hadPage) mBack.push_back(mCurrent);
        mForward.clear();
        break;
    // With A behind and B shown, going back leaves B as the nearest entry ahead, nothing behind,
    // and A current.
    case NavigationMode::Back:
        mForward.push_back(mCurrent);
        mBack.pop_back();
        break;
    case NavigationMode::Forward:
        mBack.push_back(mCurrent);
        mForward.pop_back();
        break;
    // SetNavigationState has already put both lists in place, and the page being replaced is not
    // part of them.
    case NavigationMode::Refresh:
        break;
    }
    mCurrent = target;
    mPage = page;
    Widget()->layout()->addWidget(mPage->Widget());
    mPage->mFrame = this;
    SetParent(*mPage, this);
    const auto handlers = mNavigated;
    for (const auto& handler : handlers) handler(*this, args);
    // Uses the local pointer: a Navigated handler may have navigated on and replaced mPage, and
    // this one keeps the page alive for the call.
    page->OnNavigatedTo(args);
    return true;
}

// Writes the lists in stored order, nearest entry last, as SetNavigationState reads them. The
// "current" member is left out while no page is shown.
std::string Frame::GetNavigationState() const {
    auto entries = [](const std::vector<Entry>& list) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : list) out.push_back({{"type", e.type}, {"parameter", SaveParameter(e.parameter)}});
        return out;
    };
    nlohmann::json state = {{"back", entries(mBack)}, {"forward", entries(mForward)}};
    if (mPage) state["current"] = {{"type", mCurrent.type}, {"parameter", SaveParameter(mCurrent.parameter)}};
    return state.dump();
}

void Frame::SetNavigationState(const std::string& text) {
    // Everything is read into locals first, so text that fails halfway has changed nothing in the
    // frame.
    std::vector<Entry> back, forward;
    std::optional<Entry> current;
    try {
        const auto state = nlohmann::json::parse(text);
        auto read = [](const nlohmann::json& e) {
            Entry entry{e.at("type").get<std::string>(), LoadParameter(e.at("parameter"))};
            // Pages are made only of types the application registered, never of any
            // name the text may hold.
            if (!IsPageTypeRegistered(entry.type)) {
                throw std::invalid_argument("navigation state names an unknown page '" + entry.type + "'");
            }
            return entry;
        };
        for (const auto& e : state.at("back")) back.push_back(read(e));
        for (const auto& e : state.at("forward")) forward.push_back(read(e));
        if (state.contains("current")) current = read(state.at("current"));
    } catch (const std::invalid_argument&) {
        // These already carry a message of their own; the handler below wraps the JSON library's
        // errors.
        throw;
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("navigation state does not parse: ") + e.what());
    }
    if (!current) {
        // Entries behind or ahead need a page between them. A state with neither history nor page
        // is accepted and leaves the frame alone.
        if (!back.empty() || !forward.empty()) throw std::invalid_argument("navigation state has history but no page");
        return;
    }
    std::vector<Entry> oldBack = std::move(mBack), oldForward = std::move(mForward);
    // Set before Show, so Navigated handlers and the page's OnNavigatedTo see the restored
    // history.
    mBack = std::move(back);
    mForward = std::move(forward);
    if (!Show(*current, NavigationMode::Refresh)) {
        mBack = std::move(oldBack);
        mForward = std::move(oldForward);
        throw std::invalid_argument("navigation state: the page '" + current->type + "' could not be made");
    }
}

// Lets walks over the element tree, such as name lookup and data context changes, reach the page
// shown.
std::vector<FrameworkElement*> Frame::LogicalChildren() const {
    if (!mPage) return {};
    return {mPage.get()};
}

} // namespace Platform::Xaml
