#pragma once

#include "dashboard/service/ConnectionDashboardRecords.h"
#include "model/StatusKind.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/SolidColorBrush.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the DICOM hub summary draws, one plain record per element. The view model never
// edits a record once it is shown: it builds new ones and replaces what holds them.
namespace TalWinRT {

enum class DicomHubMode { Flow = 0, Setup = 1 };

using DicomHubBrush = std::optional<Platform::Xaml::SolidColorBrush>;

// One of the four tiles across the top of the page.
struct DicomHubStatTile {
    std::string Title;
    std::string Value;
    std::string Detail;
    DicomHubBrush DetailBrush;
    ::TalWinRT::StatusKind StatusKind = ::TalWinRT::StatusKind::Idle;
    std::string StatusLabel;
    std::string ConnectorStatusLabel;
    DicomHubBrush ConnectorLineBrush;
    std::vector<double> Points;
};

// One service of the workstation, and with the same shape one of its status pills.
struct DicomHubServiceCard {
    std::string Name;
    std::string PillLabel;
    std::string ServiceCode;
    ::TalWinRT::StatusKind StatusKind = ::TalWinRT::StatusKind::Idle;
    DicomHubBrush StatusBrush;
    std::string StatusLabel;
    std::string Detail;
    std::string CountText;
    std::string BadgeText;
    std::string BadgeTone;
    bool BadgeShowDot = true;
    std::string MetricText;
    std::vector<double> Points;
};

// One remote connection drawn on the inbound or the outbound side.
struct DicomHubConnectionCard {
    // Shared with the view model's lists, so that the page can hand the row back.
    std::shared_ptr<ConnectionDashboardRow> Source;
    std::string Name;
    std::string AeEndpointLine;
    std::string RoleTagText;
    std::string LastSeenText;
    std::string RecentActivityText;
    ::TalWinRT::StatusKind StatusKind = ::TalWinRT::StatusKind::Idle;
    DicomHubBrush StatusBrush;
    std::string StatusLabel;
    std::string ConnectorStatusLabel;
    DicomHubBrush ConnectorLineBrush;
    std::string PrimaryCapabilityLabel;
    std::string SecondaryCapabilityLabel;
    std::string TertiaryCapabilityLabel;
    Platform::Xaml::Visibility SecondaryCapabilityVisibility = Platform::Xaml::Visibility::Collapsed;
    Platform::Xaml::Visibility TertiaryCapabilityVisibility = Platform::Xaml::Visibility::Collapsed;
    std::vector<double> ActivityPoints;
    Platform::Xaml::Visibility ActivityPointsVisibility = Platform::Xaml::Visibility::Collapsed;
    Platform::Xaml::Visibility SelectedVisibility = Platform::Xaml::Visibility::Collapsed;
};

// One line of the activity list.
struct DicomHubActivityRow {
    std::string TimeText;
    std::string DirectionLabel;
    DicomHubBrush DirectionForegroundBrush;
    std::string Category;
    std::string Summary;
    std::string Detail;
    std::string Context;
    ::TalWinRT::StatusKind StatusKind = ::TalWinRT::StatusKind::Idle;
    std::string StatusLabel;
};

} // namespace TalWinRT
