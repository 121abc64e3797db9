#include "extraction/DicomReader.h"

#include "extraction/DicomPixelDataDecodeException.h"
#include "extraction/DicomReceiveAcceptanceCatalog.h"
#include "extraction/DicomToolkitException.h"
#include "extraction/InvalidDataException.h"
#include "model/DateTimeUtils.h"
#include "model/Utils.h"
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/imaging/DicomCodecs.h"
#include "platform/imaging/DicomFrameFragments.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "appcore/App.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <fmt/format.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace TalWinRT {

namespace {

using Platform::Imaging::SoftwareBitmap;

// The first value as text, padding removed; nothing when absent or empty.
std::optional<std::string> Value(DcmItem* item, const DcmTagKey& tag) {
    if (!item) return std::nullopt;
    OFString v;
    if (item->findAndGetOFString(tag, v, 0).bad() || v.empty()) return std::nullopt;
    return std::string(v.c_str());
}

bool IsValidUtf8(std::string_view s) {
    static constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        char32_t cp = c;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < kShortest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// The texts the reader hands out, apart from the rest of the object so that converting
// them never touches the file's own data set.
const std::vector<DcmTagKey> kTextTags = {DCM_SpecificCharacterSet, DCM_PatientID,   DCM_PatientName,
                               DCM_PatientSex,           DCM_Modality,    DCM_Manufacturer,
                               DCM_ManufacturerModelName, DCM_Laterality, DCM_ImageLaterality};

std::unique_ptr<DcmDataset> CopyTexts(DcmDataset& ds, const std::vector<DcmTagKey>& tags) {
    auto texts = std::make_unique<DcmDataset>();
    DcmElement* declared = nullptr;
    if (ds.findAndGetElement(DCM_SpecificCharacterSet, declared).good() && declared) {
        texts->insert(OFstatic_cast(DcmElement*, declared->clone()), true);
    }
    for (const DcmTagKey& tag : tags) {
        DcmElement* element = nullptr;
        if (ds.findAndGetElement(tag, element).good() && element) {
            texts->insert(OFstatic_cast(DcmElement*, element->clone()), true);
        }
    }
    return texts;
}

bool AllTextIsUtf8(DcmDataset& texts) {
    for (unsigned long i = 0; i < texts.card(); ++i) {
        DcmElement* element = texts.getElement(i);
        char* value = nullptr;
        if (element && element->isAffectedBySpecificCharacterSet() && element->getString(value).good() && value &&
            !IsValidUtf8(value)) {
            return false;
        }
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// The Japanese sets (JIS X 0201, 0208, 0212): the system's iconv has them only under
// ISO-2022-JP-2, which reads DICOM's G0 escape sequences as they are; the half-width
// katakana of JIS X 0201 stand in G1 as bytes 0xA1 to 0xDF.
bool IsJapanese(const std::string& term) {
    return term.find("IR 87") != std::string::npos || term.find("IR 159") != std::string::npos ||
           term.find("IR 13") != std::string::npos;
}

std::optional<std::string> JapaneseToUtf8(std::string_view in) {
    iconv_t cd = ::iconv_open("UTF-8", "ISO-2022-JP-2");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string run;
    const auto flush = [&] {
        char* src = run.data();
        size_t left = run.size();
        while (left > 0) {
            char buffer[512];
            char* dst = buffer;
            size_t room = sizeof buffer;
            const size_t done = ::iconv(cd, &src, &left, &dst, &room);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (done == static_cast<size_t>(-1) && errno != E2BIG) return false;
        }
        run.clear();
        return true;
    };
    bool good = true;
    for (size_t i = 0; good && i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (in.substr(i, 3) == "\x1b)I") {
            i += 2;  // G1 is the half-width katakana
        } else if (c >= 0xA1 && c <= 0xDF) {
            good = flush();
            AppendUtf8(out, 0xFF61 + (c - 0xA1));
        } else if (c >= 0x80) {
            good = false;
        } else {
            run += static_cast<char>(c);
        }
    }
    good = good && flush();
    ::iconv_close(cd);
    return good ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

bool ConvertJapanese(DcmDataset& texts) {
    for (unsigned long i = 0; i < texts.card(); ++i) {
        DcmElement* element = texts.getElement(i);
        if (!element || !element->isAffectedBySpecificCharacterSet()) continue;
        OFString value;
        if (element->getOFStringArray(value).bad()) return false;
        const auto utf8 = JapaneseToUtf8(std::string_view(value.c_str(), value.length()));
        if (!utf8 || element->putString(utf8->c_str()).bad()) return false;
    }
    return texts.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192").good();
}

// The reader's texts as UTF-8, converted from the data set's Specific Character Set. Text
// without one stays when it is ASCII or UTF-8; that text otherwise, and text in a set
// the toolkit cannot convert, is read as Latin-1, the most common set of older devices,
// and the support log says so.
std::unique_ptr<DcmDataset> TextsAsUtf8(DcmDataset& ds, const std::vector<DcmTagKey>& tags) {
    auto texts = CopyTexts(ds, tags);
    OFString declared;
    texts->findAndGetOFStringArray(DCM_SpecificCharacterSet, declared);
    const std::string term = Platform::Runtime::Text::Trim(declared.c_str());
    if (term.empty() ? AllTextIsUtf8(*texts) : texts->convertToUTF8().good()) return texts;
    if (IsJapanese(term)) {
        texts = CopyTexts(ds, tags);
        if (ConvertJapanese(*texts)) return texts;
    }

    texts = CopyTexts(ds, tags);
    texts->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    texts->convertToUTF8();
    std::string shown = term.empty() ? std::string("(none)") : term;
    std::replace(shown.begin(), shown.end(), ' ', '_');
    App::AppendSupportDiagnosticAsync(DicomReader::LogCategory,
                                      "stage=dicom-text-charset-fallback specificCharacterSet=" + shown +
                                          " readAs=ISO_IR_100 detail=" +
                                          (term.empty() ? "undeclared-text-not-utf8" : "conversion-failed"));
    return texts;
}

// The attributes without which the toolkit builds no image, in tag order (it assumes the
// samples per pixel and the high bit when they are missing).
const DcmTagKey kImageTags[] = {DCM_PhotometricInterpretation, DCM_Rows, DCM_Columns, DCM_BitsAllocated,
                                DCM_BitsStored, DCM_PixelRepresentation};

uint32_t FrameCount(DcmItem* dataset) {
    Sint32 n = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, n).bad() || n < 1) n = 1;
    return static_cast<uint32_t>(n);
}

std::string XferName(E_TransferSyntax xfer) {
    DcmXfer x(xfer);
    return fmt::format("{} ({})", x.getXferName(), x.getXferID());
}

// Decodes frame 0 the way every later render will, so that a codestream no decoder can
// read is told apart from an object that has no image at all.
void CheckFrameDecodes(DcmDataset& dataset) {
    const E_TransferSyntax xfer = dataset.getOriginalXfer();
    if (!DcmXfer(xfer).isEncapsulated()) return;
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad() || !element) return;
    auto* pixels = static_cast<DcmPixelData*>(element);
    Uint32 frameSize = 0;
    if (pixels->getUncompressedFrameSize(&dataset, frameSize).bad() || frameSize == 0) return;
    std::unique_ptr<Uint8[]> buffer(new Uint8[frameSize + (frameSize & 1)]);
    Uint32 startFragment = 0;
    OFString colorModel;
    OFCondition cond = pixels->getUncompressedFrame(&dataset, 0, startFragment, buffer.get(), frameSize + (frameSize & 1), colorModel);
    if (cond.bad()) {
        throw DicomPixelDataDecodeException(
            fmt::format("Pixel data in {} could not be decoded: {}", XferName(xfer), cond.text()));
    }
}

SoftwareBitmap ToBitmap(DicomImage& image) {
    const uint32_t w = static_cast<uint32_t>(image.getWidth());
    const uint32_t h = static_cast<uint32_t>(image.getHeight());
    const size_t count = static_cast<size_t>(w) * h;
    const void* data = image.getOutputData(8, 0, 0);
    if (!data) throw std::runtime_error("DCMTK rendered no pixels");
    const auto* in = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> bgra(count * 4);
    const bool mono = image.isMonochrome();
    for (size_t i = 0; i < count; ++i) {
        uint8_t r, g, b;
        if (mono) {
            r = g = b = in[i];
        } else {
            r = in[i * 3];
            g = in[i * 3 + 1];
            b = in[i * 3 + 2];
        }
        bgra[i * 4] = b;
        bgra[i * 4 + 1] = g;
        bgra[i * 4 + 2] = r;
        bgra[i * 4 + 3] = 0xFF;
    }
    return SoftwareBitmap(w, h, std::move(bgra));
}

// Renders one frame; nothing when DCMTK cannot build the image.
std::optional<SoftwareBitmap> RenderFrame(DcmDataset& dataset, E_TransferSyntax xfer, uint32_t frame) {
    DicomImage image(&dataset, xfer, CIF_UsePartialAccessToPixelData, frame, 1);
    if (image.getStatus() == EIS_MemoryFailure) throw std::bad_alloc();
    if (image.getStatus() != EIS_Normal) return std::nullopt;
    // A deeper frame (OCT, 12-bit photos) fills only part of its full range, which mapped
    // straight to 8 bits comes out dark: the first stored window shows what the device
    // meant, else the frame's own minimum to maximum.
    Uint16 bitsStored = 0;
    if (image.isMonochrome() && dataset.findAndGetUint16(DCM_BitsStored, bitsStored).good() && bitsStored > 8) {
        if (image.getWindowCount() > 0) {
            image.setWindow(0);
        } else {
            image.setMinMaxWindow();
        }
    }
    return ToBitmap(image);
}

} // namespace

void DicomReader::EnsureToolkit() { Platform::Imaging::DicomCodecs::RegisterOnce(); }

std::unique_ptr<DcmFileFormat> DicomReader::Open(const std::filesystem::path& file) {
    EnsureToolkit();
    auto ff = std::make_unique<DcmFileFormat>();
    OFCondition cond = Platform::Imaging::LoadCheckedDicomFile(*ff, file);
    if (cond.bad()) throw DicomToolkitException(fmt::format("Not a valid DICOM file: {} ({})", file.filename().string(), cond.text()));
    DcmDataset* ds = ff->getDataset();
    // DCMTK reads a file without preamble as a bare data set; text that happens to parse
    // leaves no elements a DICOM object would have.
    if (!ds || ds->card() == 0 || (ff->getMetaInfo()->card() == 0 && !ds->tagExists(DCM_SOPClassUID) && !ds->tagExists(DCM_PixelData))) {
        throw DicomToolkitException(fmt::format("Not a valid DICOM file: {}", file.filename().string()));
    }
    return ff;
}

bool DicomReader::IsDicomFilePdf(DcmFileFormat& file) {
    OFString uid;
    DcmMetaInfo* meta = file.getMetaInfo();
    if (!meta || meta->findAndGetOFString(DCM_MediaStorageSOPClassUID, uid).bad()) {
        throw DicomToolkitException("Tag: (0002,0002) not found in dataset");
    }
    const char* name = dcmFindNameOfUID(uid.c_str(), nullptr);
    return name && std::string(name).find("PDF") != std::string::npos;
}

bool DicomReader::IsNonPixelOriginalStorageDicomFile(DcmFileFormat* file) {
    if (!file) return false;
    DcmMetaInfo* meta = file->getMetaInfo();
    if (meta && meta->card() > 0 && DicomReceiveAcceptanceCatalog::IsNonPixelOriginalStorageSopClass(Value(meta, DCM_MediaStorageSOPClassUID))) {
        return true;
    }
    return DicomReceiveAcceptanceCatalog::IsNonPixelOriginalStorageSopClass(Value(file->getDataset(), DCM_SOPClassUID));
}

void DicomReader::ValidateDicomFile(DcmFileFormat& file) {
    if (IsDicomFilePdf(file)) return;
    if (IsNonPixelOriginalStorageDicomFile(&file)) return;
    DcmDataset* ds = file.getDataset();
    DcmElement* pixels = nullptr;
    // The length must be asked in the file's own transfer syntax: encapsulated pixel data
    // has no length in any other.
    if (!ds || ds->findAndGetElement(DCM_PixelData, pixels).bad() || !pixels || pixels->getLength(ds->getOriginalXfer()) == 0) {
        throw InvalidDataException("No pixel data");
    }
    // Building the image decodes frame 0 as the decode check would: that check runs (to name
    // undecodable pixel data) only when the image could not be built, so a sound
    // 12-megapixel frame is decoded once here rather than twice.
    DicomImage image(ds, ds->getOriginalXfer(), CIF_UsePartialAccessToPixelData, 0, 1);
    if (image.getStatus() != EIS_Normal) CheckFrameDecodes(*ds);
    if (image.getStatus() == EIS_MemoryFailure) throw std::bad_alloc();
    if (image.getStatus() == EIS_MissingAttribute) {
        // Not the imaging failure: the data set lacks an attribute every image needs, and
        // the message says which.
        for (const DcmTagKey& tag : kImageTags) {
            if (!ds->tagExistsWithValue(tag)) {
                throw InvalidDataException(fmt::format("Tag: ({:04x},{:04x}) not found in dataset", tag.getGroup(), tag.getElement()));
            }
        }
    }
    if (image.getStatus() != EIS_Normal) throw InvalidDataException("No pixel data");
}

MetadataRecord DicomReader::ExtractDicom(const std::filesystem::path& sourceImgFile) {
    MetadataRecord record;
    std::optional<DicomPixelDataDecodeException> undecodable;
    try {
        auto file = Open(sourceImgFile);
        try {
            ValidateDicomFile(*file);
        } catch (const DicomPixelDataDecodeException& e) {
            // The attributes are sound; read them so the caller can still file the object.
            undecodable = e;
        }
        DcmDataset* ds = file->getDataset();
        const auto texts = TextsAsUtf8(*ds, kTextTags);
        const auto patientId = Value(texts.get(), DCM_PatientID);
        const auto birthDate = Value(ds, DCM_PatientBirthDate);
        const auto sex = Value(texts.get(), DCM_PatientSex);
        const auto studyDate = Value(ds, DCM_StudyDate);
        const auto modality = Value(texts.get(), DCM_Modality);
        const auto manufacturer = Value(texts.get(), DCM_Manufacturer);
        const auto model = Value(texts.get(), DCM_ManufacturerModelName);
        const auto laterality = Value(texts.get(), DCM_Laterality);
        const auto imageLaterality = Value(texts.get(), DCM_ImageLaterality);

        record.Set("device", model ? *model : manufacturer ? *manufacturer : std::string("Custom"));
        record.Set("modality", modality);

        if (!ds->tagExists(DCM_PatientName)) throw DicomToolkitException("Tag: (0010,0010) not found in dataset");
        std::string name = Value(texts.get(), DCM_PatientName).value_or(std::string());
        std::string alphabetic = name.substr(0, name.find('='));
        std::string family = alphabetic.substr(0, alphabetic.find('^'));
        std::string given;
        if (size_t caret = alphabetic.find('^'); caret != std::string::npos) {
            given = alphabetic.substr(caret + 1);
            given = given.substr(0, given.find('^'));
        }
        record.Set("firstname", given);
        record.Set("lastname", family);
        record.Set("emrid", patientId);
        record.Set("gender", std::string(sex == "M" ? "True" : sex == "F" ? "False" : ""));
        const char* eye = (imageLaterality == "R" || laterality == "R")   ? "OD"
                          : (imageLaterality == "L" || laterality == "L") ? "OS"
                                                                          : "OU";
        record.Set("eye", std::string(eye));

        if (birthDate) {
            try {
                // A date of birth is a calendar date, not an instant: the UTC midnight of the
                // written day, so that it shows and matches as that day in every zone.
                record.Set("dob", std::to_string(DateTimeUtils::ConvertDOBToMillis(
                                      Platform::Runtime::Formats::ParseExact(*birthDate, "yyyyMMdd"))));
            } catch (const std::exception&) {
                // An unreadable birth date only leaves it out.
            }
        }

        std::optional<std::string> captureDate = studyDate;
        if (!captureDate) {
            for (const DcmTagKey& tag : {DCM_ContentDate, DCM_AcquisitionDate, DCM_CreationDate, DCM_SeriesDate}) {
                if ((captureDate = Value(ds, tag))) break;
            }
        }
        if (captureDate) record.Set("capturedate", std::to_string(DateTimeUtils::ParseToMillis(*captureDate, "yyyyMMdd")));
    } catch (const InvalidDataException&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        Utils::StartWriteErrorLog(ErrorCategory::Image, e.what(), "Dicom failed to process");
    }
    if (undecodable) {
        undecodable->SetRecord(record);
        throw *undecodable;
    }
    return record;
}

std::optional<std::vector<uint8_t>> DicomReader::MiddleFrameJpegBaselineBytes(const std::filesystem::path& sourceFile) {
    try {
        auto file = Open(sourceFile);
        if (IsDicomFilePdf(*file)) return std::nullopt;
        DcmDataset* ds = file->getDataset();
        const char* xfer = DcmXfer(ds->getOriginalXfer()).getXferID();
        if (!xfer || std::string(xfer) != JpegBaselineTransferSyntaxUid) return std::nullopt;
        DcmElement* element = nullptr;
        if (ds->findAndGetElement(DCM_PixelData, element).bad() || !element) return std::nullopt;
        DcmPixelSequence* sequence = nullptr;
        if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(ds->getOriginalXfer(), nullptr, sequence).bad() ||
            !sequence) {
            return std::nullopt;
        }
        const uint32_t frames = FrameCount(ds);
        auto bytes = Platform::Imaging::DicomFrameFragments::FrameBytes(
            *sequence, frames, MiddleFrameIndex(frames), Platform::Imaging::DicomFrameFragments::StartMarker::Jpeg);
        if (!bytes || bytes->size() < 4 || (*bytes)[0] != 0xFF || (*bytes)[1] != 0xD8) return std::nullopt;
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

bool DicomReader::TrySaveMiddleFrameJpegBaselinePngAsync(const std::filesystem::path& sourceFile,
                                                         const std::filesystem::path& destPngFile) {
    try {
        auto bytes = MiddleFrameJpegBaselineBytes(sourceFile);
        if (!bytes) return false;

        auto decoder = Platform::Imaging::BitmapDecoder::CreateFromBytes(std::move(*bytes));
        SoftwareBitmap pixels = decoder.GetPixelData(Platform::Imaging::BitmapAlphaMode::Ignore,
                                                     Platform::Imaging::ExifOrientationMode::IgnoreExifOrientation);
        Platform::Imaging::BitmapEncoder::SavePng(pixels, destPngFile);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<SoftwareBitmap> DicomReader::GetMiddleFrameBitmap(const std::filesystem::path& sourceFile) {
    auto file = Open(sourceFile);
    if (IsDicomFilePdf(*file)) return std::nullopt;
    DcmDataset* ds = file->getDataset();
    try {
        if (auto bmp = RenderFrame(*ds, ds->getOriginalXfer(), MiddleFrameIndex(FrameCount(ds)))) return bmp;
        // Some data sets render only once converted to Explicit VR Little Endian.
        if (ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad() || !ds->canWriteXfer(EXS_LittleEndianExplicit)) {
            return std::nullopt;
        }
        return RenderFrame(*ds, EXS_LittleEndianExplicit, MiddleFrameIndex(FrameCount(ds)));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

bool DicomReader::TryGetPixelDimensions(const std::filesystem::path& sourceFile, uint16_t& width, uint16_t& height) {
    width = 0;
    height = 0;
    try {
        auto file = Open(sourceFile);
        if (IsDicomFilePdf(*file)) return false;
        DcmDataset* ds = file->getDataset();
        Uint16 v = 0;
        if (ds->findAndGetUint16(DCM_Columns, v).good()) width = v;
        v = 0;
        if (ds->findAndGetUint16(DCM_Rows, v).good()) height = v;
        return width > 0 && height > 0;
    } catch (...) {
        width = 0;
        height = 0;
        return false;
    }
}

std::unique_ptr<DcmDataset> DicomReader::CopyTextsAsUtf8(DcmDataset& ds, const std::vector<DcmTagKey>& tags) {
    return TextsAsUtf8(ds, tags);
}

} // namespace TalWinRT
