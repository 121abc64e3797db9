/*
 * Ties a provider's three members to their JSON keys in one binder, built on first use and shared
 * afterwards.
 */
#include "model/Provider.h"

namespace TalWinRT {

const JsonBinder<Provider>& Provider::JsonBinding() {
    static const JsonBinder<Provider> binder = JsonBinder<Provider>()
        .Field("id", &Provider::Id)
        .Field("firstname", &Provider::Firstname)
        .Field("lastname", &Provider::Lastname);
    return binder;
}

} // namespace TalWinRT
