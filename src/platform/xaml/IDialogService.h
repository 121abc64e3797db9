#pragma once

#include "platform/xaml/MessageDialogRequest.h"

#include <memory>
#include <optional>

namespace Platform::Xaml {

// Shows message dialogs. The UI layer registers the real one; until then, and in tests,
// a HeadlessDialogService answers.
class IDialogService {
public:
    virtual ~IDialogService() = default;

    // Shows the dialog and blocks until it is closed. Gives the index of the chosen command,
    // or nothing when the dialog was closed without one. A dialog that cannot be shown
    // raises.
    virtual std::optional<size_t> ShowMessageDialogAsync(const MessageDialogRequest& request) = 0;

    static std::shared_ptr<IDialogService> Instance();
    // nullptr installs a fresh HeadlessDialogService with no answers.
    static void SetInstance(std::shared_ptr<IDialogService> service);
};

} // namespace Platform::Xaml
