#pragma once

#include "platform/xaml/UserControl.h"

namespace Platform::Xaml {

// Shows one element given as content (a control's slot for what its user puts there).
class ContentPresenter : public UserControl {};

} // namespace Platform::Xaml
