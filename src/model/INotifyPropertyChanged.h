#pragma once

#include "model/PropertyChangedEvent.h"

#include <string>
#include <utility>

namespace TalWinRT {

// A record that tells its observers (bound lists and views) which of its properties changed.
class INotifyPropertyChanged {
public:
    virtual ~INotifyPropertyChanged() = default;
    PropertyChangedEvent PropertyChanged;

protected:
    INotifyPropertyChanged() = default;
    INotifyPropertyChanged(const INotifyPropertyChanged&) = default;
    INotifyPropertyChanged& operator=(const INotifyPropertyChanged&) = default;

    void NotifyPropertyChanged(const std::string& propertyName) const { PropertyChanged.Raise(this, propertyName); }

    // Stores value and notifies name when it differs from what the member held.
    template <typename V>
    bool SetAndNotify(V& member, V value, const std::string& name) {
        if (member == value) return false;
        member = std::move(value);
        NotifyPropertyChanged(name);
        return true;
    }
};

} // namespace TalWinRT
