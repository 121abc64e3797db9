#pragma once

namespace TalWinRT {

// Makes the value converters known to the layouts' resource sections by their class names,
// each made without arguments. Called once at start-up, before the first layout loads.
void RegisterConverterResources();

} // namespace TalWinRT
