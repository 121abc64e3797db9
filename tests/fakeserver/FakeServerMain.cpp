// talvane-fakes: the test kit's fakes of the cloud API, the identity provider, the blob
// store and the print rendering, served on loopback ports with a small practice in them, so
// that the real program can be tried (scripts/try) and walked (tests/app/walk-test.sh)
// without a practice's cloud.
//
//   talvane-fakes [--approve-sign-in] [--addresses <file>] [--deployment <file>] [--samples <folder>]
//
// --samples writes files as the practice's devices would leave or send them, for a person
// or a walk to hand in: capture.jpg (a fundus photo) and oct.dcm (a multi-frame OCT object
// of the first patient).
//
// Prints its addresses as one JSON object (also written to the addresses file when given),
// writes a deployment file that points the program at them when asked, and runs until its
// standard input closes. Without --approve-sign-in the sign-in shows a page of the fake
// provider in the browser with one button; with it, the provider approves at once, for a
// machine without a browser whose opener only follows the address.
//
// Beside the services' own routes, two of its own for the walk:
//   GET  <cloud>/_fake/state   the cloud's patients, images, devices, modalities and unsaved images, the blob paths
//   GET  <cloud>/_fake/requests the requests the cloud was sent, in order, then the blob store's
//   POST <identity>/_fake/user the user of the next sign-in: {"email": ...}
#include "fakes/FakeBlobStore.h"
#include "fakes/FakeCloud.h"
#include "fakes/FakeIdentityProvider.h"
#include "fakes/FakeRenderingService.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QBuffer>
#include <QImage>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using TestKit::FakeBlobStore;
using TestKit::FakeCloud;
using TestKit::FakeIdentityProvider;
using TestKit::RecordedRequest;
using TestKit::ScriptedReply;

std::string Bytes(const QImage& image, const char* format, int quality = -1) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return std::string(data.constData(), static_cast<size_t>(data.size()));
}

// A fundus-like picture: a warm disc with a bright optic nerve head and a few vessels,
// different for every seed, so that two images of a gallery are told apart.
QImage FundusPicture(int seed) {
    const int size = 480;
    QImage image(size, size, QImage::Format_RGB32);
    const double cx = size / 2.0, cy = size / 2.0, radius = size * 0.46;
    const double discX = cx + (seed % 2 ? 70 : -70), discY = cy - 10 + (seed % 3) * 8;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            if (r > radius) {
                image.setPixel(x, y, qRgb(0, 0, 0));
                continue;
            }
            const double fall = 1.0 - 0.55 * (r / radius);
            const double disc = std::exp(-std::pow(std::hypot(x - discX, y - discY) / 28.0, 2));
            const double vessel = std::abs(std::sin((std::atan2(y - discY, x - discX) + seed) * 5.0)) < 0.06 ? 0.6 : 1.0;
            const int red = std::min(255, static_cast<int>((190 * fall + 65 * disc) * vessel));
            const int green = std::min(255, static_cast<int>((70 * fall + 170 * disc) * vessel));
            const int blue = std::min(255, static_cast<int>((30 * fall + 120 * disc) * vessel));
            image.setPixel(x, y, qRgb(red, green, blue));
        }
    }
    return image;
}

// One B-scan of an OCT volume: layered bands with a foveal dip that moves with the frame.
std::vector<uint8_t> OctFrame(int frame, int frames, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    const double depth = 1.0 - std::abs(frame - frames / 2.0) / frames;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dip = 18.0 * depth * std::exp(-std::pow((x - width / 2.0) / (width / 8.0), 2));
            const double layer = y - (height * 0.35 + dip);
            int value = 12;
            if (layer > 0 && layer < 60) value = 90 + static_cast<int>(60 * std::sin(layer / 6.0) * std::sin(layer / 6.0));
            if (layer >= 60 && layer < 72) value = 235;
            pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(value);
        }
    }
    return pixels;
}

QImage GreyImage(const std::vector<uint8_t>& pixels, int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        std::copy_n(pixels.data() + static_cast<size_t>(y) * width, width, image.scanLine(y));
    }
    return image.copy();
}

