#pragma once

#include "platform/xaml/AppBar.h"

#include <memory>
#include <vector>

class QToolButton;

namespace Platform::Xaml {

// An app bar with bar buttons: the primary commands in a row after the content, the
// secondary commands in a list under the row, shown while the bar is open (the bar's "more"
// button opens and closes it).
class CommandBar : public AppBar {
public:
    CommandBar();
    ~CommandBar() override;

    size_t PrimaryCommandCount() const { return mPrimary.size(); }
    const std::shared_ptr<FrameworkElement>& PrimaryCommandAt(size_t index) const { return mPrimary.at(index); }
    size_t SecondaryCommandCount() const { return mSecondary.size(); }
    const std::shared_ptr<FrameworkElement>& SecondaryCommandAt(size_t index) const { return mSecondary.at(index); }
    // Throw std::invalid_argument for an element that already has a parent.
    void AppendPrimaryCommand(std::shared_ptr<FrameworkElement> command);
    void AppendSecondaryCommand(std::shared_ptr<FrameworkElement> command);

    // What a user's click on the "more" button does.
    void PerformMoreClick() { IsOpen(!IsOpen()); }
    // Shown only while there are secondary commands.
    QToolButton* MoreButton() const { return mMore; }

    std::vector<FrameworkElement*> LogicalChildren() const override;
    // Children of the layout are primary commands; a content goes in <CommandBar.Content>.
    bool AddLayoutChild(std::shared_ptr<FrameworkElement> child) override;
    bool AddLayoutPropertyChild(const std::string& property, std::shared_ptr<FrameworkElement> child) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    void Adopt(FrameworkElement& command);

    QWidget* mPrimaryRow = nullptr;
    QWidget* mSecondaryList = nullptr;
    QToolButton* mMore = nullptr;
    std::vector<std::shared_ptr<FrameworkElement>> mPrimary;
    std::vector<std::shared_ptr<FrameworkElement>> mSecondary;
};

} // namespace Platform::Xaml
