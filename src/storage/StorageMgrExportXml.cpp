#include "storage/StorageMgr.h"

#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/storage/AtomicFile.h"

#include <pugixml.hpp>

#include <sstream>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::Formats;
using Platform::Storage::StorageFolder;

namespace {

// The receiving workstation's fixed queue folder, named in every sidecar.
constexpr const char* kReceiverQueueFolder = "C:\\_WS-Data\\XML\\RTQueue\\HFA\\";
// The regional short date and long time of the receivers' workstations (English, United States).
constexpr const char* kProcDatePattern = "M/d/yyyy h:mm:ss tt";

// An element with its text; an empty text gives the short empty form.
void Element(pugi::xml_node parent, const char* name, const std::string& text) {
    pugi::xml_node node = parent.append_child(name);
    if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// Every "PAGE_" taken out in one pass from the left, as the receivers number pages.
std::string PageNumber(std::string name) {
    static constexpr std::string_view kPrefix = "PAGE_";
    std::string out;
    size_t from = 0;
    for (size_t at; (at = name.find(kPrefix, from)) != std::string::npos; from = at + kPrefix.size()) {
        out.append(name, from, at - from);
    }
    out.append(name, from);
    return out;
}

std::string EyeText(const std::optional<std::string>& eye) {
    if (eye == "OD") return "Right";
    if (eye == "OS") return "Left";
    return "OU";
}

// Line ends as the receivers read them: every line break of the text becomes CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

void StorageMgr::WriteImgXml(pugi::xml_node* writer, const Img* img, const std::shared_ptr<Patient>& patient) {
    if (!writer || !*writer || !img) return;
    pugi::xml_node page = writer->append_child("RTHFA").append_child("PAGE");

    if (img->Name) {
        page.append_attribute("NUMBER").set_value(PageNumber(*img->Name).c_str());
        Element(page, "Procedure", "HFA");
        Element(page, "FILENAME", kReceiverQueueFolder + BuildExportFileName(*img, patient, std::nullopt));
        Element(page, "SubProcedure1", "Three in One");
        Element(page, "SubProcedure3", "Central 10-2 Threshold Test");
        Element(page, "Name", patient ? patient->LastFirstToString() : "Unknown");
        Element(page, "MRN", patient && patient->EMRId ? *patient->EMRId : "Unknown");
    }

    std::string birthday;
    if (patient) {
        try {
            birthday = patient->GetShortDOB2String();
        } catch (const std::exception&) {
            birthday.clear();
        }
    }
    Element(page, "Birthday", birthday);
    Element(page, "Eye", EyeText(img->Eye));

    std::string procDate;
    std::string time;
    try {
        const DateTime local = DateTimeUtils::ConvertMillisToDateTime(img->CaptureDate).ToLocalTime();
        procDate = Formats::Format(local.Date(), kProcDatePattern);
        time = std::to_string(local.Hour()) + ":" + std::to_string(local.Minute());
    } catch (const std::exception&) {
        procDate = Formats::Format(DateTime::Now().Date(), kProcDatePattern);
        time.clear();
    }
    Element(page, "ProcDate", procDate);
    Element(page, "Time", time);
}

std::string StorageMgr::ImgXmlText(const Img& img, const std::shared_ptr<Patient>& patient) {
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("utf-8");
    pugi::xml_node root = doc;
    WriteImgXml(&root, &img, patient);

    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    std::string text = out.str();
    // The document ends with its last element, not with a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "\xEF\xBB\xBF" + WithCrLf(text);
}

void StorageMgr::ExportImgXML(const Img& img, const std::shared_ptr<Patient>& patient) {
    const std::optional<StorageFolder> folder = GetDeviceExportFolder(img.DeviceId);
    if (!folder) return;
    WriteXMLFile(*folder, img, patient);
}

void StorageMgr::WriteXMLFile(const StorageFolder& destination, const Img& img, const std::shared_ptr<Patient>& patient) {
    // Another system picks the folder up, so the sidecar appears whole under its name or
    // not at all; an earlier one of the same name stays until the new one is complete.
    Platform::Storage::AtomicFile::WriteAllInFolder(destination, BuildExportFileName(img, patient, "xml"),
                                                    ImgXmlText(img, patient));
}

} // namespace TalWinRT
