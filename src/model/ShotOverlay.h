#pragma once

#include "model/INotifyPropertyChanged.h"
#include "model/PlatformHandles.h"

namespace TalWinRT {

// The bitmap laid over the camera preview after a shot.
class ShotOverlay : public INotifyPropertyChanged {
public:
    // Compared by identity: the same bitmap object again is no change.
    const BitmapHandle& HdBitmap() const { return mHdBitmap; }
    void HdBitmap(BitmapHandle value) { SetAndNotify(mHdBitmap, std::move(value), "HdBitmap"); }

    using INotifyPropertyChanged::NotifyPropertyChanged;

private:
    BitmapHandle mHdBitmap;
};

} // namespace TalWinRT
