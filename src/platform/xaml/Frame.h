#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/Navigation.h"
#include "platform/xaml/Page.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Xaml {

// Shows one page at a time and keeps the pages behind and ahead of it. Each navigation,
// also back and forward, makes a new page of the entry's type.
//
// Order of one navigation: the current page's OnNavigatedFrom, the history moves, the new
// page becomes the content, Navigated, then the new page's OnNavigatedTo (so BackStackDepth
// there counts the entries behind the new page).
class Frame : public FrameworkElement {
public:
    using PageFactory = std::function<std::shared_ptr<Page>()>;
    using NavigatedHandler = std::function<void(Frame& sender, const NavigationEventArgs& e)>;
    using NavigationFailedHandler = std::function<void(Frame& sender, NavigationFailedEventArgs& e)>;

    // Pages are known by their full name ("TalWinRT.SelectPatientPage").
    static void RegisterPageType(const std::string& fullName, PageFactory factory);
    template <class P>
    static void RegisterPageType(const std::string& fullName) {
        RegisterPageType(fullName, [] { return std::make_shared<P>(); });
    }
    static bool IsPageTypeRegistered(const std::string& fullName);

    // A parameter type the navigation state may hold besides text, numbers and true/false,
    // saved as the text write gives and read back by read. The state names it by key; a
    // state naming another key does not load.
    using ParameterWriter = std::function<std::string(const std::any& value)>;
    using ParameterReader = std::function<std::any(const std::string& text)>;
    static void RegisterParameterType(const std::string& key, const std::type_info& type, ParameterWriter write,
                                      ParameterReader read);

    Frame();
    ~Frame() override;

    // False (after NavigationFailed) when the type is not registered or the page cannot be
    // made; the frame then stays where it was.
    bool Navigate(const std::string& pageType, std::any parameter = {});
    bool CanGoBack() const { return !mBack.empty(); }
    bool CanGoForward() const { return !mForward.empty(); }
    void GoBack();
    void GoForward();
    size_t BackStackDepth() const { return mBack.size(); }
    // Forgets the nearest entry behind the current page (going back then skips it);
    // nothing when there is none.
    void RemoveLastBackEntry() {
        if (!mBack.empty()) mBack.pop_back();
    }
    // The page types behind the current page, farthest first.
    std::vector<std::string> BackStackPageTypes() const {
        std::vector<std::string> types;
        for (const auto& entry : mBack) types.push_back(entry.type);
        return types;
    }

    const std::shared_ptr<Page>& Content() const { return mPage; }
    std::string CurrentSourcePageType() const { return mCurrent.type; }

    void AddNavigated(NavigatedHandler handler) { mNavigated.push_back(std::move(handler)); }
    void AddNavigationFailed(NavigationFailedHandler handler) { mFailed.push_back(std::move(handler)); }

    // The history as text. Parameters may be empty, text, whole numbers, numbers,
    // true/false or a registered parameter type; another type throws std::invalid_argument.
    std::string GetNavigationState() const;
    // Restores a history saved by GetNavigationState and shows its current page (mode
    // Refresh). Only registered page types are made: text naming another, or text that
    // does not parse, throws std::invalid_argument and leaves the frame as it was.
    void SetNavigationState(const std::string& state);

    std::vector<FrameworkElement*> LogicalChildren() const override;

private:
    struct Entry {
        std::string type;
        std::any parameter;
    };

    bool Show(const Entry& target, NavigationMode mode);
    std::shared_ptr<Page> MakePage(const std::string& type, std::exception_ptr& error) const;

    Entry mCurrent;
    std::shared_ptr<Page> mPage;
    std::vector<Entry> mBack;    // nearest last
    std::vector<Entry> mForward; // nearest last
    std::vector<NavigatedHandler> mNavigated;
    std::vector<NavigationFailedHandler> mFailed;
};

} // namespace Platform::Xaml
