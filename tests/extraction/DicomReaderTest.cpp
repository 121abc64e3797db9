/*
 * Checks DicomReader end to end: metadata, validation, pixel sizes, middle-frame rendering and the
 * direct PNG path. A Python script writes the base files once for the suite, and a test either
 * reads them as they are or has Variant copy and edit one with dcmodify. Expected pictures come
 * from DCMTK's tools, are loaded by ReadPnm and compared sample by sample in MaxDifference, so
 * rendering is measured against another implementation. A failure can show as an entry in mSink,
 * as a thrown exception or as a false or empty result, and the tests pin down which.
 */
#include "extraction/DicomPixelDataDecodeException.h"
#include "extraction/DicomReader.h"
#include "extraction/InvalidDataException.h"
#include "model/RecordingErrorLogSink.h"
#include "model/Utils.h"
#include "appcore/App.h"
#include "platform/imaging/BitmapDecoder.h"

#include "platform/imaging/ImagingFixtures.h"
#include "support/ScopedTimeZone.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

using namespace TalWinRT;
using ImagingFixtures::RunTool;
using Platform::Imaging::SoftwareBitmap;

namespace {

// Local midnight of a calendar day, computed with the C library rather than our code.
std::string LocalMidnightMillis(int y, int m, int d) {
    // std::tm counts years from 1900 and months from 0, so 2024-03-15 goes in as 124, 2, 15. An
    // isdst of -1 lets mktime find out whether daylight saving applies; a fixed 0 would move
    // midnight by an hour on summer days in zones that have it.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_isdst = -1;
    // mktime uses the zone in force at the time of the call. The cast comes first so that the
    // multiplication is done in 64 bits.
    return std::to_string(static_cast<int64_t>(std::mktime(&t)) * 1000);
}

struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> data;
};

// A file that cannot be opened leaves a size of 0 x 0 and no samples, which MaxDifference then
// reports as a size mismatch.
Pnm ReadPnm(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Pnm out;
    in >> magic >> out.width >> out.height >> maxval;
    // One whitespace byte separates maxval from the samples. Formatted extraction stops before it,
    // so without this call every sample would sit one byte late.
    in.get();
    out.channels = magic == "P6" ? 3 : 1;
    out.data.resize(static_cast<size_t>(out.width) * out.height * out.channels);
    in.read(reinterpret_cast<char*>(out.data.data()), static_cast<std::streamsize>(out.data.size()));
    return out;
}

// The largest difference of any sample between our render and DCMTK's own.
int MaxDifference(const SoftwareBitmap& bmp, const Pnm& ref) {
    EXPECT_EQ(bmp.PixelWidth(), static_cast<uint32_t>(ref.width));
    EXPECT_EQ(bmp.PixelHeight(), static_cast<uint32_t>(ref.height));
    // The expectations above record a mismatch but do not stop the function, and indexing on could
    // run past the smaller picture. 256 exceeds the largest real difference, 255, so callers that
    // want a small result fail too.
    if (bmp.PixelWidth() != static_cast<uint32_t>(ref.width) || bmp.PixelHeight() != static_cast<uint32_t>(ref.height)) return 256;
    int worst = 0;
    for (int i = 0; i < ref.width * ref.height; ++i) {
        // Bitmap pixels take four bytes each in blue, green, red order and are turned round here
        // to match the reference. The fourth byte is not compared.
        const uint8_t* p = &bmp.Pixels()[static_cast<size_t>(i) * 4];
        int rgb[3] = {p[2], p[1], p[0]};
        for (int c = 0; c < 3; ++c) {
            // A grey reference has one sample per pixel, which all three colours must match. For
            // pixel 10 and green (c = 1) the index is 31 in a colour reference and 10 in a grey
            // one.
            int want = ref.data[static_cast<size_t>(i) * ref.channels + (ref.channels == 3 ? c : 0)];
            worst = std::max(worst, std::abs(rgb[c] - want));
        }
    }
    return worst;
}

