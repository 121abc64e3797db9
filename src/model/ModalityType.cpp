/*
 * Builds once, on first use, the JSON mapping that this type's reading and writing both go
 * through.
 */
#include "model/ModalityType.h"

namespace TalWinRT {

const JsonBinder<ModalityType>& ModalityType::JsonBinding() {
    static const JsonBinder<ModalityType> binder = JsonBinder<ModalityType>()
        .Field("Id", &ModalityType::Id)
        .Field("Name", &ModalityType::Name)
        .Field("Abbreviation", &ModalityType::Abbreviation);
    return binder;
}

} // namespace TalWinRT
