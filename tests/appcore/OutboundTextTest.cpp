#include "appcore/OutboundText.h"

#include <gtest/gtest.h>

using TalWinRT::OutboundText;

namespace {

struct CleanCase {
    const char* in;
    const char* out;
};

} // namespace

TEST(OutboundText, KeepsStepsCodesCountsAndIdsAndReplacesWhatCouldNameAPatient) {
    const CleanCase cases[] = {
        // What may leave stays as it is.
        {"Failed to Auto-Clear Cache", "Failed to Auto-Clear Cache"},
        {"Deleted 12 cached files (HD + thumnbail + converted images)",
         "Deleted 12 cached files (HD + thumnbail + converted images)"},
        {"stage=watch-delete-failed hresult=0x80070005 imageId=0b5e2d5c-7a51-4c0e-9a43-2f1f35a3c001",
         "stage=watch-delete-failed hresult=0x80070005 imageId=0b5e2d5c-7a51-4c0e-9a43-2f1f35a3c001"},
        {"Unable to insert patient: HTTP 409", "Unable to insert patient: HTTP 409"},
        {"AutosavePipeline stage `incoming-file-open-timeout` was recorded",
         "AutosavePipeline stage `incoming-file-open-timeout` was recorded"},
        {"std::runtime_error: today's list is empty.", "std::runtime_error: today's list is empty."},
        {"device `HFA3`, extension `.jpg`", "device `HFA3`, extension `.jpg`"},
        {"copy failed: fileRef=0A1B2C3D4E5F6071, again", "copy failed: fileRef=0A1B2C3D4E5F6071, again"},
        {"fileRef=12345678901234567 id=0A1B2C3D4E5F6071", "fileRef=[value] id=[value]"},
        // File names, with the words of a name before them.
        {"Failed to delete file from watch folder: Quillfeather Ysolde 1937-02-11.jpg",
         "Failed to delete file from watch folder: [file]"},
        {"Filename: `Quillfeather_Ysolde_19370211_-hfa3-_.pdf`", "Filename: `[file]`"},
        {"file=Quillfeather Ysolde.dcm next=1", "file=[file] next=1"},
        {"Smith.jpg could not be read", "[file] could not be read"},
        {"Deleting cached images for HDsaved.jpg", "Deleting cached images for [file]"},
        {"Error syncing uploads for Quillfeather, Ysolde 1937.SER", "Error syncing uploads for [file]"},
        // Paths, as filesystem errors give them.
        {"filesystem error: cannot copy: Permission denied [/data/in/Quillfeather Ysolde.jpg] [/w/x.jpg]",
         "filesystem error: cannot copy: Permission denied [[path]] [[path]]"},
        {"Lost connection to mapped network drive:\n/mnt/share/inbox", "Lost connection to mapped network drive:\n[path]"},
        {"cannot open C:\\Images\\Quillfeather.jpg", "cannot open C: [path]"},
        // Bodies of requests and replies.
        {R"(> {"FirstName":"Ysolde","LastName":"Quillfeather","Dob":"1937-02-11"})", "> [body]"},
        {R"(rows [{"emrid":"QX-778812"}] left)", "rows [body] left"},
        {R"(cut {"FirstName":"Ysolde)", "cut [body]"},
        // Quoted values, dates, long numbers, addresses.
        {R"(Invalid value "Ysolde Quillfeather" in field)", R"(Invalid value "[value]" in field)"},
        {"last read: 'Quillfeather'", "last read: '[value]'"},
        {"born 1937-02-11 and 11.02.1937", "born [value] and [value]"},
        {"EMR QX778812, MRN 77881234", "EMR [value], MRN [value]"},
        {"write to ysolde.q@example.org", "write to [value]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(OutboundText::Clean(c.in), c.out);
    }
}

TEST(OutboundText, FileReferencesAreKeyedAndStable) {
    OutboundText::SetReferenceKeyForTests(std::string("key-one"));
    const std::string a = OutboundText::FileReference("Quillfeather_Ysolde_19370211.jpg");
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(OutboundText::FileReference("Quillfeather_Ysolde_19370211.jpg"), a);
    EXPECT_NE(OutboundText::FileReference("Quillfeather_Ysolde_19370212.jpg"), a);
    // Another installation's key gives another reference: a list of candidates is no help.
    OutboundText::SetReferenceKeyForTests(std::string("key-two"));
    EXPECT_NE(OutboundText::FileReference("Quillfeather_Ysolde_19370211.jpg"), a);
    OutboundText::SetReferenceKeyForTests(std::nullopt);
}
