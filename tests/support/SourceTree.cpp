/*
 * Turns the macro TALVANE_SOURCE_DIR into the path that SourceDir returns.
 */
#include "support/SourceTree.h"

namespace TestKit {

std::filesystem::path SourceDir() { return TALVANE_SOURCE_DIR; }

} // namespace TestKit
