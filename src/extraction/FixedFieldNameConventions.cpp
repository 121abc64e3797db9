#include "extraction/FixedFieldNameConventions.h"

#include "extraction/DataExtraction.h"
#include "extraction/FileNameRules.h"
#include "model/DateTimeUtils.h"
#include "appcore/App.h"

#include <stdexcept>

namespace TalWinRT {

namespace {
using R = FileNameRules;

std::string Millis(int64_t v) { return std::to_string(v); }

bool IcamLike(const FileNameInput& in, MetadataRecord& record, bool icam) {
    const std::string device = icam ? "ICAM" : "IVUE";
    record.Set("device", device);
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < (icam ? 14u : 13u)) {
        R::ReportWaited(device + " filename is missing fields",
                        "ParseFileName: " + device + " file " + in.FileName + " failed to parse");
        return true;
    }
    if (auto cap = R::TryLocalMillis(p[7], "yyyy-MM-dd")) record.Set("capturedate", Millis(*cap));
    record.Set("lastname", p[1]);
    record.Set("firstname", p[2]);
    record.Set("middlename", p[3]);
    record.Set("emrid", p[0]);
    const auto dob = R::TryDobMillis(p[icam ? 11 : 10], "yyyy-MM-dd");
    if (dob) record.Set("dob", Millis(*dob));
    if (icam) return true; // ICAM writes no eye; a failed date of birth ends it anyway
    record.Set("eye", R::SixCodeEye(R::Upper(p[6])));
    return true;
}

bool ShortName(const FileNameInput& in, MetadataRecord& record, const std::string& device,
               const std::string& reportWord, size_t emridIndex, size_t eyeIndex) {
    record.Set("device", device);
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 5) {
        R::ReportWaited(reportWord + " filename is missing fields",
                        "ParseFileName: " + reportWord + " file " + in.FileName + " failed to parse");
        return true;
    }
    record.Set("lastname", p[0]);
    record.Set("firstname", p[1]);
    record.Set("emrid", p[emridIndex]);
    record.Set("eye", R::SixCodeEye(R::Upper(p[eyeIndex])));
    return true;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}
} // namespace

bool FixedFieldNameConventions::Icam(const FileNameInput& in, MetadataRecord& record) {
    return IcamLike(in, record, true);
}

bool FixedFieldNameConventions::Ivue(const FileNameInput& in, MetadataRecord& record) {
    return IcamLike(in, record, false);
}

bool FixedFieldNameConventions::Galilei(const FileNameInput& in, MetadataRecord& record) {
    return ShortName(in, record, "GALILEI", "Galilei", 4, 2);
}

bool FixedFieldNameConventions::Wavescan(const FileNameInput& in, MetadataRecord& record) {
    return ShortName(in, record, "WAVESCAN", "Wavescan", 2, 3);
}

bool FixedFieldNameConventions::Optos(const FileNameInput& in, MetadataRecord& record) {
    if (in.FileType != ".TIF") {
        if (App::aDebug.load()) {
            R::ReportStarted("Optos file must be TIF", "Optos file must be TIF");
        }
        return false;
    }
    record.Set("device", std::string("Optos"));
    const std::string title = DataExtraction::ReadImageProperties(in.Path).Title;
    const std::string marker = "Patient Name";
    const size_t at = title.find(marker);
    if (at == std::string::npos) return true;

    const auto idPieces = R::Split(title.substr(0, at), ":");
    const std::string emrid = R::Trim(R::Part(idPieces, 1));

    std::string rest = R::Trim(ReplaceAll(title.substr(at), "Patient Name: ", ""));
    if (const size_t br = rest.find("\r\n"); br != std::string::npos) rest = rest.substr(0, br);
    const auto pieces = R::Split(rest, "   ");
    if (pieces.size() < 3) throw std::out_of_range("Optos title has fewer than three pieces");

    std::vector<std::string> words;
    for (auto& w : R::Split(pieces[0], " ")) {
        if (!w.empty()) words.push_back(w);
    }
    const std::string& first = R::Part(words, 0);
    const std::string& last = R::Part(words, 1);

    std::string datePiece = pieces[2];
    if (const size_t bs = datePiece.find('\\'); bs != std::string::npos) datePiece = datePiece.substr(0, bs);
    const auto dateParts = R::Split(datePiece, " ");
    const std::string half = R::Part(dateParts, 2).substr(0, 2);
    const std::string when = dateParts[0] + " " + dateParts[1] + " " + half;
    if (auto cap = R::TryLocalMillis(when, "M/d/yyyy h:mm:ss tt")) record.Set("capturedate", Millis(*cap));

    record.Set("firstname", first);
    record.Set("lastname", last);
    record.Set("emrid", emrid);
    const std::string& eye = pieces[1];
    record.Set("eye", std::string(eye == "Left Eye" ? "OS" : eye == "Right Eye" ? "OD" : "OU"));
    return true;
}

bool FixedFieldNameConventions::Firefly(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("Firefly"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 6) {
        R::ReportWaited("Firefly filename is missing fields",
                        "ParseFileName: Firefly file " + in.FileName + " failed to parse");
        return true;
    }
    record.Set("lastname", p[0]);
    record.Set("firstname", p[1]);
    record.Set("emrid", p[3]);
    const auto dob = R::TryDobMillis(p[2], "yyyy-MM-dd");
    record.Set("dob", dob ? std::optional<std::string>(Millis(*dob)) : std::nullopt);
    record.Set("eye", R::SixCodeEye(R::Upper(p[4])));

    const auto taken = DataExtraction::ReadImageProperties(in.Path).DateTaken;
    if (taken) {
        // The camera's clock is the workstation's local time.
        const Platform::Runtime::DateTime clock(taken->Year, taken->Month, taken->Day, taken->Hour, taken->Minute,
                                                taken->Second);
        record.Set("capturedate", Millis(DateTimeUtils::ConvertDateTimeToMillis(clock)));
    } else if (p[5].empty()) {
        record.Set("capturedate", std::nullopt);
    } else {
        // The name holds only the time of day, which a time-only format reads as today.
        const auto time = R::TryLocalMillis(p[5], "HHmmss");
        record.Set("capturedate", time ? std::optional<std::string>(Millis(*time)) : std::nullopt);
    }
    return true;
}

bool FixedFieldNameConventions::EyeRes(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("EyeRes"));
    const auto p = R::Split(in.DisplayName, ")(");
    if (p.size() < 9) return true;
    // The device writes "_" for a field it has no value for.
    auto value = [](const std::string& part) -> std::optional<std::string> {
        if (part == "_") return std::nullopt;
        return part;
    };
    auto date = [&](const std::string& part, bool calendarDate) -> std::optional<std::string> {
        if (part == "_") return std::nullopt;
        auto ms = calendarDate ? R::TryDobMillis(part, "yyyy-MM-dd") : R::TryLocalMillis(part, "yyyy-MM-dd");
        return ms ? std::optional<std::string>(Millis(*ms)) : std::nullopt;
    };
    record.Set("firstname", value(p[1]));
    auto last = value(p[0]);
    if (last) last = ReplaceAll(*last, "(", "");
    record.Set("lastname", last);
    record.Set("emrid", value(p[2]));
    record.Set("eye", std::string("OU"));
    record.Set("dob", date(p[3], true));
    record.Set("capturedate", date(p[5], false));
    return true;
}

} // namespace TalWinRT
