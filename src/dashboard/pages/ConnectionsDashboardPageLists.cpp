/*
 * Fills the page's lists and the preset combo box from the view model, building a small tree of
 * panels, text blocks and status badges for a list row. BindLists hands a control its collection
 * together with a lambda that lays out one row through the helpers Line, Badge and Row. Some
 * controls also receive the view model's current selection, and they get it after their items. A
 * control that is null is skipped, so a layout may leave one out.
 */
#include "dashboard/pages/ConnectionsDashboardPage.h"

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {

// Null text becomes an empty block, so row lambdas can pass optional fields without testing them.
// A size of 0 or less leaves the block's default font size in place.
std::shared_ptr<TextBlock> Line(const std::optional<std::string>& text, double size, uint32_t argb) {
    auto block = std::make_shared<TextBlock>();
    block->Text(text.value_or(""));
    if (size > 0) block->FontSize(size);
    block->Foreground(StatusBadge::BrushFromArgb(argb));
    return block;
}

std::shared_ptr<StatusBadge> Badge(StatusKind kind, const std::optional<std::string>& label) {
    auto badge = std::make_shared<StatusBadge>();
    badge->Kind(kind);
    badge->Label(label);
    badge->Margin(Thickness{0, 0, 8, 0});
    return badge;
}

// Takes the vector by value and moves the pointers out of its own copy into the panel. The margin
// of 4 adds up when rows are nested: a badge line inside a vertical row sits 4 + 4 = 8 from the
// item's edge.
std::shared_ptr<StackPanel> Row(std::vector<std::shared_ptr<FrameworkElement>> children, Orientation orientation) {
    auto panel = std::make_shared<StackPanel>();
    panel->Orientation(orientation);
    panel->Margin(Thickness{4, 4, 4, 4});
    for (auto& child : children) panel->Append(std::move(child));
    return panel;
}

constexpr uint32_t kStrong = 0xFF1F2A37;
constexpr uint32_t kMuted = 0xFF4A5568;

} // namespace

void ConnectionsDashboardPage::BindLists() {
    using VM = ViewModelType;
    if (ConnectionsList) {
        ConnectionsList->SetItemsSource<VM::RowPtr>(mViewModel->Connections(), [](const VM::RowPtr& row) {
            // Only a null Endpoint gives way to ShortDetail; the test is for presence, not for
            // blank text.
            return Row({Row({Badge(row->StatusKind, row->StatusLabel), Line(row->Name, 14, kStrong)}, Orientation::Horizontal),
                        Line(row->Endpoint ? row->Endpoint : row->ShortDetail, 12, kMuted)},
                       Orientation::Vertical);
        });
        // The selection is wrapped in std::any with the pointer type the view model returns. Set
        // it after the items, because it refers to one of them.
        ConnectionsList->SelectedItem(std::any(mViewModel->SelectedConnection()));
    }
    if (WorklistList) {
        WorklistList->SetItemsSource<VM::WorklistRowPtr>(mViewModel->WorklistRows(), [](const VM::WorklistRowPtr& row) {
            return Row({Line(row->PatientName, 14, kStrong),
                        Line(VM::JoinDisplayParts(" | ", {row->PatientId, row->AccessionNumber, row->Modality,
                                                          row->ScheduledText, row->StationText}),
                             12, kMuted)},
                       Orientation::Vertical);
        });
        WorklistList->SelectedItem(std::any(mViewModel->SelectedWorklistRow()));
    }
    if (RulesList) {
        RulesList->SetItemsSource<VM::RuleRowPtr>(mViewModel->AutomationRuleRows(), [](const VM::RuleRowPtr& row) {
            return Row({Row({Badge(row->StatusKind, row->StatusLabel), Line(row->Name, 14, kStrong)}, Orientation::Horizontal),
                        Line(VM::JoinDisplayParts(" | ", {row->TriggerText, row->ActionText, row->LastRunText}), 12, kMuted)},
                       Orientation::Vertical);
        });
        RulesList->SelectedItem(std::any(mViewModel->SelectedAutomationRuleRow()));
    }
    if (RecentActivityList) {
        RecentActivityList->SetItemsSource<VM::EventPtr>(mViewModel->RecentActivity(), [](const VM::EventPtr& row) {
            return Row({Line(VM::JoinDisplayParts("  ", {row->TimeText, row->Category, row->Summary}), 12, kStrong)},
                       Orientation::Vertical);
        });
    }
    if (OperationsList) {
        OperationsList->SetItemsSource<VM::OperationPtr>(mViewModel->Operations(), [](const VM::OperationPtr& row) {
            return Row({Badge(row->StatusKind, row->StatusLabel), Line(row->Name, 13, kStrong), Line(row->CountText, 12, kMuted)},
                       Orientation::Horizontal);
        });
    }
    if (ProfilesList) {
        // This lambda captures the page itself, because the buttons it builds call back into it;
        // the click handlers must not outlive the page.
        ProfilesList->SetItemsSource<VM::ProfilePtr>(mViewModel->Profiles(), [this](const VM::ProfilePtr& row) {
            auto primary = std::make_shared<Button>();
            primary->Content(row->PrimaryActionLabel.value_or(row->ProfileExists ? "Open setup" : "Create profile"));
            // A profile that does not exist yet can always be created: with ProfileExists false
            // the button is enabled even if IsPrimaryActionEnabled is false. For an existing
            // profile that flag alone decides.
            primary->IsEnabled(row->IsPrimaryActionEnabled || !row->ProfileExists);
            // The tag is a std::string, empty when TemplateId is null, so a reader must cast to
            // exactly that type.
            primary->Tag(std::any(row->TemplateId.value_or("")));
            primary->Click.Add([this](Button& b, const RoutedEventArgs&) { Start(ProfilePrimaryActionButton_Click(b)); });
            auto secondary = std::make_shared<Button>();
            secondary->Content("Set up connection");
            secondary->Tag(std::any(row->TemplateId.value_or("")));
            secondary->Click.Add([this](Button& b, const RoutedEventArgs&) { Start(ProfilePrimaryActionButton_Click(b)); });
            return Row({Row({Badge(row->StatusKind, row->StatusLabel), Line(row->Name, 14, kStrong)}, Orientation::Horizontal),
                        Line(row->Summary, 12, kMuted), Row({primary, secondary}, Orientation::Horizontal)},
                       Orientation::Vertical);
        });
    }
    if (MwlPresetComboBox) {
        // For the combo box the lambda returns plain text instead of an element: the display name,
        // else the preset id, else an empty string.
        MwlPresetComboBox->SetItemsSource<VM::PresetPtr>(
            mViewModel->MwlPresets(), [](const VM::PresetPtr& p) { return p->DisplayName.value_or(p->PresetId.value_or("")); });
        MwlPresetComboBox->SelectedItem(std::any(mViewModel->SelectedMwlPreset()));
    }
}

} // namespace TalWinRT
