/*
 * Keeps one bridge for the whole process in a static slot that Register replaces and Current
 * reads. Both go through the atomic shared_ptr functions, so they may run on different threads.
 * While the slot is empty, Current hands out one shared fallback.
 */
#include "dicomhub/export/DicomExportBridge.h"

#include <atomic>

namespace Dicomhub::Export {

namespace {

class UnregisteredBridge : public IDicomExportBridge {
public:
    std::shared_ptr<TalWinRT::Patient> TryHydratePatientAsync(std::shared_ptr<TalWinRT::Patient> patient,
                                                              const std::optional<std::string>&,
                                                              const std::optional<std::string>&) override {
        // The same pointer goes back, so a null patient stays null.
        return patient;
    }
    DicomExportMaterialization MaterializeImageForDirectoryExportAsync(std::shared_ptr<TalWinRT::Patient>,
                                                                       std::shared_ptr<TalWinRT::Img>) override {
        // The null Instance makes Succeeded() false; the code and detail carry the reason.
        return {nullptr, std::string("materialization-failed"),
                std::string("No DICOM materialization service is registered.")};
    }
    std::optional<std::string> BuildDate(int64_t) override { return std::nullopt; }
    std::optional<std::string> BuildPatientSex(const TalWinRT::Patient*, const TalWinRT::Img*) override {
        return std::nullopt;
    }
    std::optional<std::string> BuildPatientAge(const TalWinRT::Patient*, const TalWinRT::Img*) override {
        return std::nullopt;
    }
};

// A function-local static is built on first use, so registering during another unit's static
// initialisation still finds it constructed.
std::shared_ptr<IDicomExportBridge>& Slot() {
    static std::shared_ptr<IDicomExportBridge> slot;
    return slot;
}

} // namespace

void IDicomExportBridge::Register(std::shared_ptr<IDicomExportBridge> bridge) {
    // Registering null empties the slot and brings the fallback back. Callers holding the earlier
    // bridge keep it alive.
    std::atomic_store(&Slot(), std::move(bridge));
}

std::shared_ptr<IDicomExportBridge> IDicomExportBridge::Current() {
    if (auto bridge = std::atomic_load(&Slot())) return bridge;
    static const auto fallback = std::make_shared<UnregisteredBridge>();
    return fallback;
}

} // namespace Dicomhub::Export
