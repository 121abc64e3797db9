#pragma once

namespace TalWinRT {

// Connects the hub to the layers below it, which reach it only through the interfaces
// they declare. Start-up calls it once; calling it again is harmless.
class DicomHubRegistration {
public:
    static void RegisterWithLowerLayers();
};

} // namespace TalWinRT
