/*
 * Turns a panel of menu items from the page layout into a flyout and connects its buttons. Wire
 * first takes the panel out of its parent, then hands it to the flyout, then adds the click
 * handlers. Members left null are skipped, so a page can pass just the items it has.
 */
#include "pages/common/PageMoreMenu.h"

#include "platform/xaml/Controls.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Panel.h"
#include "platform/xaml/StackPanel.h"
#include "shell/GlobalHandlers.h"
#include "shell/flyouts/SettingsFlyouts.h"

namespace TalWinRT {

using namespace Platform::Xaml;

std::unique_ptr<Flyout> PageMoreMenu::Wire(std::function<Frame*()> pageFrame) const {
    auto menu = std::make_unique<Flyout>();
    menu->Placement(FlyoutPlacementMode::Bottom);
    if (Panel) {
        // The member Panel hides the class of that name, so the type is written in full.
        if (auto* parent = dynamic_cast<Platform::Xaml::Panel*>(Panel->Parent())) {
            for (size_t i = 0; i < parent->ChildCount(); ++i) {
                if (parent->ChildAt(i) == Panel) {
                    parent->RemoveAt(i);
                    break;
                }
            }
        }
        // Made visible in case the layout holds it collapsed; from here on the flyout decides when
        // it is seen.
        Panel->Visibility(Visibility::Visible);
        menu->Content(Panel);
    }
    // The page keeps the flyout as long as these buttons, so they may hold it bare.
    Flyout* flyout = menu.get();
    if (MoreButton) MoreButton->Click.Add([flyout](Button& b, const RoutedEventArgs&) { flyout->ShowAt(b); });
    if (Logout) {
        Logout->Click.Add([flyout, pageFrame](Button&, const RoutedEventArgs&) {
            flyout->Hide();
            if (auto* f = pageFrame()) GlobalHandlers::GlobalLogoutButtonHandler(*f);
        });
    }
    // Both items open the same settings entry, so they share one handler.
    for (auto* item : {Help, Settings}) {
        if (!item) continue;
        item->Click.Add([flyout](Button&, const RoutedEventArgs&) {
            flyout->Hide();
            SettingsEntries::GlobalSettingsButtonHandler();
        });
    }
    if (Export) {
        Export->Click.Add([flyout, pageFrame](Button&, const RoutedEventArgs&) {
            flyout->Hide();
            if (auto* f = pageFrame()) GlobalHandlers::GlobalNavToPage(*f, PageTypes::ExportPage, false);
        });
    }
    return menu;
}

} // namespace TalWinRT
