#include "dicomhub/network/DicomHubTransport.h"

#include "appcore/App.h"
#include "platform/net/DicomCommandGuard.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/ofstd/ofcond.h>

#include <mutex>

namespace TalWinRT {

void LowerHubConnectBound(int seconds) {
    // One lock over the read and the write: a sender that read no bound must not write its
    // longer one over a shorter one set meanwhile.
    static std::mutex lock;
    std::lock_guard guard(lock);
    const Sint32 current = dcmConnectionTimeout.get();
    if (current < 0 || current > seconds) {
        dcmConnectionTimeout.set(seconds);
    }
}

OFCondition GuardHubNetwork(T_ASC_Network* network, DcmTransportLayer* secureLayer) {
    // Left unset, a connect to a host that drops it waits as long as the TCP stack retries.
    if (network && network->role != NET_ACCEPTOR) {
        LowerHubConnectBound(HubConnectBoundSeconds);
    }
    return Platform::Net::GuardDicomCommandSets(
        network, secureLayer, [](const std::string& peer, const std::string& reason) {
            App::AppendSupportDiagnosticAsync("DicomAssociation", "stage=command-set-refused peer=" + peer +
                                                                      " detail=refused before parsing: " + reason);
        });
}

} // namespace TalWinRT
