#include "extraction/DataExtraction.h"

#include "extraction/FieldCountNameConventions.h"
#include "extraction/FileNameRules.h"
#include "extraction/FixedFieldNameConventions.h"
#include "extraction/HfaOctNameConventions.h"
#include "extraction/PlatformImagePropertiesReader.h"
#include "extraction/QuietShapeNameConventions.h"
#include "model/ErrorCategory.h"
#include "model/Utils.h"
#include "platform/storage/ApplicationData.h"
#include "appcore/App.h"
#include "appcore/OutboundText.h"
#include "appcore/AppFolders.h"
#include "platform/runtime/GuardedSlot.h"

#include <array>
#include <stdexcept>

namespace TalWinRT {

namespace {
using R = FileNameRules;
using Convention = bool (*)(const FileNameInput&, MetadataRecord&);

struct TagTest {
    std::array<const char*, 2> Tags; // upper-cased; the second may be empty
    bool SkipDicom;                  // the device also sends DICOM objects, read elsewhere
    Convention Read;
};

// Tried in this order; the first tag found in the upper-cased name decides. A tag that
// contains another one ("_-DRS-PLUS-_" and "_-DRS-_" do not) would need to come first.
const std::array<TagTest, 28> kTagTests{{
    {{"_-EXTRACTED-_", ""}, false, HfaOctNameConventions::Extracted},
    {{"_-HFA3-_", ""}, false, HfaOctNameConventions::Hfa3},
    {{"_-MATRIX-_", ""}, false, HfaOctNameConventions::Matrix},
    {{"_-STRATUS-_", ""}, false, HfaOctNameConventions::Stratus},
    {{"_-CIRRUS-_", ""}, false, HfaOctNameConventions::Cirrus},
    {{"_-CIRRUS PHOTO-_", ""}, false, HfaOctNameConventions::CirrusPhoto},
    {{"_-ICAM-_", ""}, false, FixedFieldNameConventions::Icam},
    {{"_-HUVITZ-_", ""}, false, HfaOctNameConventions::Huvitz},
    {{"_-IVUE-_", ""}, false, FixedFieldNameConventions::Ivue},
    {{"_-GALILEI-_", ""}, false, FixedFieldNameConventions::Galilei},
    {{"_-WAVESCAN-_", ""}, false, FixedFieldNameConventions::Wavescan},
    {{"_-OPTOS-_", ""}, false, FixedFieldNameConventions::Optos},
    {{"_-NW400-_", ""}, false, QuietShapeNameConventions::Nw400},
    {{"_-MAESTRO-_", ""}, true, QuietShapeNameConventions::Maestro},
    {{"_-TRITON-_", ""}, true, QuietShapeNameConventions::Triton},
    {{"_-KR1W-_", "_KR-1W_"}, false, QuietShapeNameConventions::Kr1w},
    {{"_-DRS-_", ""}, false, FieldCountNameConventions::Drs},
    {{"_-DRS-PLUS-_", ""}, false, FieldCountNameConventions::DrsPlus},
    {{"_-EIDON-_", ""}, false, FieldCountNameConventions::Eidon},
    {{"_-VISUCAM-_", ""}, false, FieldCountNameConventions::Visucam},
    {{"_-LIPIVIEW-_", ""}, false, FieldCountNameConventions::Lipiview},
    {{"_-OCTOPUS-_", ""}, false, FieldCountNameConventions::Octopus},
    {{"_-CA-800-_", "_-CA800-_"}, false, QuietShapeNameConventions::Ca800},
    {{"_-3DOCT-_", ""}, false, QuietShapeNameConventions::ThreeDOct},
    {{"_-EYERES-_", ""}, false, FixedFieldNameConventions::EyeRes},
    {{"_-EASYFIELD-_", ""}, false, QuietShapeNameConventions::EasyField},
    {{"_-FIREFLY-_", ""}, false, FixedFieldNameConventions::Firefly},
    {{"_-CENTRICITY-_", ""}, false, FieldCountNameConventions::Centricity},
}};

Platform::Runtime::GuardedSlot<const ITenantDeviceSource> gDeviceSource;
Platform::Runtime::GuardedSlot<const IImagePropertiesReader> gImageReader;

std::shared_ptr<const ITenantDeviceSource> DeviceSource() { return gDeviceSource.Get(); }

// No tag: a tenant device whose name the intake used as the folder tag.
std::optional<MetadataRecord> LookUpDevice(const std::string& displayName) {
    const auto source = DeviceSource();
    if (!source) return std::nullopt;
    const std::string lowerName = R::Lower(displayName);
    for (const auto& device : source->Devices()) {
        // A device without a name would match any "_--_" and file images under it.
        if (!device.Name || device.Name->empty()) continue;
        if (!R::Contains(lowerName, "_-" + R::Lower(*device.Name) + "-_")) continue;
        MetadataRecord record;
        record.Set("device", *device.Name);
        record.Set("devicetypeid",
                   device.DeviceTypeId ? std::optional<std::string>(device.DeviceTypeId->ToString()) : std::nullopt);
        return record;
    }
    return std::nullopt;
}

// Code points, as path lengths are counted by the intake.
size_t TextLength(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The first count code points of text.
std::string Head(std::string_view text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

std::string RemoveAll(std::string text, const std::string& what) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
    return text;
}

std::filesystem::path WorkingFolder() {
    if (auto folder = DataExtraction::aWorkingFolder.Get()) return *folder;
    auto folder = AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).Working;
    DataExtraction::aWorkingFolder = folder;
    return folder;
}
} // namespace

void DataExtraction::SetDeviceSource(std::shared_ptr<const ITenantDeviceSource> source) {
    gDeviceSource.Set(std::move(source));
}

void DataExtraction::SetImagePropertiesReader(std::shared_ptr<const IImagePropertiesReader> reader) {
    gImageReader.Set(std::move(reader));
}

ImageProperties DataExtraction::ReadImageProperties(const std::filesystem::path& file) {
    const auto reader = gImageReader.Get();
    if (reader) return reader->Read(file);
    static const PlatformImagePropertiesReader fromFile;
    return fromFile.Read(file);
}

std::optional<MetadataRecord> DataExtraction::ExtractByFileName(const std::filesystem::path& sourceImgFile) {
    FileNameInput in;
    in.Path = sourceImgFile;
    in.FileName = sourceImgFile.filename().string();
    in.DisplayName = sourceImgFile.stem().string();
    in.FileType = R::Upper(sourceImgFile.extension().string());
    if (in.FileName.empty()) throw std::invalid_argument("The working file has no name");

    MetadataRecord record;
    try {
        const std::string upperName = R::Upper(in.DisplayName);
        for (const auto& test : kTagTests) {
            const bool tagged = R::Contains(upperName, test.Tags[0]) || (*test.Tags[1] && R::Contains(upperName, test.Tags[1]));
            if (!tagged || (test.SkipDicom && in.FileType == ".DCM")) continue;
            if (!test.Read(in, record)) return std::nullopt;
            return record;
        }
        return LookUpDevice(in.DisplayName);
    } catch (const std::exception& ex) {
        App::LogSlack({"File could not be read for its patient data:", Outbound::FileType::Of(in.FileName),
                       Outbound::FileRef::Of(in.FileName)},
                      "Autosave extraction failed", &ex);
        // Not waited for: a failing error log must not cost the caller what was already read.
        Utils::StartWriteErrorLog(ErrorCategory::AutoSave, ex.what(), "Auto-Save Extraction Failed");
        return record;
    }
}

std::string DataExtraction::ShortenFileName(const std::string& newFileName, const std::string& fileType) {
    try {
        const std::filesystem::path folder = WorkingFolder();
        const size_t budget = 255;
        // Length of the folder path joined with a name of nameLength code points.
        const size_t folderLength = TextLength((folder / "x").string()) - 1;
        if (folderLength >= budget) return "LONG_FILE_NAME" + fileType;
        const size_t room = budget - folderLength;

        const std::string upper = R::Upper(newFileName);
        std::string tag, separator, body;
        if (R::Contains(upper, "_-CIRRUS-_") || R::Contains(upper, "_-STRATUS-_")) {
            tag = R::Contains(upper, "_-CIRRUS-_") ? "_-CIRRUS-_" : "_-STRATUS-_";
            separator = tag == "_-CIRRUS-_" ? "_" : "^";
            body = RemoveAll(upper, tag);
            // Two trailing fields give way; the two empty fields that take their place
            // keep the field count the device's convention reads.
            for (int cut = 0; cut < 2; ++cut) {
                const size_t at = body.rfind(separator);
                if (at == std::string::npos) return "";
                body.erase(at);
            }
            tag = separator + separator + tag;
        } else {
            // Keep the device tag ("_-folder-_") and the extension; only the part of the
            // name before the tag gives way.
            std::string stem = newFileName;
            if (!fileType.empty() && stem.size() >= fileType.size() &&
                stem.compare(stem.size() - fileType.size(), fileType.size(), fileType) == 0) {
                stem.erase(stem.size() - fileType.size());
            }
            if (stem.size() >= 4 && stem.compare(stem.size() - 2, 2, "-_") == 0) {
                const size_t open = stem.rfind("_-", stem.size() - 3);
                if (open != std::string::npos) tag = stem.substr(open);
                body = stem.substr(0, open == std::string::npos ? stem.size() : open);
            } else {
                body = stem;
            }
            if (tag.empty() && body.empty()) return "";
        }
        const size_t fixedLength = TextLength(tag) + TextLength(fileType);
        const std::string tail = tag + fileType;
        if (TextLength(body) + fixedLength <= room) return body + tail;
        if (fixedLength >= room) return "LONG_FILE_NAME" + fileType;
        return Head(body, room - fixedLength) + tail;
    } catch (const std::exception&) {
        return "";
    }
}

} // namespace TalWinRT
