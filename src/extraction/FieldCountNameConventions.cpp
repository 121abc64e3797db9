#include "extraction/FieldCountNameConventions.h"

#include "extraction/FileNameRules.h"

#include <algorithm>

namespace TalWinRT {

namespace {
using R = FileNameRules;

constexpr const char* kWrongCount = "ParseFileName: wrong number of fields";

std::optional<std::string> LocalOrEmpty(const std::string& text, const std::string& format) {
    auto ms = R::TryLocalMillis(text, format);
    return ms ? std::optional<std::string>(std::to_string(*ms)) : std::nullopt;
}

std::optional<std::string> DobOrEmpty(const std::string& text, const std::string& format) {
    auto ms = R::TryDobMillis(text, format);
    return ms ? std::optional<std::string>(std::to_string(*ms)) : std::nullopt;
}

// A name with a part count its device never writes: reported with the name, and the
// record keeps "device" alone.
bool CountReport(const FileNameInput& in, const std::string& exception) {
    R::ReportStarted(exception, in.DisplayName);
    return true;
}

void DrsElevenParts(const std::vector<std::string>& p, MetadataRecord& record) {
    record.Set("firstname", p[2]);
    record.Set("lastname", p[1]);
    record.Set("emrid", p[0]);
    record.Set("eye", p[6]);
    record.Set("capturedate", LocalOrEmpty(p[3], "yyyyMMdd"));
}
} // namespace

bool FieldCountNameConventions::Drs(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("DRS"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() != 11) return CountReport(in, kWrongCount);
    DrsElevenParts(p, record);
    return true;
}

bool FieldCountNameConventions::DrsPlus(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("DRS-PLUS"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() == 11) {
        DrsElevenParts(p, record);
        return true;
    }
    if (p.size() != 13) return CountReport(in, kWrongCount);
    if (R::Upper(p[0]) == "PATIENT") {
        return CountReport(in, "ParseFileName: malformed firstname - quick exam patient detected");
    }
    record.Set("firstname", p[1]);
    record.Set("lastname", p[0]);
    record.Set("emrid", p[2].empty() ? p[10] : p[2]);
    record.Set("eye", p[3]);
    record.Set("capturedate", LocalOrEmpty(p[6], "MM-dd-yyyy"));
    return true;
}

bool FieldCountNameConventions::Eidon(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("EIDON"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() == 11) {
        record.Set("firstname", p[2]);
        record.Set("lastname", p[1]);
        record.Set("emrid", p[0]);
        record.Set("eye", R::FourCodeEye(p[6]));
        record.Set("capturedate", LocalOrEmpty(p[3], "yyyyMMdd"));
        return true;
    }
    const auto h = R::Split(in.DisplayName, "-");
    if (h.size() != 19) return CountReport(in, kWrongCount);
    record.Set("firstname", h[1]);
    record.Set("lastname", h[0]);
    record.Set("emrid", h[2]);
    record.Set("eye", R::FourCodeEye(R::Upper(h[7])));
    const std::string day = h[12].substr(0, h[12].find('T'));
    record.Set("capturedate", LocalOrEmpty(h[10] + h[11] + day, "yyyyMMdd"));
    return true;
}

bool FieldCountNameConventions::Visucam(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("VISUCAM"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() != 9 && p.size() != 10) return CountReport(in, kWrongCount);
    if (p.size() == 10) {
        // The angiography timer is written as hh.mm.ss.fff; the fraction is dropped.
        const size_t lastDot = p[6].rfind('.');
        if (lastDot == std::string::npos) return true;
        std::string fatime = p[6].substr(0, lastDot);
        std::replace(fatime.begin(), fatime.end(), '.', ':');
        record.Set("fatime", fatime);
    }
    record.Set("firstname", p[2]);
    record.Set("lastname", p[1]);
    record.Set("dob", DobOrEmpty(p[3], "yyyyMMdd"));
    record.Set("emrid", p[0]);
    record.Set("eye", p[5]);
    record.Set("capturedate", LocalOrEmpty(p[4], "yyyyMMdd"));
    return true;
}

bool FieldCountNameConventions::Lipiview(const FileNameInput& in, MetadataRecord& record) {
    auto r = R::Split(in.DisplayName, "_");
    std::reverse(r.begin(), r.end());
    record.Set("device", std::string("Lipiview"));
    std::string first, last, dobText;
    std::optional<std::string> emrid;
    if (R::Contains(R::Part(r, 2), "PAGE")) {
        first = R::Part(r, 5);
        last = R::Part(r, 6);
        emrid = R::Part(r, 7);
        dobText = r[4];
    } else if (r.size() == 6) {
        first = r[3];
        last = r[4];
        dobText = r[2];
    } else {
        first = R::Part(r, 4);
        last = R::Part(r, 5);
        emrid = R::Part(r, 6);
        dobText = r[3];
    }
    record.Set("firstname", first);
    record.Set("lastname", last);
    record.Set("emrid", emrid);
    if (auto dob = R::TryDobMillis(dobText, "yyyyMMdd")) record.Set("dob", std::to_string(*dob));
    const std::string upper = R::Upper(in.DisplayName);
    record.Set("eye", std::string(R::Contains(upper, "_OD_") ? "OD" : R::Contains(upper, "_OS_") ? "OS" : "OU"));
    return true;
}

bool FieldCountNameConventions::Octopus(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("Octopus"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 9) return CountReport(in, "ParseFileName: not enough fields");
    if (p.size() > 11) return CountReport(in, "ParseFileName: too many fields");

    // The name has no fixed layout: the first part that reads as a date is the date of
    // birth and the other fields stand relative to it.
    size_t k = 0;
    std::optional<int64_t> dob;
    for (; k < p.size(); ++k) {
        dob = R::TryDobMillis(p[k], "MMddyyyy");
        if (dob) break;
    }
    if (!dob) return true;
    const std::string emrid = R::Part(p, k + 1);
    const std::optional<std::string> capture = k + 2 < p.size() ? LocalOrEmpty(p[k + 2], "MMddyyyy") : std::nullopt;
    const std::string eye = R::TwoCodeEye(R::Upper(R::Part(p, k + 3)));

    std::optional<std::string> first, last;
    if (k == 2) {
        first = p[0];
        last = p[1];
    } else if (k == 3) {
        last = p[0];
        first = p[1] + " " + p[2];
    } else if (k == 4) {
        last = p[0] + " " + p[1];
        first = p[2] + " " + p[3];
    }
    record.Set("firstname", first);
    record.Set("lastname", last);
    record.Set("capturedate", capture);
    record.Set("emrid", emrid);
    record.Set("dob", std::to_string(*dob));
    record.Set("eye", eye);
    return true;
}

bool FieldCountNameConventions::Centricity(const FileNameInput& in, MetadataRecord& record) {
    const auto p = R::Split(in.DisplayName, "_");
    R::Part(p, 6); // fewer than 7 parts fail the extraction
    record.Set("lastname", p[0]);
    record.Set("firstname", p[1]);
    record.Set("middlename", p[2]);
    // Every reader takes "dob" as milliseconds, so the written date is converted like the
    // other devices' dates of birth, in whichever of the forms these exports write it.
    std::optional<std::string> dob;
    for (const char* format : {"yyyyMMdd", "MM-dd-yyyy", "MM/dd/yyyy"}) {
        if ((dob = DobOrEmpty(p[3], format))) break;
    }
    record.Set("dob", dob);
    record.Set("emrid", p[5]);
    record.Set("eye", p[6]);
    return true;
}

} // namespace TalWinRT
