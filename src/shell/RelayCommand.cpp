/*
 * Wraps an action and an optional condition as a command, with the condition asked separately from
 * running.
 */
#include "shell/RelayCommand.h"

#include <stdexcept>

namespace TalWinRT {

RelayCommand::RelayCommand(std::function<void()> execute) : RelayCommand(std::move(execute), nullptr) {}

RelayCommand::RelayCommand(std::function<void()> execute, std::function<bool()> canExecute)
    : _execute(std::move(execute)), _canExecute(std::move(canExecute)) {
    // An empty action is refused here, so Execute needs no check.
    if (!_execute) throw std::invalid_argument("Value cannot be null. (Parameter 'execute')");
}

bool RelayCommand::CanExecute(const std::any& /*parameter*/) { return !_canExecute || _canExecute(); }

// Runs without asking CanExecute; callers check first.
void RelayCommand::Execute(const std::any& /*parameter*/) { _execute(); }

void RelayCommand::RaiseCanExecuteChanged() { CanExecuteChanged().Raise(*this); }

} // namespace TalWinRT
