#pragma once

#include <memory>
#include <string>

class QMimeData;

namespace Platform::Xaml {

// The data a drag carries. Text and custom formats travel as MIME data, one MIME type of
// ours per custom format ("application/x-talvane-<format>").
class DataPackage {
public:
    DataPackage();
    explicit DataPackage(std::shared_ptr<QMimeData> mime);

    void SetText(const std::string& text);
    void SetData(const std::string& formatId, const std::string& value);

    bool ContainsText() const;
    bool Contains(const std::string& formatId) const;
    // std::out_of_range when the package holds no text.
    std::string GetText() const;
    // std::out_of_range naming the format when the package does not hold it.
    std::string GetData(const std::string& formatId) const;

    static std::string MimeTypeOf(const std::string& formatId);
    const std::shared_ptr<QMimeData>& Mime() const { return mMime; }

private:
    std::shared_ptr<QMimeData> mMime;
};

enum class UserInteractionMode { Mouse = 0, Touch = 1 };

// What input the workstation has, from Qt's list of input devices.
struct InputCapabilities {
    bool TouchPresent = false;
    bool MousePresent = false;
    bool KeyboardPresent = false;

    static InputCapabilities Current();
    // Mouse unless touch is the only pointing input.
    UserInteractionMode InteractionMode() const {
        return TouchPresent && !MousePresent ? UserInteractionMode::Touch : UserInteractionMode::Mouse;
    }
};

} // namespace Platform::Xaml
