#pragma once

#include "platform/xaml/ICommand.h"

#include <functional>

namespace TalWinRT {

// A command made of its owner's two functions. Execute does not consult the condition:
// the owner's action checks again where that matters.
class RelayCommand : public Platform::Xaml::ICommand {
public:
    // An empty execute throws std::invalid_argument naming "execute".
    explicit RelayCommand(std::function<void()> execute);
    RelayCommand(std::function<void()> execute, std::function<bool()> canExecute);

    bool CanExecute(const std::any& parameter) override;
    void Execute(const std::any& parameter) override;
    void RaiseCanExecuteChanged();

private:
    std::function<void()> _execute;
    std::function<bool()> _canExecute;
};

} // namespace TalWinRT
