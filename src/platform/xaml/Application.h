#pragma once

#include "platform/xaml/ResourceDictionary.h"

namespace Platform::Xaml {

// What the whole UI shares: the application's resources, which layouts reach after the
// resources of their own elements.
class Application {
public:
    static Application& Current();
    ResourceDictionary& Resources() { return mResources; }

private:
    Application() = default;
    ResourceDictionary mResources;
};

} // namespace Platform::Xaml
