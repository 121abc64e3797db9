#pragma once

// Header-only on purpose: the test kit library stays free of application types, and only
// the tests that include this (and so link the application object) pay for it.

#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/TelemetryClient.h"
#include "support/ScriptedHttpServer.h"

#include <memory>

namespace TestKit {

// A deployment whose alert webhook and telemetry endpoint are a fake on loopback, so that
// code under test may raise alerts and telemetry as it does in the field, without the
// "feature off" lines of a deployment that names neither. Restores an empty deployment
// when it goes away.
class ReportingChannels {
public:
    ReportingChannels() {
        server.On("POST", "/services/hook", ScriptedReply::Text("ok"));
        server.On("POST", "/v2/track", ScriptedReply::Json({{"itemsReceived", 1}, {"itemsAccepted", 1}}));
        server.Start();
        TalWinRT::DeploymentSettings settings;
        settings.AlertWebhookUrl = server.BaseUrl() + "/services/hook";
        settings.TelemetryInstrumentationKey = "00000000-0000-0000-0000-000000000001";
        settings.TelemetryIngestionEndpoint = server.BaseUrl() + "/v2/track";
        TalWinRT::DeploymentSettings::Install(settings);
        TalWinRT::App::slackWebhookUrl = *settings.AlertWebhookUrl;
        TalWinRT::TelemetryClient::InstallInstance(std::make_unique<TalWinRT::TelemetryClient>(
            settings.TelemetryInstrumentationKey, settings.TelemetryIngestionEndpoint));
    }
    ~ReportingChannels() {
        TalWinRT::TelemetryClient::InstallInstance(nullptr);
        TalWinRT::App::slackWebhookUrl = std::string();
        TalWinRT::DeploymentSettings::Install(std::nullopt);
        server.Stop();
    }
    ReportingChannels(const ReportingChannels&) = delete;
    ReportingChannels& operator=(const ReportingChannels&) = delete;

    ScriptedHttpServer server;
};

} // namespace TestKit
