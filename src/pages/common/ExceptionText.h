#pragma once

#include <exception>
#include <string>

namespace TalWinRT {

// What a page shows of a caught failure: its message, or "Unknown error" for one that is no
// std::exception.
std::string ExceptionText(std::exception_ptr failure);

} // namespace TalWinRT