// Shares one set of generated files among the tests and gives each test its own directory and log
// recorder. The shared files are only to be read: a test that needs a change works on a Variant
// copy in mDir, so no test depends on what another did.
class DicomReaderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sFixtures = new TestKit::TempDir("talvane-dicom-fixtures");
        RunTool({"/usr/bin/python3", (TestKit::SourceDir() / "tests/fixtures/make_dicom_fixtures.py").string(), sFixtures->Path().string()});
    }
    static void TearDownTestSuite() {
        delete sFixtures;
        sFixtures = nullptr;
    }
    void SetUp() override {
        mSink = std::make_shared<RecordingErrorLogSink>();
        Utils::SetErrorLogSink(mSink);
    }
    void TearDown() override { Utils::SetErrorLogSink(nullptr); }

    static std::filesystem::path Fixture(const std::string& name) { return sFixtures->Path() / name; }

    // A copy of a fixture changed by dcmodify with the given arguments.
    std::filesystem::path Variant(const std::string& name, const std::vector<std::string>& dcmodifyArgs,
                                  const std::string& from = "gray-1.dcm") {
        auto path = mDir / (name + ".dcm");
        // Overwriting lets loops reuse one name, such as "charset" or "without". A path returned
        // earlier for that name then holds the new content.
        std::filesystem::copy_file(Fixture(from), path, std::filesystem::copy_options::overwrite_existing);
        if (!dcmodifyArgs.empty()) {
            // -nb keeps dcmodify from leaving a backup beside the copy. In the callers' arguments
            // -i inserts or overwrites a tag, -m changes an existing one and -e erases it.
            std::vector<std::string> cmd = {"dcmodify", "-nb", "-q"};
            cmd.insert(cmd.end(), dcmodifyArgs.begin(), dcmodifyArgs.end());
            cmd.push_back(path.string());
            RunTool(cmd);
        }
        return path;
    }

    // DCMTK's own render of one frame (zero-based) through dcm2pnm, with its options.
    Pnm Dcm2Pnm(const std::filesystem::path& dicom, uint32_t frame, const std::vector<std::string>& options = {}) {
        auto out = mDir / (dicom.stem().string() + "-ref.pnm");
        // dcm2pnm counts frames from 1, so frame 2 here is asked for as 3.
        std::vector<std::string> cmd = {"dcm2pnm", "--frame", std::to_string(frame + 1)};
        cmd.insert(cmd.end(), options.begin(), options.end());
        cmd.insert(cmd.end(), {dicom.string(), out.string()});
        RunTool(cmd);
        return ReadPnm(out);
    }

    static TestKit::TempDir* sFixtures;
    TestKit::TempDir mDir;
    std::shared_ptr<RecordingErrorLogSink> mSink;
};

TestKit::TempDir* DicomReaderTest::sFixtures = nullptr;

using Entries = std::vector<MetadataRecord::Entry>;

} // namespace

