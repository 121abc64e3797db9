#pragma once

#include <filesystem>

namespace TestKit {

// The checkout the tests were built from, for the fixtures kept in it. Only SourceTree.cpp
// knows the path, so that the other objects of the tests compile alike in every checkout
// and a clean checkout finds them in the compiler cache.
std::filesystem::path SourceDir();

} // namespace TestKit
