#include "storage/DeviceMatching.h"

#include <gtest/gtest.h>

namespace TalWinRT {
namespace {

using Platform::Runtime::Guid;

std::shared_ptr<Device> MakeDevice(std::optional<std::string> name, std::optional<std::string> folder = std::nullopt) {
    auto d = std::make_shared<Device>();
    d->Id = Guid::NewGuid();
    d->Name = std::move(name);
    d->ImportFolderPath(std::move(folder));
    return d;
}

TEST(DeviceMatching, NameContainsIncomingNameOneWayOnly) {
    const DeviceMatching::DeviceList devices = {MakeDevice(std::nullopt), MakeDevice("HFA3 Room 1"),
                                                MakeDevice("HFA3 Room 2"), MakeDevice("Optos Ümlaut")};
    const struct {
        const char* incoming;
        int expected;
    } cases[] = {
        {"hfa3", 1}, {"HFA3 Room 2", 2}, {"HFA3 Room 1 Left", -1}, {"", 1}, {"optos ümlaut", 3}, {"Cirrus", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.incoming);
        const auto found = DeviceMatching::FindByName(devices, c.incoming);
        EXPECT_EQ(found, c.expected < 0 ? nullptr : devices[static_cast<size_t>(c.expected)]);
    }
    EXPECT_EQ(DeviceMatching::FindByName({}, ""), nullptr);
}

TEST(DeviceMatching, ImportFolderIsComparedExactly) {
    const DeviceMatching::DeviceList devices = {MakeDevice("A"), MakeDevice("B", "/srv/inbox/hfa"),
                                                MakeDevice("C", "/srv/inbox/hfa")};
    EXPECT_EQ(DeviceMatching::FindByImportFolder(devices, "/srv/inbox/hfa"), devices[1]);
    EXPECT_EQ(DeviceMatching::FindByImportFolder(devices, "/srv/inbox/HFA"), nullptr);
    EXPECT_EQ(DeviceMatching::FindByImportFolder(devices, "/srv/inbox/hfa/"), nullptr);
    EXPECT_EQ(DeviceMatching::FindByImportFolder({}, "/srv/inbox/hfa"), nullptr);
}

TEST(DeviceMatching, ModalitiesByNameAndId) {
    auto photo = std::make_shared<Modality>();
    photo->Id = Guid::NewGuid();
    photo->Name = "Fundus Photography";
    auto photo2 = std::make_shared<Modality>(*photo);
    photo2->Id = Guid::NewGuid();
    const DeviceMatching::ModalityList list = {std::make_shared<Modality>(), photo, photo2};
    EXPECT_EQ(DeviceMatching::FindModalityByName(list, "FUNDUS photography"), photo);
    EXPECT_EQ(DeviceMatching::FindModalityByName(list, "Fundus"), nullptr);
    EXPECT_EQ(DeviceMatching::ModalityNameById(list, photo2->Id), "Fundus Photography");
    EXPECT_EQ(DeviceMatching::ModalityNameById(list, Guid::NewGuid()), std::nullopt);
}

TEST(DeviceMatching, FullDicomModalityName) {
    auto type = [](const char* code, const char* name) {
        auto t = std::make_shared<ModalityType>();
        t->Abbreviation = code;
        t->Name = name;
        return t;
    };
    const DeviceMatching::ModalityTypeList types = {type("OP", "Ophthalmic Photography"),
                                                    type("OPT", "Ophthalmic Tomography"), type("OP", "Second OP")};
    const struct {
        std::optional<std::string> code;
        std::optional<std::string> expected;
    } cases[] = {
        {" op ", "Ophthalmic Photography"}, {"opt", "Ophthalmic Tomography"}, {"\tOPT\n", "Ophthalmic Tomography"},
        {"  ", std::nullopt}, {std::nullopt, std::nullopt}, {"XA", std::nullopt}, {"O P", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.value_or("<none>"));
        EXPECT_EQ(DeviceMatching::FullDicomModalityName(types, c.code), c.expected);
    }
    EXPECT_EQ(DeviceMatching::FullDicomModalityName({}, "OP"), std::nullopt);
}

} // namespace
} // namespace TalWinRT
