#pragma once

#include "platform/runtime/Guid.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

class Device;

namespace Outbound {

// What an alert to the practice's webhook or a telemetry item may carry out of the practice
// is made of the types below, and of nothing else: text written in this program, the
// exception's type and code, counts, ids, keyed file references and the device as the
// practice configured it. None of them can be made from a string that came from outside (a
// path, a file or folder name, an exception's message, a server's reply, a DICOM value), so
// a call site cannot hand one over by mistake: the compiler refuses it. What a failure says
// in detail goes to the support log, which stays on this machine.

// Text written in this program's source: only a string literal makes one (the constructor
// runs at compile time and takes a character array).
class FixedText {
public:
    constexpr FixedText() = default;
    template <std::size_t N>
    consteval FixedText(const char (&text)[N]) : mText(text, N - 1) {}

    constexpr std::string_view View() const { return mText; }
    constexpr bool Empty() const { return mText.empty(); }

private:
    std::string_view mText;
};

// "step=value", the value written in the program: "step=copy".
struct Step {
    FixedText Value;
};

// "name=value" with both written in the program: "supportLog=written".
struct Fact {
    FixedText Name;
    FixedText Value;
};

// An exception as its type and its code, never its message: "error=Type code=0x80070005".
// The code is the storage layer's result code, the errno name of a system error, the curl
// code of a transport failure or the SQLite result code; none for other types.
class ErrorCode {
public:
    static ErrorCode Of(const std::exception& e);
    // "(unknown)" for an exception of no std::exception type; nothing for an empty pointer.
    static std::optional<ErrorCode> Of(std::exception_ptr e);
    // For an exception nothing caught: as Of, with the stack of the caller when the
    // exception carries none; "(none)" for an empty pointer.
    static ErrorCode Unhandled(std::exception_ptr e);
    // A code without an exception: the errno name, an HTTP status, a DIMSE status (0x0110)
    // or another 0x code of a peer or a library.
    static ErrorCode Errno(int err);
    static ErrorCode Http(int status);
    static ErrorCode Dimse(uint16_t status);
    static ErrorCode Hex(uint32_t code);

    const std::string& TypeName() const { return mType; }
    const std::string& Code() const { return mCode; }
    // The stack of where the exception was made, when it carries one: the program's own
    // functions, no data.
    const std::string& StackTrace() const { return mStack; }
    const std::shared_ptr<const ErrorCode>& Inner() const { return mInner; }
    std::string Text() const;

private:
    ErrorCode() = default;
    std::string mType;
    std::string mCode;
    std::string mStack;
    std::shared_ptr<const ErrorCode> mInner;
};

// A number with a name written in the program: "files=3", "bytes=123456".
struct Count {
    FixedText Name;
    int64_t Value = 0;
};

// A decimal figure with a name written in the program, units of ten-thousandths, shown
// with the trailing zeros left out: "customerChargeUsd=2.3625", "markup=5".
struct Amount {
    FixedText Name;
    int64_t TenThousandths = 0;
};

// An id made by this program or the practice's cloud: "imageId={...}".
struct Id {
    FixedText Name;
    Platform::Runtime::Guid Value;
};

// A file named by a keyed reference that support finds beside the full name in the support
// log: "fileRef=0123456789abcdef". The name itself never leaves.
class FileRef {
public:
    static FileRef Of(std::string_view fileName);
    // Another name kept in the support log (a batch, a run), by the same kind of reference
    // under a key of the program's: "batchRef=0123456789abcdef".
    static FileRef Keyed(FixedText key, std::string_view name);
    const std::string& Text() const { return mText; }

private:
    FileRef() = default;
    std::string mText;
};

// A file's type, when it is one of the types the program handles: "extension=.jpg";
// "extension=other" for any other, "extension=(none)" without one.
class FileType {
public:
    static FileType Of(std::string_view fileName);
    FixedText Extension() const { return mExtension; }

private:
    explicit FileType(FixedText extension) : mExtension(extension) {}
    FixedText mExtension;
};

// A device named as the practice's device list names it (its configured name, else its id),
// or "unknown device": never by a folder or a file name. Made from the list's own record
// (DeviceRef::Of is defined beside Device, in the model).
class DeviceRef {
public:
    static DeviceRef Of(const Device& device);
    static DeviceRef Unknown();
    const std::string& Text() const { return mText; }

private:
    DeviceRef() = default;
    std::string mText;
};

} // namespace Outbound

// One alert or telemetry item: a text written in the program and typed fields after it.
class OutboundEvent {
public:
    template <std::size_t N>
    consteval OutboundEvent(const char (&text)[N]) : mText(text) {}
    template <class... Fields>
    OutboundEvent(Outbound::FixedText text, const Fields&... fields) : mText(text) {
        (Add(fields), ...);
    }

    OutboundEvent& Add(const Outbound::Step& step);
    OutboundEvent& Add(const Outbound::Fact& fact);
    OutboundEvent& Add(const Outbound::ErrorCode& error);
    OutboundEvent& Add(const Outbound::Count& count);
    OutboundEvent& Add(const Outbound::Amount& amount);
    OutboundEvent& Add(const Outbound::Id& id);
    OutboundEvent& Add(const Outbound::FileRef& file);
    OutboundEvent& Add(const Outbound::FileType& type);
    OutboundEvent& Add(const Outbound::DeviceRef& device);
    // A field that may be missing is left out.
    template <class Field>
    OutboundEvent& Add(const std::optional<Field>& field) {
        if (field) Add(*field);
        return *this;
    }

    Outbound::FixedText Name() const { return mText; }
    // The text and its fields, one blank between each.
    std::string Text() const;

private:
    Outbound::FixedText mText;
    std::vector<std::string> mFields;
};

} // namespace TalWinRT
