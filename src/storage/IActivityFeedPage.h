#pragma once

namespace TalWinRT {

// A page that shows the activity feed (the patient selection page).
class IActivityFeedPage {
public:
    virtual ~IActivityFeedPage() = default;
    // Starts the reload of the feed and returns at once. Called on the UI thread.
    virtual void LoadActivityFeed() = 0;
};

} // namespace TalWinRT
