/*
 * Builds the widgets of an app bar that carries commands and keeps the command elements in step
 * with them. An appended command goes through Adopt, which claims the parent link, then into a Qt
 * layout, then into the list that shares its ownership. A click on the more button flips IsOpen,
 * and the property change that follows shows or hides the secondary list.
 */
#include "platform/xaml/CommandBar.h"

#include "platform/xaml/AppBarLook.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <stdexcept>

namespace Platform::Xaml {

CommandBar::CommandBar() {
    auto* row = static_cast<QBoxLayout*>(Row()->layout());
    mPrimaryRow = new QWidget(Row());
    auto* primary = new QHBoxLayout(mPrimaryRow);
    primary->setContentsMargins(0, 0, 0, 0);
    primary->setSpacing(0);
    // The stretch stands before the commands, so spare width can go ahead of them and the more
    // button stays last in the row.
    row->addStretch(0);
    row->addWidget(mPrimaryRow);
    mMore = new QToolButton(Row());
    ShowAppBarLook(*mMore, "More", "More", true);
    mMore->setVisible(false);
    QObject::connect(mMore, &QToolButton::clicked, mMore, [this] { PerformMoreClick(); });
    row->addWidget(mMore);

    mSecondaryList = new QWidget(Widget());
    auto* secondary = new QVBoxLayout(mSecondaryList);
    secondary->setContentsMargins(4, 0, 4, 4);
    secondary->setSpacing(0);
    secondary->setAlignment(Qt::AlignRight);
    mSecondaryList->setVisible(false);
    Widget()->layout()->addWidget(mSecondaryList);
}

CommandBar::~CommandBar() {
    // A QWidget deletes its child widgets, and a command may outlive the bar through another
    // shared_ptr. So each widget is taken out of the bar and the command's parent link is cleared.
    for (auto* list : {&mPrimary, &mSecondary}) {
        for (const auto& command : *list) {
            command->Widget()->setParent(nullptr);
            SetParent(*command, nullptr);
        }
    }
}

// Runs before a layout or list is touched, so a refused command leaves the bar as it was.
void CommandBar::Adopt(FrameworkElement& command) {
    if (command.Parent()) throw std::invalid_argument("CommandBar: the command already has a parent");
    SetParent(command, this);
}

void CommandBar::AppendPrimaryCommand(std::shared_ptr<FrameworkElement> command) {
    Adopt(*command);
    mPrimaryRow->layout()->addWidget(command->Widget());
    mPrimary.push_back(std::move(command));
}

void CommandBar::AppendSecondaryCommand(std::shared_ptr<FrameworkElement> command) {
    Adopt(*command);
    mSecondaryList->layout()->addWidget(command->Widget());
    mSecondary.push_back(std::move(command));
    mMore->setVisible(true);
}

std::vector<FrameworkElement*> CommandBar::LogicalChildren() const {
    std::vector<FrameworkElement*> children = AppBar::LogicalChildren();
    for (const auto* list : {&mPrimary, &mSecondary}) {
        for (const auto& command : *list) children.push_back(command.get());
    }
    return children;
}

bool CommandBar::AddLayoutChild(std::shared_ptr<FrameworkElement> child) {
    AppendPrimaryCommand(std::move(child));
    return true;
}

bool CommandBar::AddLayoutPropertyChild(const std::string& property, std::shared_ptr<FrameworkElement> child) {
    if (property == "PrimaryCommands") return AddLayoutChild(std::move(child));
    if (property == "SecondaryCommands") {
        AppendSecondaryCommand(std::move(child));
        return true;
    }
    // Calls the base by name, since this class's own AddLayoutChild would make the content a
    // primary command.
    if (property == "Content") return AppBar::AddLayoutChild(std::move(child));
    return AppBar::AddLayoutPropertyChild(property, std::move(child));
}

void CommandBar::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    // An open bar without secondary commands keeps the list hidden, so its margins take no room.
    if (args.Property == IsOpenProperty()) mSecondaryList->setVisible(IsOpen() && !mSecondary.empty());
    AppBar::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