TEST_F(DicomReaderTest, ExtractsTheNineKeysInOrder) {
    const std::string dob = "86400000"; // 1970-01-02, the written day at UTC midnight
    const std::string study = LocalMidnightMillis(2024, 3, 15);
    // Builds the expected list in the reader's order. A missing modality stays in it as a key
    // without a value, whereas a missing birth date drops the dob key altogether and leaves eight
    // entries.
    auto rec = [&](std::string device, std::optional<std::string> modality, std::string first, std::string last,
                   std::string gender, std::string eye, std::optional<std::string> birth, std::string capture) {
        Entries e = {{"device", device}, {"modality", modality}, {"firstname", first}, {"lastname", last},
                     {"emrid", std::string("EMR42")}, {"gender", gender}, {"eye", eye}};
        if (birth) e.emplace_back("dob", *birth);
        e.emplace_back("capturedate", capture);
        return e;
    };
    struct Case {
        std::string name;
        std::vector<std::string> edits;
        Entries expected;
    };
    // The cases show the fallbacks. The device is the model, else the maker, else "Custom". For
    // the eye, R in (0020,0060) beats (0020,0062), but a lower-case r is not recognised and gives
    // OU. The capture date is the study date, else the content date, else the series date: without
    // a study date, 20230101 wins over 20200101. A sex of O or none gives an empty gender, and
    // 20230230 is no calendar day, so dob is left out.
    const Case cases[] = {
        {"base", {}, rec("CIRRUS HD-OCT", "OP", "JOHN", "DOE", "True", "OS", dob, study)},
        {"model-empty", {"-m", "(0008,1090)="}, rec("Zeiss", "OP", "JOHN", "DOE", "True", "OS", dob, study)},
        {"no-maker", {"-e", "(0008,1090)", "-e", "(0008,0070)"}, rec("Custom", "OP", "JOHN", "DOE", "True", "OS", dob, study)},
        {"no-modality", {"-e", "(0008,0060)"}, rec("CIRRUS HD-OCT", std::nullopt, "JOHN", "DOE", "True", "OS", dob, study)},
        {"family-only", {"-m", "(0010,0010)=DOE"}, rec("CIRRUS HD-OCT", "OP", "", "DOE", "True", "OS", dob, study)},
        {"sex-f", {"-m", "(0010,0040)=F"}, rec("CIRRUS HD-OCT", "OP", "JOHN", "DOE", "False", "OS", dob, study)},
        {"sex-o", {"-m", "(0010,0040)=O"}, rec("CIRRUS HD-OCT", "OP", "JOHN", "DOE", "", "OS", dob, study)},
        {"no-sex", {"-e", "(0010,0040)"}, rec("CIRRUS HD-OCT", "OP", "JOHN", "DOE", "", "OS", dob, study)},
        {"r-wins", {"-i", "(0020,0060)=R"}, rec("CIRRUS HD-OCT", "OP", "JOHN", "DOE", "True", "OD", dob, study)},
        {"lower-r", {"-e", "(0020,0062)", "-i", "(0020,0060)=r"}, rec("CIRRUS HD-OCT", "OP", "JOHN", "DOE", "True", "OU", dob, study)},
        {"content-date", {"-e", "(0008,0020)", "-i", "(0008,0023)=20230101", "-i", "(0008,0021)=20200101"},
         rec("CIRRUS HD-OCT", "OP", "JOHN", "DOE", "True", "OS", dob, LocalMidnightMillis(2023, 1, 1))},
        {"series-date-last", {"-e", "(0008,0020)", "-i", "(0008,0021)=20200101"},
         rec("CIRRUS HD-OCT", "OP", "JOHN", "DOE", "True", "OS", dob, LocalMidnightMillis(2020, 1, 1))},
        {"impossible-dob", {"-m", "(0010,0030)=20230230"}, rec("CIRRUS HD-OCT", "OP", "JOHN", "DOE", "True", "OS", std::nullopt, study)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DicomReader::ExtractDicom(Variant(c.name, c.edits)).Entries(), c.expected);
    }
    // Nothing above is a failure; one that is must be the only entry.
    DicomReader::ExtractDicom(Fixture("not-dicom.dcm"));
    EXPECT_EQ(mSink->WaitForEntries(1).size(), 1u);
}

TEST_F(DicomReaderTest, BirthDateIsTheWrittenDayInEveryZone) {
    const auto file = Variant("born-1980", {"-m", "(0010,0030)=19800517"});
    // POSIX zone strings count hours west of Greenwich, so PST8 is eight hours behind UTC and
    // AEST-10 ten hours ahead. With both signs, a local midnight would show up as too late in one
    // zone and too early in another.
    for (const char* zone : {"PST8", "UTC0", "EET-2", "AEST-10"}) {
        TestKit::ScopedTimeZone tz(zone);
        const MetadataRecord r = DicomReader::ExtractDicom(file);
        // 1980-05-17 is 3789 days after 1970-01-01, and 3789 * 86400000 = 327369600000. Local
        // midnight under PST8 would be 28800000 higher.
        EXPECT_EQ(r.Get("dob"), "327369600000") << zone; // 1980-05-17T00:00:00Z
        // The study date stays the local midnight of its day.
        EXPECT_EQ(r.Get("capturedate"), LocalMidnightMillis(2024, 3, 15)) << zone;
    }
}

