/*
 * Binds a location's three fields to lower-case JSON keys in one shared table, built on first use.
 */
#include "model/Location.h"

namespace TalWinRT {

const JsonBinder<Location>& Location::JsonBinding() {
    static const JsonBinder<Location> binder = JsonBinder<Location>()
        .Field("id", &Location::Id)
        .Field("name", &Location::Name)
        .Field("region", &Location::Region);
    return binder;
}

} // namespace TalWinRT
