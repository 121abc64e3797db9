#include "extraction/DicomReceiveAcceptanceCatalog.h"

namespace TalWinRT {

namespace {

struct Row {
    const char* uid;
    const char* name;
    bool nonPixel;
};

constexpr Row kRows[] = {
    {"1.2.840.10008.5.1.4.1.1.66", "Raw Data Storage", true},
    {"1.2.840.10008.5.1.4.1.1.104.1", "Encapsulated PDF Storage", false},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.1", "Ophthalmic Photography 8-Bit Image Storage", false},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.3", "Stereometric Relationship Storage", true},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.8", "Ophthalmic OCT B-scan Volume Analysis Storage", false},
    {"1.2.840.10008.5.1.4.1.1.78.1", "Lensometry Measurements Storage", true},
    {"1.2.840.10008.5.1.4.1.1.78.2", "Autorefraction Measurements Storage", true},
    {"1.2.840.10008.5.1.4.1.1.78.3", "Keratometry Measurements Storage", true},
    {"1.2.840.10008.5.1.4.1.1.78.4", "Subjective Refraction Measurements Storage", true},
    {"1.2.840.10008.5.1.4.1.1.78.5", "Visual Acuity Measurements Storage", true},
    {"1.2.840.10008.5.1.4.1.1.78.6", "Spectacle Prescription Report Storage", true},
    {"1.2.840.10008.5.1.4.1.1.78.7", "Ophthalmic Axial Measurements Storage", true},
    {"1.2.840.10008.5.1.4.1.1.78.8", "Intraocular Lens Calculations Storage", true},
    {"1.2.840.10008.5.1.4.1.1.79.1", "Macular Grid Thickness and Volume Report Storage", true},
    {"1.2.840.10008.5.1.4.1.1.80.1", "Ophthalmic Visual Field Static Perimetry Measurements Storage", true},
    {"1.2.840.10008.5.1.4.1.1.81.1", "Ophthalmic Thickness Map Storage", false},
    {"1.2.840.10008.5.1.4.1.1.82.1", "Corneal Topography Map Storage", false},
    {"1.2.840.10008.5.1.4.1.1.77.1.8", "Confocal Microscopy Image Storage", false},
    {"1.2.840.10008.5.1.4.1.1.77.1.9", "Confocal Microscopy Tiled Pyramidal Image Storage", false},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

const std::vector<SupplementalStorageSopClass>& DicomReceiveAcceptanceCatalog::SupplementalStorageSopClasses() {
    static const std::vector<SupplementalStorageSopClass> rows = [] {
        std::vector<SupplementalStorageSopClass> v;
        for (const Row& r : kRows) v.emplace_back(r.uid, r.name);
        return v;
    }();
    return rows;
}

const std::set<std::string, std::less<>>& DicomReceiveAcceptanceCatalog::SupplementalStorageSopClassUids() {
    static const std::set<std::string, std::less<>> uids = [] {
        std::set<std::string, std::less<>> s;
        for (const Row& r : kRows) s.insert(r.uid);
        return s;
    }();
    return uids;
}

const std::set<std::string, std::less<>>& DicomReceiveAcceptanceCatalog::NonPixelOriginalStorageSopClassUids() {
    static const std::set<std::string, std::less<>> uids = [] {
        std::set<std::string, std::less<>> s;
        for (const Row& r : kRows) {
            if (r.nonPixel) s.insert(r.uid);
        }
        return s;
    }();
    return uids;
}

std::optional<std::string> DicomReceiveAcceptanceCatalog::NormalizeUid(const std::optional<std::string>& uid) {
    if (!uid) return std::nullopt;
    const std::string& s = *uid;
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    if (b == e) return std::nullopt;
    return s.substr(b, e - b);
}

bool DicomReceiveAcceptanceCatalog::IsSupplementalStorageSopClass(const DicomUid* abstractSyntax) {
    if (!abstractSyntax) return false;
    return IsSupplementalStorageSopClass(std::optional<std::string>(abstractSyntax->UID));
}

bool DicomReceiveAcceptanceCatalog::IsSupplementalStorageSopClass(const std::optional<std::string>& abstractSyntax) {
    auto uid = NormalizeUid(abstractSyntax);
    return uid && SupplementalStorageSopClassUids().count(*uid) > 0;
}

bool DicomReceiveAcceptanceCatalog::IsNonPixelOriginalStorageSopClass(const std::optional<std::string>& uid) {
    auto n = NormalizeUid(uid);
    return n && NonPixelOriginalStorageSopClassUids().count(*n) > 0;
}

std::vector<DicomUid> DicomReceiveAcceptanceCatalog::GetSupplementalStorageSopClasses() {
    std::vector<DicomUid> out;
    std::set<std::string, std::less<>> seen;
    for (const auto& row : SupplementalStorageSopClasses()) {
        if (!seen.insert(row.Uid()).second) continue;
        out.push_back(DicomUid{row.Uid(), row.Name(), DicomUidType::SopClass, false});
    }
    return out;
}

} // namespace TalWinRT