// Checks both the decoded text and the support log. Falling back to Latin-1 writes one line there;
// a declared set that converts, or undeclared text that is valid UTF-8, writes none. In neither
// case does the error sink get an entry.
TEST_F(DicomReaderTest, TextsComeBackAsUtf8ByTheirCharacterSet) {
    TestKit::ScopedDataRoot dataRoot;
    TalWinRT::App::aDiagnosticsFolder = std::nullopt;
    struct Case {
        std::string name;
        std::optional<std::string> characterSet;  // none: not declared
        std::string patientName, model;           // as stored
        std::string last, first, device;          // as read
        std::optional<std::string> logged;        // the support-log line's message
    };
    // In Latin-1 0xdc is Ü and 0xdf is ß. As UTF-8 the name is invalid, because 0xdc opens a
    // two-byte sequence and the L after it is no continuation byte; that sends the undeclared case
    // to the fallback.
    const std::string latin1Name = "M\xdcLLER^J\xdcRGEN", latin1Model = "Zei\xdf CIRRUS";
    // An empty value before the backslash stands for the default set, from which escape sequences
    // switch to the other one. Half-width katakana must stay half-width. In the logged line blanks
    // inside a term become underscores, as in ISO_IR_999, so each value stays one word.
    const Case cases[] = {
        {"latin-1", "ISO_IR 100", latin1Name, latin1Model, "MÜLLER", "JÜRGEN", "Zeiß CIRRUS", std::nullopt},
        {"cyrillic", "ISO_IR 144", "\xbf\xd5\xe2\xe0\xde\xd2^\xbe\xdb\xd5\xd3", "OCT", "Петров", "Олег", "OCT",
         std::nullopt},
        {"utf-8", "ISO_IR 192", "MÜLLER^JÜRGEN", "Zeiß CIRRUS", "MÜLLER", "JÜRGEN", "Zeiß CIRRUS", std::nullopt},
        {"iso-2022-japanese", "\\ISO 2022 IR 87", "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B", "OCT", "山田", "太郎", "OCT",
         std::nullopt},
        {"half-width katakana", "ISO 2022 IR 13\\ISO 2022 IR 87", "\xbb\xcf\xc0^\xc0\xdb\xb3", "OCT", "ｻﾏﾀ", "ﾀﾛｳ",
         "OCT", std::nullopt},
        {"undeclared utf-8", std::nullopt, "Müller^Jürgen", "OCT", "Müller", "Jürgen", "OCT", std::nullopt},
        {"undeclared latin-1", std::nullopt, latin1Name, latin1Model, "MÜLLER", "JÜRGEN", "Zeiß CIRRUS",
         "stage=dicom-text-charset-fallback specificCharacterSet=(none) readAs=ISO_IR_100 detail=undeclared-text-not-utf8"},
        {"unknown term", "ISO_IR 999", latin1Name, latin1Model, "MÜLLER", "JÜRGEN", "Zeiß CIRRUS",
         "stage=dicom-text-charset-fallback specificCharacterSet=ISO_IR_999 readAs=ISO_IR_100 detail=conversion-failed"},
    };
    const auto supportLog = dataRoot.Path() / "data" / "corlane-imaging" / "diagnostics" / "support.log";
    // The log grows across the cases, so this holds the count reached so far. Only the last two
    // cases add a line, taking it to 1 and then 2.
    size_t lines = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> edits = {"-i", "(0010,0010)=" + c.patientName, "-i", "(0008,1090)=" + c.model};
        if (c.characterSet) edits.insert(edits.end(), {"-i", "(0008,0005)=" + *c.characterSet});
        const auto file = Variant("charset", edits);
        const MetadataRecord r = DicomReader::ExtractDicom(file);
        EXPECT_EQ(r.Get("lastname"), c.last);
        EXPECT_EQ(r.Get("firstname"), c.first);
        EXPECT_EQ(r.Get("device"), c.device);
        const auto log = std::filesystem::exists(supportLog) ? TestKit::ReadLines(supportLog) : std::vector<std::string>{};
        ASSERT_EQ(log.size(), lines + (c.logged ? 1 : 0));
        if (c.logged) {
            EXPECT_NE(log.back().find("category=DicomReader message=" + *c.logged + " user="), std::string::npos) << log.back();
        }
        lines = log.size();
    }
    EXPECT_TRUE(mSink->Entries().empty());
    TalWinRT::App::aDiagnosticsFolder = std::nullopt;
}

