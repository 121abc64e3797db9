/*
 * Renders the typed parts of an alert or telemetry item as strings. Exceptions, status codes,
 * names and numbers become "key=value" texts, which Add appends in call order and
 * OutboundEvent::Text joins behind the fixed text. An exception is reduced to type, code and
 * stack, level by level down its nested chain, and its message is left behind. File names go
 * through OutboundText::FileReference, so only a keyed reference appears.
 */
#include "appcore/OutboundEvent.h"

#include "appcore/ExceptionInfo.h"
#include "appcore/OutboundText.h"
#include "appcore/TracedException.h"
#include "platform/net/HttpRequestException.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/storage/StorageException.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace TalWinRT::Outbound {

namespace {

std::string HexText(uint32_t code, int digits) {
    // The callers ask for at most 8 digits, so "0x", the digits and the terminator fit in 16
    // characters. HexText(0x110, 4) gives "0x0110".
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, code);
    return buf;
}

std::string ErrnoName(int err) {
    // A glibc call that gives the symbol itself, such as "ENOENT", whatever the locale; it returns
    // null for a number it does not know.
    if (const char* name = strerrorname_np(err)) return name;
    return "errno " + std::to_string(err);
}

// The code of an exception, from its type's own field; none when the type has none.
std::string CodeOf(const std::exception& e) {
    // The first cast that fits decides, so the order matters for a type that would match more than
    // one.
    if (const auto* s = dynamic_cast<const Platform::Storage::StorageException*>(&e)) return s->HResultText();
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
        const auto& category = s->code().category();
        // Values of these two categories are errno numbers here and get their symbol. Another
        // category keeps its name as a prefix, because its numbers mean something else: a stream
        // failure reads "iostream:1".
        if (category == std::generic_category() || category == std::system_category())
            return ErrnoName(s->code().value());
        // A category's name is a literal of the library that defines it.
        return std::string(category.name()) + ":" + std::to_string(s->code().value());
    }
    if (const auto* h = dynamic_cast<const Platform::Net::HttpRequestException*>(&e))
        return "curl " + std::to_string(h->CurlCode());
    if (const auto* q = dynamic_cast<const SqliteError*>(&e)) return "sqlite " + std::to_string(q->Code());
    return std::string();
}

} // namespace

ErrorCode ErrorCode::Of(const std::exception& e) {
    ErrorCode code;
    // The type's name and stack, never its message.
    const ExceptionInfo info = ExceptionInfo::From(e);
    code.mType = info.TypeName;
    // std::throw_with_nested wraps the type it throws; the alert names the thrower's.
    constexpr std::string_view kNested = "std::_Nested_exception<";
    // "std::_Nested_exception<std::runtime_error>" becomes "std::runtime_error"; the final 1 takes
    // off the closing bracket. The prefix is the wrapper name of libstdc++, so it must match the
    // library in use.
    if (code.mType.starts_with(kNested) && code.mType.ends_with('>'))
        code.mType = code.mType.substr(kNested.size(), code.mType.size() - kNested.size() - 1);
    code.mStack = info.StackTrace;
    code.mCode = CodeOf(e);
    // info.Inner already holds this chain, but with messages. It is walked again so that each
    // level is an ErrorCode with its own code.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e); nested && nested->nested_ptr()) {
        if (auto inner = Of(nested->nested_ptr())) code.mInner = std::make_shared<const ErrorCode>(std::move(*inner));
    }
    return code;
}

std::optional<ErrorCode> ErrorCode::Of(std::exception_ptr e) {
    if (!e) return std::nullopt;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return Of(ex);
    } catch (...) {
        ErrorCode code;
        code.mType = "(unknown)";
        return code;
    }
}

ErrorCode ErrorCode::Unhandled(std::exception_ptr e) {
    auto code = Of(e);
    if (!code) {
        code = ErrorCode();
        code->mType = "(none)";
    }
    // This stack shows where Unhandled was called, not where the exception was thrown. Only the
    // outermost level is checked; a stack carried by a nested exception stays in mInner.
    if (code->mStack.empty()) code->mStack = Platform::Runtime::StackTrace::Capture(1);
    return *code;
}

ErrorCode ErrorCode::Errno(int err) {
    ErrorCode code;
    code.mType = "errno";
    code.mCode = ErrnoName(err);
    return code;
}

ErrorCode ErrorCode::Http(int status) {
    ErrorCode code;
    code.mType = "HTTP";
    code.mCode = std::to_string(status);
    return code;
}

ErrorCode ErrorCode::Dimse(uint16_t status) {
    ErrorCode code;
    code.mType = "DIMSE";
    code.mCode = HexText(status, 4);
    return code;
}

