/*
 * Gives the hub tests their data and their surroundings. The free functions build rows, events and
 * snapshots in which the fields the view model reads are already filled, and a test changes just
 * the ones it is about. The fixture wires a scripted service to a view model under a virtual
 * runtime; Load puts a snapshot into the service and runs a refresh to its end, after which the
 * helpers look up rows and names in the view model's lists.
 */
#pragma once

#include "dashboard/viewmodels/DicomHubViewModel.h"
#include "dashboard/hub/FakeDashboardService.h"
#include "platform/runtime/DateTime.h"
#include "platform/xaml/Application.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace HubViewTest {

using namespace TalWinRT;
using Row = ConnectionDashboardRow;
using Event = DicomTrafficEventRow;
using Platform::Xaml::Visibility;

// Rows and events as the dashboard service words them.
inline Row Listener(const std::string& ae = "TALVANE", StatusKind kind = StatusKind::Ok, const std::string& label = "Running") {
    Row r;
    r.Kind = "local-listener";
    r.SourceAETitle = ae;
    r.Name = "This workstation";
    r.Endpoint = "0.0.0.0:11112";
    r.StatusKind = kind;
    r.StatusLabel = label;
    r.ShortDetail = "Listening on 11112";
    return r;
}

inline Row Remote(const std::string& ae, const std::string& name, const std::string& roleKind, StatusKind kind = StatusKind::Ok,
                  const std::string& label = "Ready") {
    // Any role kind other than "modality" gives the role "PACS" and the direction "Outbound", so a
    // "peer" row lands on the outbound side as well.
    Row r;
    r.Kind = "remote-source";
    r.IsRemoteSource = true;
    r.SourceAETitle = ae;
    r.Name = name;
    r.RoleKind = roleKind;
    r.Role = roleKind == "modality" ? "Modality" : "PACS";
    r.Direction = roleKind == "modality" ? "Inbound" : "Outbound";
    r.Host = "192.0.2.10";
    r.Port = 104;
    r.Endpoint = "192.0.2.10:104";
    r.StatusKind = kind;
    r.StatusLabel = label;
    return r;
}

// An event at ms milliseconds after 2026-12-28 10:00:00 UTC (none: without a readable time).
inline Event At(std::optional<int64_t> ms, const std::string& category, const std::string& direction,
                const std::string& detail, const std::string& peer = {}) {
    Event e;
    if (ms) {
        const int64_t base = Platform::Runtime::DateTime(2026, 12, 28, 10, 0, 0, Platform::Runtime::DateTimeKind::Utc).Ticks();
        e.Timestamp = Platform::Runtime::DateTimeOffset(
            Platform::Runtime::DateTime(base + *ms * Platform::Runtime::DateTime::TicksPerMillisecond,
                                        Platform::Runtime::DateTimeKind::Utc));
        // Minutes and seconds come from ms while the hour is fixed: 400180 ms is 400 s and gives
        // "10:06:40". Keep ms from 0 to below one hour, or the text no longer agrees with the
        // timestamp.
        const int64_t seconds = *ms / 1000;
        auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
        e.TimeText = "10:" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
    }
    e.Category = category;
    e.Direction = direction;
    e.Detail = detail;
    e.Summary = category + " event";
    // An empty peer leaves the field unset, which the view model treats as an event that names no
    // peer.
    if (!peer.empty()) e.PeerAETitle = peer;
    e.StatusKind = StatusKind::Ok;
    e.StatusLabel = "OK";
    return e;
}

inline ConnectionDashboardSnapshot Snapshot(std::vector<Row> rows, std::vector<Event> events = {}) {
    ConnectionDashboardSnapshot s;
    s.OverallStatusKind = StatusKind::Ok;
    s.OverallStatusLabel = "Online";
    s.Summary = "Hub online";
    s.LastRefreshedText = "Refreshed Dec 28, 10:00 AM";
    s.Connections = std::move(rows);
    s.TrafficEvents = std::move(events);
    return s;
}

// A view model on a scripted service, with a virtual clock and a manual UI dispatcher.
class HubViewFixture : public ::testing::Test {
protected:
    // A derived fixture that overrides this must call it first, as both pointers are null until
    // then.
    void SetUp() override {
        service = std::make_shared<FakeDashboardService>();
        vm = std::make_shared<DicomHubViewModel>(service);
    }

    void Load(ConnectionDashboardSnapshot snapshot) {
        service->SetSnapshot(std::move(snapshot));
        rt.RunToCompletion(vm->RefreshAsync());
    }
    // The view model's copy of the connection with that AE title.
    DicomHubViewModel::RowPtr RowOf(const std::string& ae) {
        // The title is compared exactly, so "CT" does not find " ct ". Setup rows come last
        // because they also hold the listener. Look a row up again after each Load instead of
        // keeping the pointer; null means no match.
        for (const auto& list : {vm->InboundConnections(), vm->OutboundConnections(), vm->SetupRows()}) {
            for (const auto& row : list->Snapshot()) {
                if (row->SourceAETitle == ae) return row;
            }
        }
        return nullptr;
    }
    std::vector<std::string> CardNames(const std::shared_ptr<DicomHubViewModel::CardCollection>& cards) {
        std::vector<std::string> names;
        for (const auto& card : cards->Snapshot()) names.push_back(card->Name);
        return names;
    }
    // "(none)" means no selection, while an empty string is a selected row without a title.
    std::string SelectedAe() { return vm->SelectedConnection() ? vm->SelectedConnection()->SourceAETitle.value_or("") : "(none)"; }

    // Declared first and so destroyed last, after the view model and the service that work on it.
    TestKit::VirtualRuntime rt;
    std::shared_ptr<FakeDashboardService> service;
    std::shared_ptr<DicomHubViewModel> vm;
};

} // namespace HubViewTest
