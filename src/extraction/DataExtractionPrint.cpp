#include "extraction/DataExtraction.h"

#include "appcore/App.h"
#include "extraction/InvalidDataException.h"
#include "model/DateTimeUtils.h"
#include "model/Utils.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/TextLines.h"

#include <functional>
#include <string_view>

namespace TalWinRT {

using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Platform::Storage::TextLines;

namespace {

constexpr char16_t kEsc = u'\x1b';
const std::u16string kLayoutCheck = std::u16string{kEsc} + u"E" + kEsc + u"*c13D";
const std::u16string kNameLabel = u"6HName:";
const std::u16string kIdLabel = u"ID:";
const std::u16string kDobLabel = u"HDOB:";
const std::u16string kEyeLabel = u"HEye:";
const std::u16string kDateLabel = u"Date:";
const std::u16string kCursor = std::u16string{kEsc} + u"&a";
const std::u16string kFontSelect = std::u16string{kEsc} + u"(13X";
const std::u16string kFontSelectBeforeCommand = std::u16string{kEsc} + u"(13X" + kEsc;
const std::u16string kBareFontSelect = u"(13X";

constexpr auto npos = std::u16string::npos;

// A label whose value would start past the end of its line: the file gives nothing rather
// than a value read from beyond the line.
struct FieldPastLine {};

size_t ValueStart(const std::u16string& line, size_t labelPos, size_t skip) {
    const size_t start = labelPos + skip;
    if (start > line.size()) throw FieldPastLine{};
    return start;
}

// The text from start up to the first end marker at or after it; nothing without one.
std::optional<std::u16string> CutTo(const std::u16string& line, size_t start, const std::u16string& end) {
    const size_t e = line.find(end, start);
    if (e == npos) return std::nullopt;
    return line.substr(start, e - start);
}

std::optional<std::string> Utf8(const std::optional<std::u16string>& s) {
    if (!s) return std::nullopt;
    return TextLines::ToUtf8(*s);
}

std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i <= text.size()) {
        const size_t e = text.find(' ', i);
        const std::string_view w = text.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
        if (!w.empty()) words.emplace_back(w);
        if (e == std::string_view::npos) break;
        i = e + 1;
    }
    return words;
}

std::optional<std::string> DateMillis(const std::optional<std::string>& raw, bool dateOfBirth) {
    if (!raw || raw->empty()) return raw;
    const std::string trimmed = Text::Trim(*raw);
    const auto date = Formats::TryParseExact(trimmed, "MM-dd-yyyy");
    if (!date) return std::nullopt;
    try {
        return Formats::Integer(dateOfBirth ? DateTimeUtils::ConvertDOBToMillis(*date)
                                            : DateTimeUtils::ConvertDateTimeToMillis(*date));
    } catch (const std::exception&) {
        return trimmed;
    }
}

const std::optional<std::string>& RequireRaw(const MetadataRecord& page, const char* key,
                                              std::optional<std::string>& slot) {
    if (!page.Contains(key)) throw InvalidDataException(std::string("The given key '") + key + "' was not present.");
    slot = page.Get(key);
    return slot;
}

} // namespace

std::optional<std::vector<std::string>> DataExtraction::ParsePatientName(const std::optional<std::string>& patientName) {
    if (!patientName || patientName->empty()) return std::nullopt;
    const std::string& text = *patientName;
    const size_t comma = text.find(',');
    std::vector<std::string> list;
    if (comma == std::string::npos) {
        const std::vector<std::string> words = SplitWords(text);
        if (words.empty()) throw InvalidDataException("The patient name holds no word.");
        for (size_t i = 0; i < words.size() && i < 3; ++i) list.push_back(words[i]);
        return list;
    }
    list.push_back(text.substr(0, comma));
    const size_t next = text.find(',', comma + 1);
    const std::string second = text.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    const std::vector<std::string> words = SplitWords(second);
    if (words.empty()) throw InvalidDataException("The patient name holds no word after its comma.");
    list.push_back(words[0]);
    if (words.size() > 1) list.push_back(words[1]);
    return list;
}

IndexedMetadataRecord DataExtraction::ValidatePrnData(const IndexedMetadataRecord& extractedData) {
    IndexedMetadataRecord result;
    for (const auto& [pageNo, page] : extractedData) {
        std::optional<std::string> name, emrid, dob, eye, capture;
        RequireRaw(page, "name", name);
        RequireRaw(page, "emrid", emrid);
        RequireRaw(page, "dob", dob);
        RequireRaw(page, "eye", eye);
        RequireRaw(page, "capturedate", capture);

        std::optional<std::string> first, middle, last;
        if (const auto items = ParsePatientName(name); items && items->size() >= 2) {
            last = Text::Trim((*items)[0]);
            first = Text::Trim((*items)[1]);
            if (items->size() > 2) middle = Text::Trim((*items)[2]);
        }
        if (emrid) emrid = Text::Trim(*emrid);
        if (eye && !eye->empty()) {
            const std::string upper = Text::ToUpper(*eye);
            if (upper == "RIGHT") eye = "OD";
            else if (upper == "LEFT") eye = "OS";
        }

        MetadataRecord out;
        out.Set("firstname", Utils::ValidateString(first));
        out.Set("middlename", middle);
        out.Set("lastname", Utils::ValidateString(last));
        out.Set("emrid", Utils::ValidateString(emrid));
        out.Set("dob", DateMillis(dob, true));
        out.Set("eye", Utils::ValidateString(eye));
        out.Set("capturedate", DateMillis(capture, false));
        result[pageNo] = std::move(out);
    }
    return result;
}

