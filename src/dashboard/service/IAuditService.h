#pragma once

#include "dashboard/service/DesignAuditModels.h"
#include "platform/runtime/ObservableEventStream.h"

#include <memory>
#include <sstream>
#include <vector>

namespace TalWinRT {

using AuditEventPtr = std::shared_ptr<AuditEventModel>;

class IAuditService {
public:
    virtual ~IAuditService() = default;
    virtual void EmitAsync(const AuditEventPtr& evt) = 0;
    virtual std::vector<AuditEventPtr> QueryAsync(const std::optional<AuditQuery>& query) = 0;
    virtual Platform::Runtime::IObservable<AuditEventPtr>& Live() = 0;
    // The export text as UTF-8 without a byte-order mark, positioned at its start.
    virtual std::unique_ptr<std::istream> ExportAsync(const std::optional<AuditQuery>& query,
                                                      AuditExportFormat format) = 0;
};

} // namespace TalWinRT
