/*
 * Rethrows the stored exception to reach its message; a null pointer skips the rethrow and gives
 * "Unknown error" too.
 */
#include "pages/common/ExceptionText.h"

namespace TalWinRT {

std::string ExceptionText(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Unknown error";
}

} // namespace TalWinRT
