#pragma once

#include "dashboard/service/IAuditService.h"

#include <mutex>
#include <string>

namespace TalWinRT {

// An audit trail kept in memory for the life of the object; each event also leaves one
// line in the support log.
class DesignAuditService final : public IAuditService {
public:
    DesignAuditService() = default;

    // Throws std::invalid_argument ("evt") for a missing event, storing nothing. Throws
    // std::runtime_error when the support-log line cannot be written; the event is then
    // already stored and published.
    void EmitAsync(const AuditEventPtr& evt) override;
    std::vector<AuditEventPtr> QueryAsync(const std::optional<AuditQuery>& query) override;
    Platform::Runtime::IObservable<AuditEventPtr>& Live() override { return mLive; }
    std::unique_ptr<std::istream> ExportAsync(const std::optional<AuditQuery>& query,
                                              AuditExportFormat format) override;

    static std::string BuildCsv(const std::vector<AuditEventPtr>& events);
    static std::string BuildJson(const std::vector<AuditEventPtr>& events);
    static std::string Escape(const std::optional<std::string>& value);
    static std::string Normalize(const std::optional<std::string>& value);
    static std::string OutcomeName(StatusKind kind);

private:
    std::mutex mLock;
    std::vector<AuditEventPtr> mEvents;
    Platform::Runtime::ObservableEventStream<AuditEventPtr> mLive;
};

} // namespace TalWinRT
