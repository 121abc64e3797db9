#pragma once

#include <memory>

namespace Platform::Xaml {

// For a walk of the running program by an outside script: while it lives, the named
// elements and the buttons, fields and labels on the screen are written, every 200 ms, as one JSON file
// ("widgets.json" in the folder that $TALVANE_UI_PROBE names), each with its name, class,
// global geometry, text and whether it is enabled; and the top-level windows with their
// titles. The file is replaced whole, so a reader never sees half. Without the variable,
// nothing is started and nothing is written.
class UiProbe {
public:
    // On the UI thread, with the Qt application made. Nothing when the variable is unset.
    static std::unique_ptr<UiProbe> StartIfAsked();
    ~UiProbe();

    struct Impl;

private:
    explicit UiProbe(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

} // namespace Platform::Xaml
