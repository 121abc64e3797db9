#include "dicomhub/network/DicomHubTransport.h"

#include "appcore/App.h"
#include "platform/net/DicomCommandGuard.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

namespace TalWinRT {

OFCondition GuardHubNetwork(T_ASC_Network* network, DcmTransportLayer* secureLayer) {
    return Platform::Net::GuardDicomCommandSets(
        network, secureLayer, [](const std::string& peer, const std::string& reason) {
            App::AppendSupportDiagnosticAsync("DicomAssociation", "stage=command-set-refused peer=" + peer +
                                                                      " detail=refused before parsing: " + reason);
        });
}

} // namespace TalWinRT
