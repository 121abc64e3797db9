/*
 * Maps a modality's id and name to JSON keys through one table built once.
 */
#include "model/Modality.h"

namespace TalWinRT {

const JsonBinder<Modality>& Modality::JsonBinding() {
    static const JsonBinder<Modality> binder = JsonBinder<Modality>()
        .Field("id", &Modality::Id)
        .Field("name", &Modality::Name);
    return binder;
}

} // namespace TalWinRT
