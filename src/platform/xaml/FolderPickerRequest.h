#pragma once

#include <string>
#include <vector>

namespace Platform::Xaml {

// Where a picker suggests to start; the platform may ignore it.
enum class PickerLocationId { Unspecified, ComputerFolder, DocumentsLibrary, Desktop };

// A folder picker as the code asks for it.
struct FolderPickerRequest {
    std::vector<std::string> FileTypeFilter;
    PickerLocationId SuggestedStartLocation = PickerLocationId::Unspecified;
};

} // namespace Platform::Xaml
