/*
 * Checks a command built from callables: its condition answers CanExecute but does not gate
 * Execute, a null action is refused at construction, and change subscribers are called until they
 * are removed. The tests share no state and need no window or event loop.
 */
#include "shell/RelayCommand.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using TalWinRT::RelayCommand;

TEST(RelayCommandTest, ConditionDecidesCanExecuteButNeverStopsExecute) {
    int runs = 0;
    RelayCommand always([&runs] { ++runs; });
    EXPECT_TRUE(always.CanExecute({}));

    bool allowed = false;
    RelayCommand guarded([&runs] { ++runs; }, [&allowed] { return allowed; });
    EXPECT_FALSE(guarded.CanExecute(std::any(42)));
    guarded.Execute({});
    EXPECT_EQ(runs, 1) << "Execute runs the action without consulting the condition";
    allowed = true;
    EXPECT_TRUE(guarded.CanExecute({}));
}

TEST(RelayCommandTest, MissingActionIsRefusedNamingIt) {
    try {
        RelayCommand command(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        // Only the word "execute" is required, so the rest of the message can be reworded.
        EXPECT_NE(std::string(e.what()).find("execute"), std::string::npos);
    }
}

TEST(RelayCommandTest, RaiseCanExecuteChangedReachesEachSubscriberWithTheCommand) {
    RelayCommand command([] {});
    command.RaiseCanExecuteChanged(); // nobody listens: nothing happens
    int calls = 0;
    Platform::Xaml::ICommand* sender = nullptr;
    const auto first = command.CanExecuteChanged().Add([&](Platform::Xaml::ICommand& s) { ++calls, sender = &s; });
    command.CanExecuteChanged().Add([&](Platform::Xaml::ICommand&) { ++calls; });
    command.RaiseCanExecuteChanged();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sender, &command);
    command.CanExecuteChanged().Remove(first);
    command.RaiseCanExecuteChanged();
    // The first raise made 2 calls and this one adds 1; a removed handler that still fired would
    // make it 4.
    EXPECT_EQ(calls, 3);
}

} // namespace
