#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// What a DICOM UID stands for; the catalog only hands out SOP classes, the other kinds are
// here so that the type means the same thing wherever the hub uses it.
enum class DicomUidType { TransferSyntax, SopClass, MetaSopClass, SopInstance, ApplicationContextName, Unknown };

// A UID with its registered name, as the hub offers it in presentation contexts.
struct DicomUid {
    std::string UID;
    std::string Name;
    DicomUidType Type = DicomUidType::Unknown;
    bool IsRetired = false;

    friend bool operator==(const DicomUid&, const DicomUid&) = default;
};

class SupplementalStorageSopClass {
public:
    SupplementalStorageSopClass(std::string uid, std::string name) : mUid(std::move(uid)), mName(std::move(name)) {}
    const std::string& Uid() const { return mUid; }
    const std::string& Name() const { return mName; }

private:
    std::string mUid;
    std::string mName;
};

// Storage SOP classes the hub takes even where DCMTK's dictionary does not count them as
// storage (ophthalmic measurements, reports and maps, raw data, encapsulated PDF, newer
// photography and microscopy classes). The tables are built on first use and never change.
class DicomReceiveAcceptanceCatalog {
public:
    DicomReceiveAcceptanceCatalog() = delete;

    static const std::vector<SupplementalStorageSopClass>& SupplementalStorageSopClasses();
    static const std::set<std::string, std::less<>>& SupplementalStorageSopClassUids();
    static const std::set<std::string, std::less<>>& NonPixelOriginalStorageSopClassUids();

    static bool IsSupplementalStorageSopClass(const DicomUid* abstractSyntax);
    static bool IsSupplementalStorageSopClass(const std::optional<std::string>& abstractSyntax);
    static bool IsNonPixelOriginalStorageSopClass(const std::optional<std::string>& uid);

    // One entry per distinct UID in table order, typed as a SOP class and not retired.
    static std::vector<DicomUid> GetSupplementalStorageSopClasses();

    // Nothing for a missing, empty or blank text; otherwise the text without surrounding
    // white space.
    static std::optional<std::string> NormalizeUid(const std::optional<std::string>& uid);
};

} // namespace TalWinRT
