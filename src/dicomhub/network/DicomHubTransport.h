#pragma once

struct T_ASC_Network;
class DcmTransportLayer;
class OFCondition;

namespace TalWinRT {

// Sets a hub network's transport, in place of ASC_setTransportLayer: every association it
// makes or accepts has each command set checked before DCMTK parses it, and a refused one
// ends its association with one support-log line that names the peer and the reason.
// `secureLayer` is the TLS layer for a TLS peer, or null; it stays the caller's and must
// outlive the network.
OFCondition GuardHubNetwork(T_ASC_Network* network, DcmTransportLayer* secureLayer = nullptr);

} // namespace TalWinRT
