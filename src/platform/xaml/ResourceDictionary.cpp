/*
 * Looks a key up without inserting it; a missing key yields an empty std::any.
 */
#include "platform/xaml/ResourceDictionary.h"

namespace Platform::Xaml {

std::any ResourceDictionary::Lookup(const std::string& key) const {
    const auto it = mItems.find(key);
    return it == mItems.end() ? std::any() : it->second;
}

} // namespace Platform::Xaml
