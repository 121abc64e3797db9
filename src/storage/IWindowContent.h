#pragma once

#include "storage/IActivityFeedPage.h"

#include <memory>

namespace TalWinRT {

// What the main window shows, as far as the data store needs to know. Registered by the
// shell through DataStoreHooks.
class IWindowContent {
public:
    virtual ~IWindowContent() = default;
    // The patient selection page when it is the current page of the window's root frame;
    // null for any other content (another page, no frame). Called on the UI thread.
    virtual std::shared_ptr<IActivityFeedPage> ShownActivityFeedPage() = 0;
};

} // namespace TalWinRT
