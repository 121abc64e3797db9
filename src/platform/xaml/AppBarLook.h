#pragma once

#include <string>

class QToolButton;

namespace Platform::Xaml {

// How a bar button shows its symbol and label: the label under the symbol, only the symbol
// when compact (or only the label when there is no symbol).
void ShowAppBarLook(QToolButton& button, const std::string& label, const std::string& icon, bool compact);

} // namespace Platform::Xaml