// A multi-frame OCT object of the patient, written by DCMTK as a device would send it.
std::string OctDicom(const Json& patient, int frames, int width, int height) {
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    char uid[100];
    const auto name = fmt::format("{}^{}", patient.value("lastname", ""), patient.value("firstname", ""));
    d->putAndInsertString(DCM_SOPClassUID, UID_OphthalmicTomographyImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    d->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    d->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    d->putAndInsertString(DCM_Modality, "OPT");
    d->putAndInsertString(DCM_PatientName, name.c_str());
    d->putAndInsertString(DCM_PatientID, patient.value("emrid", "").c_str());
    {
        const std::time_t dob = static_cast<std::time_t>(patient.value("dob", int64_t{0}) / 1000);
        std::tm day{};
        gmtime_r(&dob, &day);
        char text[16];
        std::strftime(text, sizeof text, "%Y%m%d", &day);
        d->putAndInsertString(DCM_PatientBirthDate, text);
    }
    d->putAndInsertString(DCM_PatientSex, patient.value("gender", false) ? "M" : "F");
    d->putAndInsertString(DCM_StudyDate, "20240506");
    d->putAndInsertString(DCM_ContentDate, "20240506");
    d->putAndInsertString(DCM_ContentTime, "101500");
    d->putAndInsertString(DCM_Laterality, "R");
    d->putAndInsertString(DCM_ImageLaterality, "R");
    d->putAndInsertString(DCM_Manufacturer, "Talvane fakes");
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(height));
    d->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(width));
    d->putAndInsertUint16(DCM_BitsAllocated, 8);
    d->putAndInsertUint16(DCM_BitsStored, 8);
    d->putAndInsertUint16(DCM_HighBit, 7);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    d->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    std::vector<uint8_t> all;
    for (int f = 0; f < frames; ++f) {
        const auto frame = OctFrame(f, frames, width, height);
        all.insert(all.end(), frame.begin(), frame.end());
    }
    d->putAndInsertUint8Array(DCM_PixelData, all.data(), static_cast<unsigned long>(all.size()));
    char path[] = "/tmp/talvane-fakes-octXXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("no temporary file for the OCT object");
    ::close(fd);
    const OFCondition saved = file.saveFile(path, EXS_LittleEndianExplicit);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::filesystem::remove(path);
    if (saved.bad()) throw std::runtime_error(std::string("the OCT object was not written: ") + saved.text());
    return bytes.str();
}