std::optional<std::string> DataExtraction::ParsePrnField(const std::string& Line, const std::string& field_start,
                                                         const std::string& field_end, bool parseBackwards) {
    const std::u16string line = TextLines::FromUtf8(Line);
    const std::u16string start = TextLines::FromUtf8(field_start);
    const size_t pos = parseBackwards ? line.rfind(start) : line.find(start);
    if (pos == npos || pos < 2) return std::nullopt;
    const size_t from = pos + start.size();
    if (parseBackwards) return TextLines::ToUtf8(line.substr(from));
    return Utf8(CutTo(line, from, TextLines::FromUtf8(field_end)));
}

namespace {

// Hands each line of a print file to its argument, in order, until that returns false.
using PrintLines = std::function<void(const std::function<bool(std::u16string_view)>&)>;

std::optional<IndexedMetadataRecord> ExtractPrnLines(const PrintLines& forEachLine) {
    std::optional<std::u16string> name, emrid, dob, eye, capturedate;
    int32_t nameCount = 0;
    int32_t emridCount = 0;
    IndexedMetadataRecord pages;
    bool first = true;
    bool layout = false;
    try {
        forEachLine([&](std::u16string_view view) {
            if (first) {
                first = false;
                layout = view.find(kLayoutCheck) != npos;
                return layout;
            }
            const std::u16string line(view);

            if (const size_t p = line.rfind(kEyeLabel); p != npos) {
                eye = line.substr(ValueStart(line, p, 6));
            }
            if (const size_t p = line.find(kNameLabel); p != npos && p >= 2) {
                if (auto cut = CutTo(line, ValueStart(line, p, 8), kCursor)) {
                    name = std::move(cut);
                    ++nameCount;
                }
            }
            if (const size_t p = line.find(kDobLabel); p != npos) {
                if (auto cut = CutTo(line, ValueStart(line, p, 6), kFontSelectBeforeCommand)) dob = std::move(cut);
            }
            const size_t idPos = line.find(kIdLabel);
            if (idPos != npos) {
                const size_t start = ValueStart(line, idPos, 4);
                auto cut = CutTo(line, start, kCursor);
                if (!cut) cut = CutTo(line, start, kFontSelect);
                if (cut) {
                    emrid = std::move(cut);
                    ++emridCount;
                }
            }
            if (emridCount != nameCount && idPos != npos) {
                if (auto cut = CutTo(line, ValueStart(line, idPos, 4), kBareFontSelect)) {
                    emrid = std::move(cut);
                    ++emridCount;
                }
            }
            if (emrid && !emrid->empty()) {
                if (const size_t p = emrid->find(kBareFontSelect); p != npos) emrid = emrid->substr(0, p);
            }
            if (const size_t p = line.find(kDateLabel); p != npos) {
                capturedate = line.substr(ValueStart(line, p, 6));
                if (auto it = pages.find(nameCount); it != pages.end()) it->second.Set("capturedate", Utf8(capturedate));
            }
            if (nameCount == emridCount && !pages.contains(nameCount)) {
                MetadataRecord page;
                page.Set("name", Utf8(name));
                page.Set("emrid", Utf8(emrid));
                page.Set("dob", Utf8(dob));
                page.Set("eye", Utf8(eye));
                page.Set("capturedate", Utf8(capturedate));
                pages[nameCount] = std::move(page);
            }
            return true;
        });
    } catch (const FieldPastLine&) {
        return std::nullopt;
    } catch (const TextLines::TextTooLarge& e) {
        Utils::StartWriteErrorLog(ErrorCategory::DataExtraction, e.what(), "ExtractPrnData: print file too large");
        return std::nullopt;
    }
    if (!layout) {
        if (App::aDebug) {
            Utils::StartWriteErrorLog(ErrorCategory::DataExtraction, "Non-HFA prn detected", "Non-HFA prn detected");
        }
        return std::nullopt;
    }
    return DataExtraction::ValidatePrnData(pages);
}

} // namespace

std::optional<IndexedMetadataRecord> DataExtraction::ExtractPrnData(const std::filesystem::path& prnFile) {
    // Read once, line by line, within the stated bound.
    return ExtractPrnLines([&](const std::function<bool(std::u16string_view)>& onLine) {
        TextLines::ForEachLine(prnFile, MaxPrintFileBytes, onLine);
    });
}

std::optional<IndexedMetadataRecord> DataExtraction::ExtractPrnData(std::span<const uint8_t> prnBytes) {
    if (prnBytes.size() > MaxPrintFileBytes) {
        Utils::StartWriteErrorLog(ErrorCategory::DataExtraction,
                                  "The print data holds " + std::to_string(prnBytes.size()) + " bytes, more than the " +
                                      std::to_string(MaxPrintFileBytes) + " read from such a file.",
                                  "ExtractPrnData: print file too large");
        return std::nullopt;
    }
    return ExtractPrnLines([&](const std::function<bool(std::u16string_view)>& onLine) {
        TextLines::ForEachLine(std::string_view(reinterpret_cast<const char*>(prnBytes.data()), prnBytes.size()), onLine);
    });
}

} // namespace TalWinRT