// A failure of this kind ends the read where it happens, is logged once and leaves the keys
// collected so far; nothing is thrown.
TEST_F(DicomReaderTest, LogsOtherFailuresAndKeepsWhatWasRead) {
    struct Case {
        std::string name;
        std::filesystem::path file;
        std::vector<std::string> keys;
    };
    // Keys are read in a fixed order, so the ones missing tell where the read stopped. A bad study
    // date costs only capturedate, which comes last. A missing patient name also costs the keys
    // after it, such as emrid and eye.
    const std::vector<Case> cases = {
        {"hyphenated study date", Variant("hyphen", {"-m", "(0008,0020)=2024-03-15"}),
         {"device", "modality", "firstname", "lastname", "emrid", "gender", "eye", "dob"}},
        {"no patient name", Variant("noname", {"-e", "(0010,0010)"}), {"device", "modality"}},
        {"not dicom", Fixture("not-dicom.dcm"), {}},
        {"meta without SOP class", Fixture("no-media-class.dcm"), {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        MetadataRecord r = DicomReader::ExtractDicom(cases[i].file);
        std::vector<std::string> keys;
        for (const auto& e : r) keys.push_back(e.first);
        EXPECT_EQ(keys, cases[i].keys);
        // The sink keeps the entries of the earlier files, so each file must raise the total by
        // exactly one.
        auto entries = mSink->WaitForEntries(i + 1);
        ASSERT_EQ(entries.size(), i + 1);
    }
    for (const auto& e : mSink->Entries()) {
        EXPECT_EQ(e.Category, "Image");
        EXPECT_EQ(e.Desc, "Dicom failed to process");
        EXPECT_FALSE(e.Exception.empty());
    }
}

// Separates three outcomes: a record, InvalidDataException when the dataset lacks what an image
// needs, and DicomPixelDataDecodeException when pixels are present but cannot be decoded.
TEST_F(DicomReaderTest, ValidationTellsInvalidDataFromUndecodablePixels) {
    // Objects without an image pass when their class says they carry none.
    auto pdf = mDir / "report.pdf";
    {
        // The enclosing block closes the stream, so the text is on disk before pdf2dcm reads it.
        std::ofstream f(pdf);
        f << "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 72 72]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
    }
    auto pdfDicom = mDir / "pdf.dcm";
    RunTool({"pdf2dcm", "--patient-name", "DOE^JANE", "--patient-id", "P9", pdf.string(), pdfDicom.string()});
    EXPECT_EQ(DicomReader::ExtractDicom(pdfDicom).Get("lastname"), "DOE");
    EXPECT_EQ(DicomReader::ExtractDicom(Fixture("autorefraction.dcm")).Get("modality"), "AR");
    // Compressed images pass when their frame decodes.
    for (const char* image : {"j2k-gray-3.dcm", "j2k-rgb-1.dcm"}) {
        EXPECT_EQ(DicomReader::ExtractDicom(Fixture(image)).size(), 9u) << image;
    }

    try {
        DicomReader::ExtractDicom(Fixture("no-pixels.dcm"));
        ADD_FAILURE() << "an image object without pixel data must be invalid";
    } catch (const InvalidDataException& e) {
        EXPECT_STREQ(e.what(), "No pixel data");
    }

    // An image attribute that is missing is named; it is not the imaging failure.
    for (const char* tag : {"(0028,0004)", "(0028,0010)", "(0028,0011)", "(0028,0100)", "(0028,0101)", "(0028,0103)"}) {
        SCOPED_TRACE(tag);
        try {
            // Each round edits a new copy of the fixture, so just one attribute is missing at a
            // time.
            DicomReader::ExtractDicom(Variant("without", {"-e", tag}));
            ADD_FAILURE() << "an image without " << tag << " must be invalid";
        } catch (const InvalidDataException& e) {
            EXPECT_STREQ(e.what(), (std::string("Tag: ") + tag + " not found in dataset").c_str());
        }
    }

    // A damaged JPEG 2000 codestream is the decoder's problem, not bad data: the caller
    // keeps the file and still gets the attributes.
    try {
        // Catch clauses are tried in order. With InvalidDataException first, this would also fail
        // if the decode exception were ever derived from it.
        DicomReader::ExtractDicom(Fixture("j2k-damaged.dcm"));
        ADD_FAILURE() << "undecodable pixel data must be reported";
    } catch (const InvalidDataException&) {
        ADD_FAILURE() << "undecodable pixel data is no invalid data";
    } catch (const DicomPixelDataDecodeException& e) {
        EXPECT_NE(std::string(e.what()).find("JPEG 2000"), std::string::npos) << e.what();
        EXPECT_EQ(e.Record().Get("lastname"), "DOE");
        EXPECT_EQ(e.Record().Get("emrid"), "EMR42");
    }
    EXPECT_TRUE(mSink->Entries().empty());

    uint16_t w = 1, h = 1;
    EXPECT_FALSE(DicomReader::TryGetPixelDimensions(pdfDicom, w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(DicomReader::GetMiddleFrameBitmap(pdfDicom));
    EXPECT_FALSE(DicomReader::TrySaveMiddleFrameJpegBaselinePngAsync(pdfDicom, mDir / "pdf.png"));
}

TEST_F(DicomReaderTest, RendersTheMiddleFrameAsDcmtkDoes) {
    // Lossless encodings made by DCMTK's own tools from the same frames.
    auto gray5 = Fixture("gray-5.dcm");
    auto jpls = mDir / "jpls-5.dcm", rle = mDir / "rle-5.dcm", jpll = mDir / "jpll-5.dcm";
    RunTool({"dcmcjpls", gray5.string(), jpls.string()});
    RunTool({"dcmcrle", gray5.string(), rle.string()});
    RunTool({"dcmcjpeg", "+e1", gray5.string(), jpll.string()});
    struct Case {
        std::filesystem::path file;
        std::filesystem::path reference; // rendered by dcm2pnm
        uint32_t middle;
    };
    // The middle is half the frame count rounded down: 1 frame gives index 0, 3 give 1, 4 and 5
    // give 2. The encoded copies of gray-5 are compared with the uncompressed original, and since
    // the encodings are lossless the difference has to be 0.
    const Case cases[] = {
        {Fixture("gray-1.dcm"), Fixture("gray-1.dcm"), 0}, {Fixture("gray-4.dcm"), Fixture("gray-4.dcm"), 2},
        {gray5, gray5, 2},                                 {Fixture("rgb-4.dcm"), Fixture("rgb-4.dcm"), 2},
        {jpls, gray5, 2},                                  {rle, gray5, 2},
        {jpll, gray5, 2},
        // JPEG 2000 is ours alone: dcm2pnm cannot read it, so its uncompressed twin is the reference.
        {Fixture("j2k-gray-3.dcm"), Fixture("gray-3.dcm"), 1}, {Fixture("j2k-rgb-1.dcm"), Fixture("rgb-1.dcm"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        auto bmp = DicomReader::GetMiddleFrameBitmap(c.file);
        ASSERT_TRUE(bmp);
        EXPECT_EQ(MaxDifference(*bmp, Dcm2Pnm(c.reference, c.middle)), 0);
        // Each frame holds other values, so a neighbour frame must not match.
        if (c.middle > 0) {
            // Guarded by middle > 0 because the index is unsigned and 0 - 1 would wrap round.
            EXPECT_GT(MaxDifference(*bmp, Dcm2Pnm(c.reference, c.middle - 1)), 0);
        }
        uint16_t w = 0, h = 0;
        EXPECT_TRUE(DicomReader::TryGetPixelDimensions(c.file, w, h));
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
    }
    EXPECT_EQ(DicomReader::MiddleFrameIndex(2), 1u);
    EXPECT_EQ(DicomReader::MiddleFrameIndex(3), 1u);
}

// Frames deeper than eight bits must be squeezed into 0 to 255. The first stored window decides
// how, or the frame's own lowest and highest value; +Wi 1 and +Wm ask dcm2pnm for the same two
// mappings.
TEST_F(DicomReaderTest, DeepFramesShowTheirFirstWindowElseTheirRange) {
    struct Case {
        std::string file, reference;
        std::vector<std::string> options;  // dcm2pnm's choice of window
    };
    const Case cases[] = {
        {"gray12-window.dcm", "gray12-window.dcm", {"+Wi", "1"}},
        // JPEG 2000 is ours alone: its uncompressed twin is DCMTK's reference.
        {"j2k-gray16s.dcm", "gray16s.dcm", {"+Wm"}},
        {"gray16s.dcm", "gray16s.dcm", {"+Wm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bmp = DicomReader::GetMiddleFrameBitmap(Fixture(c.file));
        ASSERT_TRUE(bmp);
        EXPECT_EQ(MaxDifference(*bmp, Dcm2Pnm(Fixture(c.reference), 0, c.options)), 0);
        // Mapped straight from the full depth the frame would be another, darker one.
        EXPECT_GT(MaxDifference(*bmp, Dcm2Pnm(Fixture(c.reference), 0)), 64);
    }
    // The second window is not the one shown.
    const auto windowed = DicomReader::GetMiddleFrameBitmap(Fixture("gray12-window.dcm"));
    ASSERT_TRUE(windowed);
    EXPECT_GT(MaxDifference(*windowed, Dcm2Pnm(Fixture("gray12-window.dcm"), 0, {"+Wi", "2"})), 64);
}

TEST_F(DicomReaderTest, WritesJpegBaselineFramesStraightToPng) {
    // A single frame from img2dcm, and five frames re-encoded lossy by dcmcjpeg.
    auto jpeg = mDir / "fundus.jpg";
    QImage img = ImagingFixtures::Quadrants(120, 80);
    img.setDotsPerMeterX(5906);
    img.setDotsPerMeterY(5906);
    ImagingFixtures::SaveWithQt(img, jpeg, "jpeg");
    auto single = mDir / "baseline-1.dcm";
    RunTool({"img2dcm", "-q", jpeg.string(), single.string()});
    auto multi = mDir / "baseline-5.dcm";
    RunTool({"dcmcjpeg", "+eb", Fixture("gray-5.dcm").string(), multi.string()});

    EXPECT_EQ(DicomReader::ExtractDicom(multi).Get("lastname"), "DOE");

    auto png = mDir / "single.png";
    ASSERT_TRUE(DicomReader::TrySaveMiddleFrameJpegBaselinePngAsync(single, png));
    auto d = Platform::Imaging::BitmapDecoder::CreateFromFile(png);
    EXPECT_EQ(d.DecoderFormat(), Platform::Imaging::BitmapFormat::Png);
    EXPECT_EQ(d.PixelWidth(), 120u);
    EXPECT_EQ(d.PixelHeight(), 80u);
    // (100, 70) lies right of 60 and below 40, so inside the lower right quadrant and away from
    // the edges, where JPEG mixes colours.
    EXPECT_STREQ(ImagingFixtures::Name(ImagingFixtures::At(d.GetPixelData(), 100, 70)), "white");

    // DCMTK's reference: its own decompressor, then its own render.
    auto decompressed = mDir / "baseline-5-decompressed.dcm";
    RunTool({"dcmdjpeg", multi.string(), decompressed.string()});
    const Pnm reference = Dcm2Pnm(decompressed, 2);
    auto png5 = mDir / "multi.png";
    ASSERT_TRUE(DicomReader::TrySaveMiddleFrameJpegBaselinePngAsync(multi, png5));
    SoftwareBitmap frame = Platform::Imaging::BitmapDecoder::CreateFromFile(png5).GetPixelData();
    // Two JPEG decoders may round differently, hence a bound of 3 and not 0. The next check shows
    // that the bound still tells frames apart, as the neighbour must exceed it.
    EXPECT_LE(MaxDifference(frame, reference), 3);
    EXPECT_GT(MaxDifference(frame, Dcm2Pnm(decompressed, 1)), 3);
    auto rendered = DicomReader::GetMiddleFrameBitmap(multi);
    ASSERT_TRUE(rendered);
    EXPECT_LE(MaxDifference(*rendered, reference), 3);

    // Anything but JPEG Baseline declines without touching the destination.
    for (const char* other : {"gray-5.dcm", "j2k-gray-3.dcm", "not-dicom.dcm"}) {
        SCOPED_TRACE(other);
        auto dest = mDir / (std::string(other) + ".png");
        EXPECT_FALSE(DicomReader::TrySaveMiddleFrameJpegBaselinePngAsync(Fixture(other), dest));
        EXPECT_FALSE(std::filesystem::exists(dest));
    }
}

TEST_F(DicomReaderTest, PixelDimensionsComeFromRowsAndColumns) {
    // Both outputs are written even when the result is false: the attribute that is present comes
    // through and the missing one becomes 0. Starting from 9 shows that the call itself set them.
    uint16_t w = 9, h = 9;
    EXPECT_FALSE(DicomReader::TryGetPixelDimensions(Variant("no-rows", {"-e", "(0028,0010)", "-m", "(0028,0011)=512"}), w, h));
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 0);
    w = h = 9;
    EXPECT_FALSE(DicomReader::TryGetPixelDimensions(Fixture("not-dicom.dcm"), w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(DicomReader::TryGetPixelDimensions(mDir / "missing.dcm", w, h));
}
