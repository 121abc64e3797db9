#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Xaml {

// One button of a message dialog: the label shown and the id the choice reports.
struct UICommand {
    std::string Label;
    std::string Id;

    friend bool operator==(const UICommand&, const UICommand&) = default;
};

// A modal message dialog as the code asks for it. Enter chooses the default command,
// Escape the cancel command; without them the platform's own choice applies.
struct MessageDialogRequest {
    std::string Content;
    std::string Title;
    std::vector<UICommand> Commands;
    std::optional<size_t> DefaultCommandIndex;
    std::optional<size_t> CancelCommandIndex;
};

} // namespace Platform::Xaml
