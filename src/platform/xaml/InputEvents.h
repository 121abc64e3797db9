#pragma once

namespace Platform::Xaml {

// Keys by the virtual-key numbers the pages' handlers compare.
enum class VirtualKey {
    None = 0,
    Enter = 13,
    Shift = 16,
    Control = 17,
    Menu = 18,
    Escape = 27,
    Left = 37,
    Up = 38,
    Right = 39,
    Down = 40,
    GoBack = 166,
    GoForward = 167,
};

// KeyDown and KeyUp, or their System forms while Alt is held.
enum class CoreAcceleratorKeyEventType { Character = 2, DeadCharacter = 3, KeyDown = 0, KeyUp = 1, SystemKeyDown = 4, SystemKeyUp = 5 };

// A key pressed or let go while an element had the focus.
struct KeyRoutedEventArgs {
    Xaml::VirtualKey Key = Xaml::VirtualKey::None;
    bool Handled = false;
};

struct AcceleratorKeyEventArgs {
    CoreAcceleratorKeyEventType EventType = CoreAcceleratorKeyEventType::KeyDown;
    Xaml::VirtualKey VirtualKey = Xaml::VirtualKey::None;
    bool Handled = false;
};

// The buttons held once the press happened, the pressed one included.
struct PointerPointProperties {
    bool IsLeftButtonPressed = false;
    bool IsRightButtonPressed = false;
    bool IsMiddleButtonPressed = false;
    bool IsXButton1Pressed = false;
    bool IsXButton2Pressed = false;
};

struct PointerEventArgs {
    PointerPointProperties Properties;
    bool Handled = false;
};

} // namespace Platform::Xaml
