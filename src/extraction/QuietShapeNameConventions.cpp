#include "extraction/QuietShapeNameConventions.h"

#include "extraction/FileNameRules.h"

namespace TalWinRT {

namespace {
using R = FileNameRules;

// Millisecond text of a local-time date, or no value when it does not read.
std::optional<std::string> LocalOrEmpty(const std::string& text, const std::string& format) {
    auto ms = R::TryLocalMillis(text, format);
    return ms ? std::optional<std::string>(std::to_string(*ms)) : std::nullopt;
}

// Millisecond text of the UTC midnight of a written calendar date, or no value.
std::optional<std::string> DobOrEmpty(const std::string& text, const std::string& format) {
    auto ms = R::TryDobMillis(text, format);
    return ms ? std::optional<std::string>(std::to_string(*ms)) : std::nullopt;
}

bool MaestroLike(const FileNameInput& in, MetadataRecord& record, const std::string& device,
                 const std::string& captureFormat) {
    record.Set("device", device);
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 7) return true;
    record.Set("emrid", p[0]);
    record.Set("firstname", p[1]);
    record.Set("lastname", p[2]);
    record.Set("eye", R::SixCodeEye(p[6]));
    record.Set("capturedate", LocalOrEmpty(p[3], captureFormat));
    record.Set("dob", std::string(QuietShapeNameConventions::kFixedDob));
    return true;
}
} // namespace

bool QuietShapeNameConventions::Nw400(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("NW400"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 6) return true;
    if (p.size() == 8) {
        const auto names = R::Split(p[0], " ");
        if (names.size() != 2) return true;
        record.Set("firstname", names[0]);
        record.Set("lastname", names[1]);
        record.Set("emrid", p[2]);
        record.Set("eye", R::SixCodeEye(R::Upper(p[4])));
    } else if (p.size() == 9) {
        record.Set("firstname", p[0]);
        record.Set("lastname", p[1]);
        record.Set("emrid", p[3]);
        record.Set("eye", R::SixCodeEye(R::Upper(p[5])));
    } else {
        record.Set("eye", std::string("OU"));
    }
    record.Set("dob", std::string(kFixedDob));
    return true;
}

bool QuietShapeNameConventions::Maestro(const FileNameInput& in, MetadataRecord& record) {
    return MaestroLike(in, record, "Maestro", "MMddyyyy");
}

bool QuietShapeNameConventions::Triton(const FileNameInput& in, MetadataRecord& record) {
    return MaestroLike(in, record, "Triton", "yyyyMMdd");
}

bool QuietShapeNameConventions::Kr1w(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("KR1-w"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 7) return true;
    const auto pieces = R::Split(p[0], ".");
    if (pieces.size() < 3) return true;
    record.Set("firstname", pieces[1]);
    record.Set("lastname", pieces[2]);
    record.Set("eye", R::SixCodeEye(R::Upper(p[4])));
    record.Set("capturedate", LocalOrEmpty(p[1], "yyyyMMdd"));
    // The device drops the leading zero of one-digit months.
    std::string dob = pieces[0];
    if (dob.size() <= 7) dob = "0" + dob;
    record.Set("dob", DobOrEmpty(dob, "MMddyyyy"));
    record.Set("emrid", std::nullopt);
    return true;
}

bool QuietShapeNameConventions::Ca800(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("CA-800"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 7) return true;
    // Everything is gathered first, so that a name short of a part writes nothing more.
    const std::string first = R::Part(p, 2);
    const std::string last = p[1];
    const std::string emrid = p[0];
    const std::string dobText = R::Part(p, 6) + R::Part(p, 7) + R::Part(p, 8);
    std::string eye = R::Upper(R::Part(p, 9));
    size_t shift = 0;
    if (!R::Part(p, 10).empty()) {
        eye = "OU";
        shift = 1;
    }
    const std::string captureText = R::Part(p, 12 + shift) + R::Part(p, 13 + shift) + R::Part(p, 14 + shift);
    record.Set("firstname", first);
    record.Set("lastname", last);
    record.Set("emrid", emrid);
    record.Set("eye", eye);
    record.Set("capturedate", LocalOrEmpty(captureText, "MMddyyyy"));
    record.Set("dob", DobOrEmpty(dobText, "MMddyyyy"));
    return true;
}

bool QuietShapeNameConventions::ThreeDOct(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("3D-OCT"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 7) return true;
    record.Set("firstname", p[5]);
    record.Set("lastname", p[6]);
    record.Set("emrid", p[0]);
    record.Set("eye", R::FourCodeEye(R::Upper(p[4])));
    record.Set("capturedate", LocalOrEmpty(p[2], "yyyyMMdd"));
    return true;
}

bool QuietShapeNameConventions::EasyField(const FileNameInput& in, MetadataRecord& record) {
    record.Set("device", std::string("EasyField"));
    const auto p = R::Split(in.DisplayName, "_");
    if (p.size() < 7) return true;
    record.Set("firstname", p[1]);
    record.Set("lastname", p[0]);
    record.Set("emrid", p[3]);
    record.Set("eye", R::Upper(p[4]));
    record.Set("capturedate", LocalOrEmpty(p[5], "ddMMyyyy"));
    record.Set("dob", DobOrEmpty(p[2], "ddMMyyyy"));
    return true;
}

} // namespace TalWinRT
