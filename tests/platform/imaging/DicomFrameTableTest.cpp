/*
 * Checks that the table of DICOM frame fragments finds each frame's bytes, and does so quickly for
 * objects with very many fragments. Generated JPEG 2000 objects pass the structure check, go to
 * disk, and are loaded by DCMTK. The pixel sequence taken from the loaded file feeds the table,
 * whose frames are then read one after another.
 */
#include "platform/imaging/DicomFrameFragments.h"
#include "platform/imaging/DicomStructureCheck.h"

#include "support/HostileDicom.h"
#include "support/TempDir.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using Platform::Imaging::DicomFrameFragments;

namespace {

// Returns the compressed pixel data in the transfer syntax the file was loaded with, or null if
// there is none. The sequence belongs to the file object, so it must not be used after that is
// destroyed.
DcmPixelSequence* PixelSequence(DcmFileFormat& ff) {
    DcmElement* element = nullptr;
    if (ff.getDataset()->findAndGetElement(DCM_PixelData, element).bad() || !element) return nullptr;
    DcmPixelSequence* seq = nullptr;
    auto* pixels = static_cast<DcmPixelData*>(element);
    if (pixels->getEncapsulatedRepresentation(ff.getDataset()->getOriginalXfer(), nullptr, seq).bad()) return nullptr;
    return seq;
}

} // namespace

// Objects of many frames and fragments: every frame is located in one pass over the
// fragments, so locating all of them stays linear. The bound is generous (the form that
// located each frame by a scan of every fragment took minutes for the largest row).
TEST(DicomFrameTableTest, ManyFragmentObjectsAreLocatedOnceAndInLinearTime) {
    TestKit::TempDir dir;
    struct Case {
        uint32_t Frames, FragmentsPerFrame;
    };
    // Each row has 20,000 fragments in total, for example 500 * 40, so only their spread over
    // frames changes.
    for (const Case c : {Case{1, 20000}, Case{2000, 10}, Case{20000, 1}, Case{500, 40}}) {
        SCOPED_TRACE(std::to_string(c.Frames) + " x " + std::to_string(c.FragmentsPerFrame));
        const auto bytes = TestKit::HostileDicom::ManyFragmentJpeg2000(c.Frames, c.FragmentsPerFrame);
        ASSERT_TRUE(Platform::Imaging::DicomStructureCheck::Bytes(bytes));
        const auto file = dir.Path() / "many.dcm";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is loaded.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        DcmFileFormat ff;
        ASSERT_TRUE(ff.loadFile(file.c_str()).good());
        DcmPixelSequence* seq = PixelSequence(ff);
        ASSERT_NE(seq, nullptr);
        // Started after loading, so the limit covers building the table and reading the frames.
        const auto start = std::chrono::steady_clock::now();
        const auto table = DicomFrameFragments::Table::Build(*seq, c.Frames, DicomFrameFragments::StartMarker::Jpeg2000);
        ASSERT_TRUE(table);
        ASSERT_EQ(table->Frames(), c.Frames);
        size_t total = 0;
        for (uint32_t f = 0; f < c.Frames; ++f) {
            const auto frame = table->Frame(f);
            // A fragment carries 4 bytes, so a frame of 10 fragments has 40.
            ASSERT_EQ(frame.size(), 4u * c.FragmentsPerFrame);
            ASSERT_EQ(frame[0], 0xFF);
            ASSERT_EQ(frame[1], 0x4F);
            total += frame.size();
        }
        // With the sizes above, a total of 80,000 bytes shows that no fragment is left out.
        EXPECT_EQ(total, 4u * c.Frames * c.FragmentsPerFrame);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}
