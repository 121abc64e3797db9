#pragma once

namespace TalWinRT {

// Puts the hub's query/retrieve C-FIND, C-GET and C-MOVE behind the listener.
class DicomQueryRetrieveServices {
public:
    DicomQueryRetrieveServices() = delete;
    static void Register();
    // Takes them away again; the listener then answers these requests as unrecognised.
    static void Unregister();
};

} // namespace TalWinRT
