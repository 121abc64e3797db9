/*
 * Pins how stored worklist presets and the two built-ins merge into one list, and how the active
 * preset is picked from it. Each test seeds what key files it needs before its first service call,
 * because the stored text is the input. Results are read back as the returned list, the active id
 * and the key file text.
 */
#include "dicomhub/DicomSettingsFixture.h"

namespace DicomHubTests {
namespace {

class DicomMwlPresetsTest : public DicomSettingsTest {};

TEST_F(DicomMwlPresetsTest, AnEmptyStoreHasExactlyTheBuiltIns) {
    auto presets = DicomConfigService::GetRegisteredDicomMwlPresets();
    ASSERT_EQ(presets.size(), 2u);
    // Vector equality covers the order too, so the today preset must stay at index 0, where it
    // also serves as the active default.
    EXPECT_EQ(presets, DicomConfigService::BuildDefaultDicomMwlPresets());
    const Preset& today = presets[0];
    EXPECT_EQ(today.PresetId, "corlane-patient-today");
    EXPECT_EQ(today.DisplayName, "Corlane Patient/today");
    EXPECT_EQ(today.SourceMode, "corlane-authoritative-hub");
    EXPECT_EQ(today.SourceDetail, "source=Patient/today; modalityMap=Modality/dicom; maxEntries=100");
    EXPECT_EQ(today.Notes, "Default local MWL source. Matches the existing Patient/today cache behavior.");
    EXPECT_EQ(presets[1].PresetId, "corlane-patient-recent");
    EXPECT_EQ(presets[1].DisplayName, "Corlane recent activity");
    EXPECT_EQ(presets[1].SourceDetail, "source=Patient/recent; modalityMap=Modality/dicom; maxEntries=100");
    EXPECT_EQ(presets[1].Notes, "Bounded recent-patient feed exposed as a selectable local MWL source.");
    EXPECT_EQ(DicomConfigService::GetActiveDicomMwlPresetId(), "corlane-patient-today");
    EXPECT_EQ(DicomConfigService::GetActiveDicomMwlPreset(), today);
}

TEST_F(DicomMwlPresetsTest, UserPresetsComeFirstAndAreNormalised) {
    // Ids are compared in normalised form: "Clinic A" becomes "clinic-a", so the second entry is a
    // duplicate and is dropped. Two stored entries survive and the two built-ins follow, hence
    // four.
    WriteKeyFile("DicomMwlPresets", R"([{"PresetId":"Clinic A","SourceKind":"Recent","MaxEntries":0},)"
                                    R"({"PresetId":"clinic-a","DisplayName":"dup"},)"
                                    R"({"PresetId":"Big","DisplayName":" Big list ","SourceMode":"Other",)"
                                    R"("SourceDetail":" custom ","MaxEntries":800,"LocationId":" "}])");
    auto presets = DicomConfigService::GetRegisteredDicomMwlPresets();
    ASSERT_EQ(presets.size(), 4u);
    EXPECT_EQ(presets[0].PresetId, "clinic-a");
    EXPECT_EQ(presets[0].DisplayName, "clinic-a");
    EXPECT_EQ(presets[0].SourceKind, "corlane-patient-recent");
    // With no stored detail the text is composed from the normalised kind and limit, so "Recent"
    // and a limit of 0 give Patient/recent and 100.
    EXPECT_EQ(presets[0].SourceDetail, "source=Patient/recent; modalityMap=Modality/dicom; maxEntries=100");
    EXPECT_EQ(presets[0].SourceMode, "corlane-authoritative-hub");
    EXPECT_EQ(presets[0].MaxEntries, 100);
    EXPECT_EQ(presets[1].DisplayName, "Big list");
    EXPECT_EQ(presets[1].SourceMode, "other");
    EXPECT_EQ(presets[1].SourceKind, "corlane-patient-today");
    EXPECT_EQ(presets[1].SourceDetail, "custom");
    EXPECT_EQ(presets[1].MaxEntries, 500);
    EXPECT_EQ(presets[1].LocationId, std::nullopt);
    EXPECT_EQ(presets[2].PresetId, "corlane-patient-today");
    EXPECT_EQ(presets[3].PresetId, "corlane-patient-recent");

    // The argument is normalised like a preset id before the lookup, and that form is what gets
    // written.
    EXPECT_TRUE(DicomConfigService::SetActiveDicomMwlPreset(" BIG "));
    EXPECT_EQ(ReadKeyFile("DicomActiveMwlPreset"), "big");
    EXPECT_EQ(DicomConfigService::GetActiveDicomMwlPreset().DisplayName, "Big list");
    EXPECT_FALSE(DicomConfigService::SetActiveDicomMwlPreset("nobody"));
    EXPECT_FALSE(DicomConfigService::SetActiveDicomMwlPreset("  "));
    EXPECT_EQ(DicomConfigService::GetActiveDicomMwlPresetId(), "big");
}

TEST_F(DicomMwlPresetsTest, DisabledPresetsCannotBeActive) {
    // Both entries reuse built-in ids, so they replace the built-ins and leave no enabled preset
    // in the list.
    WriteKeyFile("DicomMwlPresets", R"([{"PresetId":"corlane-patient-recent","IsEnabled":false},)"
                                    R"({"PresetId":"corlane-patient-today","IsEnabled":false}])");
    WriteKeyFile("DicomActiveMwlPreset", "corlane-patient-recent");
    auto presets = DicomConfigService::GetRegisteredDicomMwlPresets();
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_FALSE(presets[0].IsEnabled);
    EXPECT_EQ(presets[0].PresetId, "corlane-patient-recent");  // the stored one replaced the built-in

    EXPECT_FALSE(DicomConfigService::SetActiveDicomMwlPreset("corlane-patient-recent"));
    EXPECT_EQ(ReadKeyFile("DicomActiveMwlPreset"), "corlane-patient-recent") << "a refused change writes nothing";
    // The stored id names a disabled preset, so reading falls back to the today id while the file
    // keeps its text.
    EXPECT_EQ(DicomConfigService::GetActiveDicomMwlPresetId(), "corlane-patient-today");
    Preset active = DicomConfigService::GetActiveDicomMwlPreset();
    // The fallback is the built-in itself, not the stored today entry, which is disabled.
    EXPECT_EQ(active, DicomConfigService::BuildDefaultDicomMwlPresets()[0]);
    EXPECT_TRUE(active.IsEnabled);
}

TEST_F(DicomMwlPresetsTest, MaxEntriesClamp) {
    // Zero and below mean the default of 100, not the lower bound: -5 gives 100, while 1 stays 1.
    // Above the range, 800 is cut to 500.
    for (auto [in, out] : {std::pair{0, 100}, {-5, 100}, {1, 1}, {500, 500}, {800, 500}}) {
        EXPECT_EQ(DicomConfigService::NormalizeDicomMwlPresetMaxEntries(in), out) << in;
    }
}

} // namespace
} // namespace DicomHubTests
