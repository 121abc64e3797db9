#include "platform/xaml/DependencyProperty.h"

#include "platform/xaml/IBindableSource.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform::Xaml {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::unique_ptr<DependencyProperty>> all;
    std::multimap<std::string, const DependencyProperty*> byName;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

} // namespace

const DependencyProperty* DependencyProperty::RegisterImpl(std::string name, std::string ownerType, bool attached,
                                                           const std::type_info& type, PropertyMetadata metadata,
                                                           EqualsFn equals) {
    if (name.empty()) throw std::invalid_argument("DependencyProperty::Register: empty name");
    std::unique_ptr<DependencyProperty> dp(new DependencyProperty());
    dp->mName = std::move(name);
    dp->mOwnerType = std::move(ownerType);
    dp->mAttached = attached;
    dp->mType = &type;
    dp->mMetadata = std::move(metadata);
    dp->mEquals = equals;
    auto& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    const DependencyProperty* result = dp.get();
    registry.byName.emplace(result->mName, result);
    registry.byName.emplace(result->mOwnerType + "." + result->mName, result);
    registry.all.push_back(std::move(dp));
    return result;
}

const DependencyProperty* DependencyProperty::Find(const std::string& name) {
    auto& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    const auto it = registry.byName.find(name);
    return it == registry.byName.end() ? nullptr : it->second;
}

bool DependencyProperty::AnyEqual(const std::any& a, const std::any& b) {
    if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value();
    if (a.type() != b.type()) return false;
    if (const auto* sa = std::any_cast<std::string>(&a)) return *sa == *std::any_cast<std::string>(&b);
    if (const auto* pa = std::any_cast<std::shared_ptr<IBindableSource>>(&a)) {
        return *pa == *std::any_cast<std::shared_ptr<IBindableSource>>(&b);
    }
    return false;
}

std::vector<const DependencyProperty*> DependencyProperty::FindAll(const std::string& name) {
    auto& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    std::vector<const DependencyProperty*> found;
    const auto [first, last] = registry.byName.equal_range(name);
    for (auto it = first; it != last; ++it) found.push_back(it->second);
    return found;
}

void DependencyProperty::CheckType(const std::any& value) const {
    if (*mType == typeid(std::any)) return;
    if (value.has_value() && value.type() != *mType) {
        throw std::invalid_argument("DependencyProperty " + mOwnerType + "." + mName + ": value of the wrong type");
    }
}

} // namespace Platform::Xaml
