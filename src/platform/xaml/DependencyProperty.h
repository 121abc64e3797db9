#pragma once

#include <any>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Platform::Xaml {

class DependencyObject;
class DependencyProperty;

struct DependencyPropertyChangedEventArgs {
    const DependencyProperty* Property = nullptr;
    std::any OldValue;
    std::any NewValue;
};

using PropertyChangedCallback = std::function<void(DependencyObject& sender, const DependencyPropertyChangedEventArgs& args)>;

struct PropertyMetadata {
    std::any DefaultValue;
    PropertyChangedCallback Changed;
};

// A property that elements store in their property table, so that bindings, styles and
// layouts can reach it by name. Registered once, at static-initialisation time or before
// first use; the returned pointer lives for the process.
class DependencyProperty {
public:
    template <class T>
    static const DependencyProperty* Register(std::string name, std::string ownerType, T defaultValue,
                                              PropertyChangedCallback changed = {}) {
        return RegisterImpl(std::move(name), std::move(ownerType), false, typeid(T),
                            PropertyMetadata{std::any(std::move(defaultValue)), std::move(changed)}, &Equal<T>);
    }
    // A property that any element may carry (Grid.Row on a child of a grid).
    template <class T>
    static const DependencyProperty* RegisterAttached(std::string name, std::string ownerType, T defaultValue,
                                                      PropertyChangedCallback changed = {}) {
        return RegisterImpl(std::move(name), std::move(ownerType), true, typeid(T),
                            PropertyMetadata{std::any(std::move(defaultValue)), std::move(changed)}, &Equal<T>);
    }

    // The property registered under name (for an attached one, "Owner.Name" also finds it);
    // null when none is.
    static const DependencyProperty* Find(const std::string& name);
    // Every property registered under name, first registered first.
    static std::vector<const DependencyProperty*> FindAll(const std::string& name);

    const std::string& Name() const { return mName; }
    const std::string& OwnerType() const { return mOwnerType; }
    bool IsAttached() const { return mAttached; }
    const std::type_info& ValueType() const { return *mType; }
    const PropertyMetadata& Metadata() const { return mMetadata; }

    bool ValuesEqual(const std::any& a, const std::any& b) const { return mEquals(a, b); }
    // Throws std::invalid_argument naming the property when value holds another type.
    void CheckType(const std::any& value) const;

private:
    using EqualsFn = bool (*)(const std::any&, const std::any&);

    // For properties that hold any value (DataContext, Tag): equal when both are empty or
    // hold the same object or text; anything else counts as a change.
    static bool AnyEqual(const std::any& a, const std::any& b);

    template <class T>
    static bool Equal(const std::any& a, const std::any& b) {
        if constexpr (std::is_same_v<T, std::any>) return AnyEqual(a, b);
        const T* pa = std::any_cast<T>(&a);
        const T* pb = std::any_cast<T>(&b);
        if (!pa || !pb) return pa == pb;
        if constexpr (requires(const T& x, const T& y) { { x == y } -> std::convertible_to<bool>; }) {
            return *pa == *pb;
        } else {
            return false;
        }
    }

    DependencyProperty() = default;
    static const DependencyProperty* RegisterImpl(std::string name, std::string ownerType, bool attached,
                                                  const std::type_info& type, PropertyMetadata metadata,
                                                  EqualsFn equals);

    std::string mName;
    std::string mOwnerType;
    bool mAttached = false;
    const std::type_info* mType = nullptr;
    PropertyMetadata mMetadata;
    EqualsFn mEquals = nullptr;
};

} // namespace Platform::Xaml