ErrorCode ErrorCode::Hex(uint32_t value) {
    ErrorCode code;
    code.mType = "code";
    code.mCode = HexText(value, 8);
    return code;
}

std::string ErrorCode::Text() const {
    std::string text = "error=" + mType;
    if (!mCode.empty()) text += " code=" + mCode;
    // Recursive, so a chain reads "error=A inner-error=B code=ENOENT". The stack is not part of
    // this text and has to be fetched through StackTrace.
    if (mInner) text += " inner-" + mInner->Text();
    return text;
}

FileRef FileRef::Of(std::string_view fileName) {
    FileRef ref;
    ref.mText = "fileRef=" + OutboundText::FileReference(fileName);
    return ref;
}

FileRef FileRef::Keyed(FixedText key, std::string_view name) {
    FileRef ref;
    ref.mText = std::string(key.View()) + "=" + OutboundText::FileReference(name);
    return ref;
}

namespace {
// Entries must be lower case and include the dot, since FileType::Of compares them with a lowered
// extension. A type missing here is reported as "other".
constexpr FixedText kFileTypes[] = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp",  ".gif", ".dcm",
                                    ".pdf", ".xml",  ".txt", ".prn", ".rtf",  ".htm",  ".html", ".csv",
                                    ".e2e", ".fda",  ".ini", ".err", ".imageinfo"};
}

FileType FileType::Of(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    // A name that ends in a dot counts as having no extension. Otherwise the last dot decides:
    // "scan.tar.gz" is judged by ".gz".
    if (dot == std::string_view::npos || dot + 1 >= fileName.size()) return FileType("(none)");
    std::string extension(fileName.substr(dot));
    // std::tolower is undefined for negative values, so a char above 127 must go through unsigned
    // char.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The result is the table's own literal, not the extension cut from the name: FixedText cannot
    // be made from a runtime string, and its view would outlive this local one.
    for (const FixedText& t : kFileTypes)
        if (t.View() == extension) return FileType(t);
    return FileType("other");
}

DeviceRef DeviceRef::Unknown() {
    DeviceRef ref;
    ref.mText = "device=(unknown device)";
    return ref;
}

} // namespace TalWinRT::Outbound

namespace TalWinRT {

using namespace Outbound;

OutboundEvent& OutboundEvent::Add(const Step& step) {
    mFields.push_back("step=" + std::string(step.Value.View()));
    return *this;
}

OutboundEvent& OutboundEvent::Add(const Fact& fact) {
    mFields.push_back(std::string(fact.Name.View()) + "=" + std::string(fact.Value.View()));
    return *this;
}

OutboundEvent& OutboundEvent::Add(const ErrorCode& error) {
    // Only type and code go into the field, for the whole nested chain.
    mFields.push_back(error.Text());
    return *this;
}

OutboundEvent& OutboundEvent::Add(const Count& count) {
    mFields.push_back(std::string(count.Name.View()) + "=" + std::to_string(count.Value));
    return *this;
}

OutboundEvent& OutboundEvent::Add(const Amount& amount) {
    const bool negative = amount.TenThousandths < 0;
    // Negating in unsigned arithmetic also works for the lowest int64_t, whose positive
    // counterpart does not fit in that type.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(amount.TenThousandths)
                                        : static_cast<uint64_t>(amount.TenThousandths);
    std::string text = std::to_string(magnitude / 10000);
    // Adding 10000 and dropping the first digit keeps the leading zeros. 23625 gives "2" and
    // "3625", so 2.3625; 500 gives "0" and "0500", which is trimmed to 0.05.
    std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    // The sign is put on here because the whole part can be zero: -5000 must read "-0.5".
    mFields.push_back(std::string(amount.Name.View()) + "=" + (negative ? "-" : "") + text);
    return *this;
}

OutboundEvent& OutboundEvent::Add(const Id& id) {
    mFields.push_back(std::string(id.Name.View()) + "=" + id.Value.ToString());
    return *this;
}

OutboundEvent& OutboundEvent::Add(const FileRef& file) {
    mFields.push_back(file.Text());
    return *this;
}

OutboundEvent& OutboundEvent::Add(const FileType& type) {
    mFields.push_back("extension=" + std::string(type.Extension().View()));
    return *this;
}

OutboundEvent& OutboundEvent::Add(const DeviceRef& device) {
    mFields.push_back(device.Text());
    return *this;
}

std::string OutboundEvent::Text() const {
    std::string text = std::string(mText.View());
    for (const auto& field : mFields) {
        // A fixed text that ends in a line break gets its first field at the start of the new
        // line, and an empty text gets no leading blank.
        if (!text.empty() && text.back() != '\n') text += ' ';
        text += field;
    }
    return text;
}

} // namespace TalWinRT
