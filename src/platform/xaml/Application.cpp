/*
 * Creates the single Application on the first call to Current and returns that same object
 * afterwards.
 */
#include "platform/xaml/Application.h"

namespace Platform::Xaml {

Application& Application::Current() {
    static Application application;
    return application;
}

} // namespace Platform::Xaml
