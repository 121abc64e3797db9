/*
 * Defines the data-contract form in which a navigation parameter is saved and restored. The
 * private fields are bound directly, under the names given here.
 */
#include "model/ParamsDTO.h"

namespace TalWinRT {

const DataContractSerializer<ParamsDTO>& ParamsDTO::DataContract() {
    // Built on the first call, then shared by writing and reading.
    static const DataContractSerializer<ParamsDTO> serializer =
        DataContractSerializer<ParamsDTO>("ParamsDTO", "TalWinRT.Classes")
            .Field("patientId", &ParamsDTO::patientId)
            .Field("lastName", &ParamsDTO::lastName)
            .Field("firstName", &ParamsDTO::firstName)
            .Field("middleInitial", &ParamsDTO::middleInitial)
            .Field("dobMillis", &ParamsDTO::dobMillis)
            .Field("emrId", &ParamsDTO::emrId)
            .Field("sendingPage", &ParamsDTO::sendingPage)
            .Field("imgId", &ParamsDTO::imgId)
            .Field("modeSwitch", &ParamsDTO::modeSwitch);
    return serializer;
}

} // namespace TalWinRT
