#pragma once

#include "appcore/OutboundEvent.h"

#include <cstddef>
#include <string>

namespace TalWinRT {

// The operations that StorageMgr::CallDataStoreAsync runs, each named after the operation
// it starts. The values never leave the process; logs print their names.
enum class DataStoreMethod {
    LoadTodaysPatientsAsync,
    LoadAllPatientsAsync,
    LoadRecentActivityAsync,
    LoadPatientsFromQueryAsync,
    LoadPatientFromQueryAsync,
    SuperSearchPatientsAsync,
    InsertPatientAsync,
    UpsertPatientAsync,
    DeletePatientAsync,
    LoadImgsAsync,
    UpsertImgAsync,
    DeleteImgAsync,
    LoadLocationsAsync,
    LoadDevicesAsync,
    LoadModalitiesAsync,
};

inline constexpr size_t kDataStoreMethodCount = static_cast<size_t>(DataStoreMethod::LoadModalitiesAsync) + 1;

// "LoadImgsAsync", ...; the number for a value outside the list.
std::string ToString(DataStoreMethod method);
// The same name for alerts and telemetry; empty for a value outside the list.
Outbound::FixedText NameOf(DataStoreMethod method);

} // namespace TalWinRT
