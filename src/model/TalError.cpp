/*
 * Gives a new error log entry its id and location, and binds its members to their JSON keys.
 */
#include "model/TalError.h"

#include "model/Utils.h"
#include "appcore/App.h"

namespace TalWinRT {

// The id has its ten random bytes first and six time bytes last. The location is read once, so a
// later change of App::aLocationId leaves this entry as it was.
TalError::TalError() : id(Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd).ToString()), LocationId(App::aLocationId.Get()) {}

const JsonBinder<TalError>& TalError::JsonBinding() {
    // Binds the id as text; turning it into a Guid is left to Id().
    static const JsonBinder<TalError> binder = JsonBinder<TalError>()
                                                   .Field("id", &TalError::id)
                                                   .Field("locationid", &TalError::LocationId)
                                                   .Field("category", &TalError::Category)
                                                   .Field("os", &TalError::Os)
                                                   .Field("exception", &TalError::Exception)
                                                   .Field("desc", &TalError::Desc)
                                                   .Field("tracefile", &TalError::Tracefile);
    return binder;
}

} // namespace TalWinRT
