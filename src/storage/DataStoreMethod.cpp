/*
 * Gives a data-store operation its printable name. NameOf holds the one table of names, and
 * ToString builds on it, so logs and telemetry cannot show different names for the same operation.
 */
#include "storage/DataStoreMethod.h"

namespace TalWinRT {

Outbound::FixedText NameOf(DataStoreMethod method) {
    // There is no default label, so a compiler that checks enum switches can report an enumerator
    // without a case. A new operation needs its line here, or it gets the empty text.
    switch (method) {
        case DataStoreMethod::LoadTodaysPatientsAsync: return "LoadTodaysPatientsAsync";
        case DataStoreMethod::LoadAllPatientsAsync: return "LoadAllPatientsAsync";
        case DataStoreMethod::LoadRecentActivityAsync: return "LoadRecentActivityAsync";
        case DataStoreMethod::LoadPatientsFromQueryAsync: return "LoadPatientsFromQueryAsync";
        case DataStoreMethod::LoadPatientFromQueryAsync: return "LoadPatientFromQueryAsync";
        case DataStoreMethod::SuperSearchPatientsAsync: return "SuperSearchPatientsAsync";
        case DataStoreMethod::InsertPatientAsync: return "InsertPatientAsync";
        case DataStoreMethod::UpsertPatientAsync: return "UpsertPatientAsync";
        case DataStoreMethod::DeletePatientAsync: return "DeletePatientAsync";
        case DataStoreMethod::LoadImgsAsync: return "LoadImgsAsync";
        case DataStoreMethod::UpsertImgAsync: return "UpsertImgAsync";
        case DataStoreMethod::DeleteImgAsync: return "DeleteImgAsync";
        case DataStoreMethod::LoadLocationsAsync: return "LoadLocationsAsync";
        case DataStoreMethod::LoadDevicesAsync: return "LoadDevicesAsync";
        case DataStoreMethod::LoadModalitiesAsync: return "LoadModalitiesAsync";
    }
    return {};
}

std::string ToString(DataStoreMethod method) {
    const auto name = NameOf(method);
    // The empty text marks a value outside the list: 15, one past LoadModalitiesAsync (14), comes
    // out as "15".
    return name.Empty() ? std::to_string(static_cast<int>(method)) : std::string(name.View());
}

} // namespace TalWinRT