// A one-page report as a printing device leaves it.
std::string ReportPdf(const std::string& title) {
    const std::string content = "BT /F1 18 Tf 60 720 Td (" + title + ") Tj 0 -30 Td /F1 12 Tf (Visual field 24-2, right eye) Tj ET";
    std::vector<std::string> objects = {
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>",
        "<</Length " + std::to_string(content.size()) + ">>stream\n" + content + "\nendstream",
        "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj" + objects[i] + "endobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t o : offsets) pdf += fmt::format("{:010} 00000 n \n", o);
    pdf += "trailer<</Size " + std::to_string(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

QImage PagePicture(const std::string&) {
    QImage image(612, 792, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 60; y < 90; ++y)
        for (int x = 60; x < 400; ++x) image.setPixel(x, y, qRgb(40, 40, 40));
    for (int y = 200; y < 560; ++y)
        for (int x = 120; x < 480; ++x)
            if ((x / 24 + y / 24) % 2) image.setPixel(x, y, qRgb(200, 200, 200));
    return image;
}

struct Practice {
    std::vector<Json> patients;
    std::map<std::string, std::string> modalityByName;
    std::map<std::string, Json> deviceByName;
};

// A time in the cloud's form of a date: "2026-12-29T14:35:24.000+00:00".
std::string IsoUtc(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return fmt::format("{}.{:03d}+00:00", text, static_cast<int>(ms % 1000));
}

// One cloud image of the patient: the full-size file, its PNG rendition and thumbnail in the blob
// store, read through pre-signed addresses as the cloud hands them out.
void AddCloudImage(FakeCloud& cloud, FakeBlobStore& blobs, const Practice& practice, const Json& patient,
                   const std::string& device, const std::string& type, const std::string& original,
                   const QImage& rendition, const std::string& name, const std::string& eye, int64_t capturedAt) {
    const std::string id = cloud.NextId();
    const std::string extension = type == "JPG" ? "jpg" : type == "DCM" ? "dcm" : "pdf";
    const std::string hd = "/images/" + id + "." + extension;
    blobs.PutBlob(hd, original);
    blobs.PutBlob("/images/" + id + ".png", Bytes(rendition, "PNG"));
    blobs.PutBlob("/images/" + id + "_thumb.png", Bytes(rendition.scaledToWidth(200, Qt::SmoothTransformation), "PNG"));
    const Json& d = practice.deviceByName.at(device);
    cloud.AddImage(Json{{"Id", id},
                        {"PatientId", patient["id"]},
                        {"PatientFirstName", patient["firstname"]},
                        {"PatientLastName", patient["lastname"]},
                        {"PatientEmrId", patient["emrid"]},
                        {"TenantId", cloud.TenantId()},
                        {"DeviceId", d["id"]},
                        {"DeviceName", d["name"]},
                        {"ModalityId", d["modalityid"]},
                        {"ModalityName", d["modalityname"]},
                        {"FileType", type},
                        {"Name", name},
                        {"Eye", eye},
                        {"CaptureDate", capturedAt},
                        {"IsDirty", false},
                        {"CreatedAt", IsoUtc(capturedAt)},
                        {"HdImgUrl", blobs.ReadUrl(hd)},
                        {"ImgUrl", blobs.ReadUrl("/images/" + id + ".png")},
                        {"ThumbnailUrl", blobs.ReadUrl("/images/" + id + "_thumb.png")}});
}

// The start of the local day that holds the moment (ms since the epoch).
int64_t LocalMidnightBefore(int64_t millis) {
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

Practice Seed(FakeCloud& cloud, FakeBlobStore& blobs) {
    Practice practice;
    for (const char* modality : {"Fundus", "OCT", "Visual Field", "Topography"}) {
        practice.modalityByName[modality] = cloud.AddModality(Json{{"name", modality}})["id"];
    }
    // The DICOM modality codes the cloud knows, by the practice's names for them: an object
    // a modality sends is filed under its kind.
    const std::pair<const char*, const char*> dicomTypes[] = {
        {"OPT", "OCT"}, {"OP", "Fundus"}, {"OPV", "Visual Field"}, {"OPM", "Topography"}};
    for (const auto& [code, name] : dicomTypes) cloud.AddModalityType(Json{{"name", name}, {"abbreviation", code}});
    const std::pair<const char*, const char*> devices[] = {
        {"Fundus camera", "Fundus"}, {"Cirrus", "OCT"}, {"Field analyser", "Visual Field"}, {"Topographer", "Topography"}};
    for (const auto& [name, modality] : devices) {
        practice.deviceByName[name] = cloud.AddDevice(Json{{"name", name},
                                                           {"modalityid", practice.modalityByName[modality]},
                                                           {"modalityname", modality}});
    }
    const struct {
        const char *last, *first;
        bool male;
        int64_t dob; // ms since the epoch
    } people[] = {
        {"Abbott", "Grace", false, -285984000000}, {"Baker", "Tom", true, 113097600000},
        {"Chen", "Mei", false, 420595200000},       {"Duarte", "Luis", true, -67132800000},
        {"Evans", "Ruth", false, 726451200000},     {"Fischer", "Jonas", true, 262310400000},
        {"Garcia", "Ana", false, 917049600000},     {"Hughes", "Owen", true, -473385600000},
        {"Ivanova", "Daria", false, 536457600000},  {"Jensen", "Mads", true, 352598400000},
        {"Kowalski", "Ewa", false, 31536000000},    {"Lopez", "Marco", true, 631152000000},
    };
    int emr = 1001;
    for (const auto& p : people) {
        // The first four were seen today.
        const bool today = emr <= 1004;
        practice.patients.push_back(cloud.AddPatient(Json{{"lastname", p.last},
                                                          {"firstname", p.first},
                                                          {"gender", p.male},
                                                          {"dob", p.dob},
                                                          {"emrid", "E" + std::to_string(emr)}},
                                                     today));
        ++emr;
    }
    // The first patient has one image of each kind; two others a photo each, all of the
    // last hours of today, in local time as the gallery groups them: a file a device drops
    // in now is of the same day, so the patient's images make one date group at any hour
    // (just after midnight, the hours before are yesterday's).
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // An hour apart, or closer while the day is younger than four hours.
    const int64_t apart = std::min<int64_t>(3600 * 1000, (now - LocalMidnightBefore(now)) / 4);
    const Json& grace = practice.patients[0];
    AddCloudImage(cloud, blobs, practice, grace, "Fundus camera", "JPG", Bytes(FundusPicture(1), "JPG", 90),
                  FundusPicture(1), "Fundus right", "OD", now - apart);
    AddCloudImage(cloud, blobs, practice, grace, "Fundus camera", "JPG", Bytes(FundusPicture(2), "JPG", 90),
                  FundusPicture(2), "Fundus left", "OS", now - apart);
    const int frames = 8, width = 256, height = 192;
    AddCloudImage(cloud, blobs, practice, grace, "Cirrus", "DCM", OctDicom(grace, frames, width, height),
                  GreyImage(OctFrame(frames / 2, frames, width, height), width, height), "Macula volume", "OD",
                  now - apart);
    AddCloudImage(cloud, blobs, practice, grace, "Field analyser", "PDF", ReportPdf("Abbott, Grace"),
                  PagePicture("Abbott, Grace"), "Field report", "OD", now - apart);
    for (const int i : {1, 2}) {
        AddCloudImage(cloud, blobs, practice, practice.patients[i], "Fundus camera", "JPG",
                      Bytes(FundusPicture(i + 2), "JPG", 90), FundusPicture(i + 2), "Fundus right", "OD",
                      now - (i + 1) * apart);
    }
    // Their activity is of two days ago: today's counts on the patient page are what is saved
    // today, which the cloud counts as the saves come in.
    const int64_t hour = 3600 * 1000, day = 24 * hour;
    for (int i = 0; i < 3; ++i) {
        const Json& p = practice.patients[static_cast<size_t>(i)];
        cloud.AddActivity(Json{{"patientid", p["id"]},
                               {"firstname", p["firstname"]},
                               {"lastname", p["lastname"]},
                               {"dob", p["dob"]},
                               {"emrid", p["emrid"]},
                               {"gender", p["gender"]},
                               {"modalityname", i == 0 ? "OCT" : "Fundus"},
                               {"modalitycount", i == 0 ? 3 : 1},
                               {"capturedate", now - 2 * day - (i + 1) * hour},
                               {"createdat", IsoUtc(now - 2 * day - (i + 1) * hour)}});
    }
    // From here on, as in a practice's cloud, what the program saves shows in the feed and in
    // the devices' counts.
    cloud.FollowSaves(true);
    return practice;
}

} // namespace

int main(int argc, char** argv) {
    bool approve = false;
    std::string addressesFile;
    std::string deploymentFile;
    std::string samplesFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--approve-sign-in") {
            approve = true;
        } else if (arg == "--addresses" && i + 1 < argc) {
            addressesFile = argv[++i];
        } else if (arg == "--deployment" && i + 1 < argc) {
            deploymentFile = argv[++i];
        } else if (arg == "--samples" && i + 1 < argc) {
            samplesFolder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--approve-sign-in] [--addresses <file>] [--deployment <file>] [--samples <folder>]\n",
                         argv[0]);
            return 2;
        }
    }

    FakeBlobStore blobs;
    FakeCloud cloud;
    FakeIdentityProvider identity;
    TestKit::FakeRenderingService rendering;
    // The provider's tokens are what the program hands the cloud; the fake takes any.
    cloud.SetAccessToken(std::nullopt);
    cloud.SetBlobStore(&blobs);
    // The program sends the headers of its own HTTP client, not the order the store checks.
    blobs.CheckUploadHeaderOrder(false);
    Practice practice;
    try {
        practice = Seed(cloud, blobs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvane-fakes: the practice could not be seeded: %s\n", e.what());
        return 1;
    }

    const auto userFor = [&cloud](const std::string& email) {
        TestKit::FakeIdentityUser user;
        user.Email = email;
        user.Password = "";
        user.TenantId = std::to_string(cloud.TenantId());
        user.LocationId = cloud.DefaultLocationId();
        user.TenantStatus = "2";
        return user;
    };
    identity.SetUser(userFor("ann.smith@example.com"));
    identity.Server().On("POST", "/_fake/user", [&identity, userFor](const RecordedRequest& r) {
        Json body;
        try {
            body = Json::parse(r.Body);
        } catch (...) {
        }
        const std::string email = body.is_object() ? body.value("email", "") : "";
        if (email.empty()) return ScriptedReply::WithStatus(400, "an email is needed");
        identity.SetUser(userFor(email));
        return ScriptedReply::Json({{"email", email}});
    });
    if (!approve) {
        // The browser shows a page of the provider first; its button goes on to the
        // authorization the program asked for, which answers as the test fake does.
        const std::string base = identity.BaseUrl();
        identity.Server().On("GET", "/.well-known/openid-configuration", [base](const RecordedRequest&) {
            auto reply = ScriptedReply::Json({{"issuer", base + "/"},
                                              {"authorization_endpoint", base + "/login"},
                                              {"token_endpoint", base + "/oauth/token"},
                                              {"userinfo_endpoint", base + "/userinfo"},
                                              {"end_session_endpoint", base + "/v2/logout"},
                                              {"code_challenge_methods_supported", {"S256"}}});
            reply.Headers.emplace_back("Connection", "close");
            return reply;
        });
        identity.Server().On("GET", "/login", [&identity](const RecordedRequest& r) {
            std::string email = identity.User().Email;
            std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Fake sign-in</title></head>"
                               "<body style=\"font-family:sans-serif;margin:4em\"><h1>Talvane fakes</h1>"
                               "<p>Sign in to the fake practice as <b>" +
                               email + "</b>.</p><p><a href=\"/authorize?" + r.Query +
                               "\" style=\"font-size:1.4em\">Sign in</a></p></body></html>";
            auto reply = ScriptedReply::Text(page);
            reply.ContentType = "text/html; charset=utf-8";
            reply.Headers.emplace_back("Connection", "close");
            return reply;
        });
    }
    cloud.Server().On("GET", "/_fake/requests", [&cloud, &blobs](const RecordedRequest&) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& r : cloud.Requests()) {
            if (r.Path.rfind("/_fake/", 0) == 0) continue;
            out.push_back({{"method", r.Method}, {"target", r.Target}, {"body", r.Body.substr(0, 2000)}});
        }
        for (const auto& r : blobs.Requests()) {
            out.push_back(nlohmann::json{{"method", r.Method}, {"target", "blob:" + r.Path}, {"status", r.Status}});
        }
        return ScriptedReply::Json(out);
    });
    cloud.Server().On("GET", "/_fake/state", [&cloud, &blobs](const RecordedRequest&) {
        Json state{{"patients", cloud.Patients()},
                   {"images", cloud.Images()},
                   {"devices", cloud.Devices()},
                   {"modalities", cloud.Modalities()},
                   {"unsavedImages", cloud.UnsavedImages()},
                   {"blobs", blobs.BlobPaths()}};
        return ScriptedReply::Json(nlohmann::json::parse(state.dump()));
    });

    const Json addresses{{"cloud", cloud.BaseUrl() + "/"},
                         {"identity", identity.BaseUrl()},
                         {"identityClientId", FakeIdentityProvider::kClientId},
                         {"dataServiceClientId", FakeIdentityProvider::kDataServiceClientId},
                         {"identityAudience", FakeIdentityProvider::kAudience},
                         {"claimNamespace", FakeIdentityProvider::kClaimNamespace},
                         {"blobStore", blobs.BaseUrl()},
                         {"rendering", rendering.BaseUrl() + "/"},
                         {"user", identity.User().Email},
                         {"approveSignIn", approve}};
    // Each file appears whole or not at all, so that a caller waiting for it never reads half.
    const auto writeWhole = [](const std::string& file, const std::string& text) {
        const std::string partial = file + ".partial";
        {
            std::ofstream out(partial);
            out << text;
        }
        std::filesystem::permissions(partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::rename(partial, file);
    };
    if (!samplesFolder.empty()) {
        try {
            std::filesystem::create_directories(samplesFolder);
            const auto folder = std::filesystem::path(samplesFolder);
            // What an OCT exports as a picture: one B-scan through the fovea, for the
            // inbox's folder of the practice's OCT.
            const int width = 512, height = 384;
            writeWhole((folder / "capture.jpg").string(),
                       Bytes(GreyImage(OctFrame(3, 6, width, height), width, height).convertToFormat(QImage::Format_RGB32),
                             "JPG", 90));
            writeWhole((folder / "oct.dcm").string(), OctDicom(practice.patients[0], 6, 256, 192));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "talvane-fakes: the samples could not be written: %s\n", e.what());
            return 1;
        }
    }
    if (!deploymentFile.empty()) {
        // The legacy data service, alerts and telemetry stay off: the fakes have no sign-in
        // of the data service and nothing listens for alerts or telemetry.
        const Json deployment{{"apiUrlProduction", cloud.BaseUrl() + "/"},
                              {"identityProviderDomain", identity.BaseUrl()},
                              {"appClientId", FakeIdentityProvider::kClientId},
                              {"dataServiceClientId", FakeIdentityProvider::kDataServiceClientId},
                              {"identityAudience", FakeIdentityProvider::kAudience},
                              {"claimNamespace", FakeIdentityProvider::kClaimNamespace},
                              {"printRenderingUrl", rendering.BaseUrl() + "/"}};
        writeWhole(deploymentFile, deployment.dump(2) + "\n");
    }
    if (!addressesFile.empty()) {
        writeWhole(addressesFile, addresses.dump(2) + "\n");
    }
    std::cout << addresses.dump() << std::endl;

    // Stops when whoever started it goes: the end of standard input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    identity.JoinBrowser();
    return 0;
}
