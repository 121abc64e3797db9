#include "extraction/HfaOctNameConventions.h"

#include "extraction/FileNameRules.h"

namespace TalWinRT {

namespace {
using R = FileNameRules;

std::string Millis(int64_t v) { return std::to_string(v); }

bool CirrusLike(const FileNameInput& in, MetadataRecord& record, const std::string& device,
                const std::string& reportWord) {
    record.Set("device", device);
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 11) {
        R::ReportWaited(reportWord + " filename not parsed into less than 10 fields",
                        "ParseFileName: " + reportWord + " file " + in.FileName +
                            " failed to parse into less than 10 fields");
        return true;
    }
    record.Set("lastname", p[0]);
    record.Set("firstname", p[1]);
    record.Set("middlename", p[2]);
    record.Set("emrid", p[3]);
    if (auto dob = R::TryDobMillis(p[4], "yyyyMMdd")) record.Set("dob", Millis(*dob));
    record.Set("sex", p[5]);
    record.Set("type", p[6]);
    record.Set("eye", p[8]);
    if (auto cap = R::TryLocalMillis(p[7], "yyyyMMddHHmmss")) record.Set("capturedate", Millis(*cap));
    return true;
}
} // namespace

bool HfaOctNameConventions::Extracted(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("HFA"));
    auto p = R::Split(in.DisplayName, "_");
    const std::string& eyePart = R::Part(p, 4); // fewer than 5 parts fail here
    // The processors write six fields, the tag and the empty part after it, and escape a "_"
    // inside a value. More parts than that come from a name the processors did not write (or
    // wrote unescaped): its fields cannot be told apart, and a patient read from the wrong
    // places would be another patient, so it names none.
    if (p.size() > 8) return true;
    for (auto& part : p) part = R::UnescapeField(part);
    record.Set("lastname", p[0]);
    record.Set("firstname", p[1]);
    record.Set("emrid", p[3]);
    // The single letters are this system's own codes and stay case-sensitive; the words
    // may come in any case.
    const std::string upper = R::Upper(eyePart);
    std::string eye = "OU";
    if (eyePart == "R" || upper == "OD" || upper == "RIGHT") eye = "OD";
    else if (eyePart == "L" || upper == "OS" || upper == "LEFT") eye = "OS";
    record.Set("eye", eye);
    record.Set("dob", p[2]);
    if (p.size() > 5) record.Set("capturedate", p[5]);
    return true;
}

bool HfaOctNameConventions::Hfa3(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("HFA"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() != 7 && p.size() != 8) return true;
    const size_t o = p.size() == 8 ? 1 : 0;
    record.Set("emrid", p[4 + o]);
    record.Set("lastname", p[0 + o]);
    record.Set("firstname", p[1 + o]);
    const auto dob = R::TryDobMillis(p[2 + o], "yyyyMMdd");
    if (!dob) return false;
    record.Set("dob", Millis(*dob));
    record.Set("eye", R::TwoCodeEye(R::Upper(p[3 + o])));
    return true;
}

bool HfaOctNameConventions::Matrix(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("MATRIX"));
    const auto p = R::Split(in.DisplayName, "_");
    const bool shortShape = p.size() == 8;
    if (!shortShape && p.size() != 9 && p.size() != 11) return false;
    if (shortShape) record.Set("emrid", std::nullopt);
    else record.Set("emrid", p[5]);
    record.Set("lastname", p[0]);
    record.Set("firstname", p[1]);
    const auto dob = R::TryDobMillis(p[2] + p[3] + p[4], "yyyyMMdd");
    if (!dob) return false;
    record.Set("dob", Millis(*dob));
    // In the 9-part shape the part after the EMR id holds the eye; p8 is the empty part
    // after the device tag.
    const size_t eyeIndex = shortShape ? 5 : (p.size() == 9 ? 6 : 8);
    record.Set("eye", R::TwoCodeEye(R::Upper(p[eyeIndex])));
    return true;
}

bool HfaOctNameConventions::Stratus(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("Stratus"));
    const auto p = R::Split(in.DisplayName, "^");
    if (p.size() != 14) {
        R::ReportWaited("Stratus filename not parsed into 13 fields",
                        "ParseFileName: Stratus file " + in.FileName + " failed to parse into 13 fields");
        return true;
    }
    record.Set("lastname", p[0]);
    record.Set("firstname", p[1]);
    record.Set("middlename", p[2]);
    record.Set("prefix", p[3]);
    record.Set("suffix", p[4]);
    record.Set("emrid", p[5]);
    record.Set("sex", p[7]);
    record.Set("eye", p[9]);
    record.Set("scantype", p[10]);
    record.Set("pages", p[11]);
    record.Set("analysis", p[12]);
    if (auto dob = R::TryDobMillis(p[6], "yyyyMMdd")) record.Set("dob", Millis(*dob));
    if (auto cap = R::TryLocalMillis(p[8], "yyyyMMddHHmmss")) record.Set("capturedate", Millis(*cap));
    return true;
}

bool HfaOctNameConventions::Cirrus(const FileNameInput& in, MetadataRecord& record) {
    return CirrusLike(in, record, "Cirrus", "Cirrus");
}

bool HfaOctNameConventions::Huvitz(const FileNameInput& in, MetadataRecord& record) {
    return CirrusLike(in, record, "Huvitz", "huvitz");
}

bool HfaOctNameConventions::CirrusPhoto(const FileNameInput& in, MetadataRecord& record) {
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 9) {
        R::ReportWaited("Cirrus Photo filename not parsed into less than 10 fields",
                        "ParseFileName: Cirrus photo file " + in.FileName +
                            " failed to parse into the correct number of fields");
        return true;
    }
    record.Set("lastname", p[1]);
    record.Set("firstname", p[2]);
    record.Set("emrid", p[0]);
    if (auto dob = R::TryDobMillis(p[3], "yyyyMMdd")) record.Set("dob", Millis(*dob));
    record.Set("type", p[6]);
    record.Set("device", std::string(R::Contains(R::Upper(p[6]), "C") ? "Cirrus Photo" : "Cirrus Photo - OCT"));
    record.Set("eye", p[5]);
    if (auto cap = R::TryLocalMillis(p[4], "yyyyMMdd")) record.Set("capturedate", Millis(*cap));
    return true;
}

} // namespace TalWinRT
