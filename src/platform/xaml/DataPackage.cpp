/*
 * Wraps a QMimeData so that a drag's text and custom formats can be set and read as std::string,
 * and sums up the input devices Qt knows. Custom formats go through MimeTypeOf on both writing and
 * reading, so both sides use the same type name. The getters test for the format first and throw,
 * so an empty result means an empty value was stored.
 */
#include "platform/xaml/DataPackage.h"

#include <QInputDevice>
#include <QMimeData>

#include <stdexcept>

namespace Platform::Xaml {

DataPackage::DataPackage() : mMime(std::make_shared<QMimeData>()) {}

// A null argument gives an empty package; the other methods use mMime without a test.
DataPackage::DataPackage(std::shared_ptr<QMimeData> mime) : mMime(mime ? std::move(mime) : std::make_shared<QMimeData>()) {}

std::string DataPackage::MimeTypeOf(const std::string& formatId) { return "application/x-talvane-" + formatId; }

void DataPackage::SetText(const std::string& text) { mMime->setText(QString::fromStdString(text)); }

void DataPackage::SetData(const std::string& formatId, const std::string& value) {
    mMime->setData(QString::fromStdString(MimeTypeOf(formatId)), QByteArray::fromStdString(value));
}

bool DataPackage::ContainsText() const { return mMime->hasText(); }

bool DataPackage::Contains(const std::string& formatId) const {
    return mMime->hasFormat(QString::fromStdString(MimeTypeOf(formatId)));
}

std::string DataPackage::GetText() const {
    if (!ContainsText()) throw std::out_of_range("The dragged data holds no text.");
    return mMime->text().toStdString();
}

std::string DataPackage::GetData(const std::string& formatId) const {
    if (!Contains(formatId)) throw std::out_of_range("The dragged data holds no \"" + formatId + "\".");
    return mMime->data(QString::fromStdString(MimeTypeOf(formatId))).toStdString();
}

InputCapabilities InputCapabilities::Current() {
    InputCapabilities caps;
    for (const QInputDevice* device : QInputDevice::devices()) {
        switch (device->type()) {
        case QInputDevice::DeviceType::TouchScreen: caps.TouchPresent = true; break;
        case QInputDevice::DeviceType::Mouse:
        // A touch pad counts as a mouse, so a laptop with a touch screen and a touch pad gets
        // Mouse from InteractionMode.
        case QInputDevice::DeviceType::TouchPad: caps.MousePresent = true; break;
        case QInputDevice::DeviceType::Keyboard: caps.KeyboardPresent = true; break;
        default: break;
        }
    }
    return caps;
}

} // namespace Platform::Xaml
