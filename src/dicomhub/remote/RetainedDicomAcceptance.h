#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace TalWinRT {

// The import path's side of accepting a retained instance: copies the retained file into
// the working folder and imports that copy. The capture pipeline registers it at start-up
// (RemoteDicomQueryRetrieveService::SetRetainedDicomAcceptance); the hub cannot reach the
// capture pipeline itself. Throws when the file cannot be opened or imported.
class IRetainedDicomAcceptance {
public:
    virtual ~IRetainedDicomAcceptance() = default;
    virtual void AcceptRetainedDicomIntoTalvaneAsync(const std::filesystem::path& retainedDicomFile,
                                                     const std::string& sourceLabel) = 0;
};

} // namespace TalWinRT
