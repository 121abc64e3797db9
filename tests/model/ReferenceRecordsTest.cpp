/*
 * Checks plain record types through their public members: which assignments raise a property
 * change, how folder references are compared, and which fields cross into JSON. The notification
 * tests gather property names in one ordered vector, so comparing the whole vector proves both the
 * calls that raised a change and those that stayed silent. The JSON tests parse literals or
 * compare exact output, which pins key spelling and key order.
 */
#include "model/Device.h"
#include "model/ImportFolder.h"
#include "model/ModalityType.h"
#include "model/ShotOverlay.h"
#include "platform/storage/StorageFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TalWinRT {
namespace {

// The callback holds a reference to names, so the vector must stay alive for as long as the record
// can still change. Passing one vector for two records merges their changes in the order they
// happen.
void Recorded(INotifyPropertyChanged& record, std::vector<std::string>& names) {
    record.PropertyChanged.Add([&names](const INotifyPropertyChanged*, const std::string& name) { names.push_back(name); });
}

TEST(Device, LocalSettingsNotifyOnlyOnChange) {
    Device d;
    EXPECT_EQ(d.DriveLetter(), "U");
    EXPECT_TRUE(d.IsAutoSaveEnabled());
    std::vector<std::string> names;
    Recorded(d, names);

    d.DriveLetter("U");
    d.IsAutoSaveEnabled(true);
    d.SubfolderName(std::nullopt);
    EXPECT_TRUE(names.empty());

    // Two objects for the same folder are two values: only the very object again is no change.
    TestKit::TempDir dir("talvane-device");
    const auto first = std::make_shared<Platform::Storage::StorageFolder>(
        Platform::Storage::StorageFolder::GetFolderFromPathAsync(dir.Path()));
    // Copies the folder object, so both pointers name the same path. Of the three ExportFolder
    // calls below, the first and third raise a change and the second is silent.
    const auto second = std::make_shared<Platform::Storage::StorageFolder>(*first);
    d.ExportFolder(first);
    d.ExportFolder(first);
    d.ExportFolder(second);
    d.SubfolderName("hfa3");
    d.SubfolderName("hfa3");
    d.ImportFolderPath("/srv/inbox/hfa3");
    d.SharedLocalPath("/srv/share");
    d.DriveLetter("Z");
    d.DriveUser("tech");
    d.DrivePwd("pw");
    d.IsAutoSaveEnabled(false);
    // Raises "Id" although no id was assigned: this call announces without comparing.
    d.RaiseIdChanged();
    EXPECT_EQ(names, (std::vector<std::string>{"ExportFolder", "ExportFolder", "SubfolderName", "ImportFolderPath",
                                               "SharedLocalPath", "DriveLetter", "DriveUser", "DrivePwd",
                                               "IsAutoSaveEnabled", "Id"}));
}

TEST(Device, LabelsAndTheCloudRecord) {
    Device d;
    d.Name = "HFA3";
    // 7 comes last on purpose, since the text and JSON checks below read the count the loop leaves
    // behind.
    for (const auto& [count, label] : std::vector<std::pair<int, std::string>>{{0, "-"}, {-2, "-"}, {7, "7"}}) {
        d.ImageCount = count;
        EXPECT_EQ(d.ImageCountLabel(), label) << count;
    }
    EXPECT_EQ(d.ToString(), "HFA3    7");

    // Only the cloud's record travels: the workstation's folders and drive login stay local.
    d.DrivePwd("secret");
    d.SubfolderName("hfa3");
    const Json j = d.ToJson();
    EXPECT_EQ(j.dump(), R"({"id":"00000000-0000-0000-0000-000000000000","name":"HFA3",)"
                        R"("modalityid":"00000000-0000-0000-0000-000000000000","devicetypeid":null,)"
                        R"("locationid":null,"tenantid":null,"modalityname":null,"imagecount":7})");
    // Keys bind whatever their letter case, and a count sent as the string "3" becomes the number
    // 3.
    const Device read = Device::FromJson(Json::parse(
        R"({"ID":"8f0c2a8e-1b7c-4c55-9e0a-3d2b1c0a9f11","Name":"Clarus","devicetypeid":null,"imagecount":"3"})"));
    EXPECT_EQ(read.Id.ToString(), "8f0c2a8e-1b7c-4c55-9e0a-3d2b1c0a9f11");
    EXPECT_EQ(read.Name, "Clarus");
    EXPECT_EQ(read.ImageCount, 3);
    EXPECT_EQ(read.DriveLetter(), "U");
}

TEST(ReferenceRecords, FolderAndOverlayHandlesCompareByIdentity) {
    ImportFolder folder;
    ShotOverlay overlay;
    std::vector<std::string> names;
    Recorded(folder, names);
    Recorded(overlay, names);
    folder.ExportFolder(nullptr); // still none
    folder.ExportFolderPath(std::nullopt);
    overlay.HdBitmap(nullptr);
    EXPECT_TRUE(names.empty());
    folder.ExportFolderPath("/srv/export");
    EXPECT_EQ(names, std::vector<std::string>{"ExportFolderPath"});
}

TEST(ReferenceRecords, ModalityTypesBindTheCloudsLowerCaseKeys) {
    const ModalityType t =
        ModalityType::FromJson(Json::parse(R"({"id":"8f0c2a8e-1b7c-4c55-9e0a-3d2b1c0a9f11","name":"OCT","abbreviation":"OPT"})"));
    EXPECT_EQ(t.Name, "OCT");
    EXPECT_EQ(t.Abbreviation, "OPT");
    // Reading accepts "id" while writing starts with "Id", so the two directions spell the key
    // differently.
    EXPECT_EQ(t.ToJson().begin().key(), "Id");
}

} // namespace
} // namespace TalWinRT
