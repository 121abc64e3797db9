#pragma once

struct T_ASC_Network;
class DcmTransportLayer;
class OFCondition;

namespace TalWinRT {

// The bound of the TCP connect of a hub association that nothing bounded lower: on a
// practice's network a connect takes milliseconds, and this rides out a lost SYN or two.
inline constexpr int HubConnectBoundSeconds = 15;

// Lowers the bound of every requester's TCP connect to at most `seconds`; never raises it.
// DCMTK keeps that bound process-wide and reads it at each connect, so it cannot be one
// association's own: a connect is bounded by the lowest bound any sender of the process
// asked for.
void LowerHubConnectBound(int seconds);

// Sets a hub network's transport, in place of ASC_setTransportLayer: every association it
// makes or accepts has each command set checked before DCMTK parses it, and a refused one
// ends its association with one support-log line that names the peer and the reason.
// `secureLayer` is the TLS layer for a TLS peer, or null; it stays the caller's and must
// outlive the network. A requester's network also has its connects bounded (at most
// HubConnectBoundSeconds).
OFCondition GuardHubNetwork(T_ASC_Network* network, DcmTransportLayer* secureLayer = nullptr);

} // namespace TalWinRT
