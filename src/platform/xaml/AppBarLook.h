#pragma once

#include "platform/xaml/SolidColorBrush.h"

#include <optional>
#include <string>

class QToolButton;

namespace Platform::Xaml {

// How a bar button shows its symbol and label: the label under the symbol, only the symbol
// when compact (or only the label when there is no symbol); both in foreground, or in the
// theme's text colour without one.
void ShowAppBarLook(QToolButton& button, const std::string& label, const std::string& icon, bool compact,
                    std::optional<Color> foreground = std::nullopt);

} // namespace Platform::Xaml
