#include "model/Patient.h"
#include "shell/core/App.h"

#include <gtest/gtest.h>

namespace TalWinRT {
namespace {

struct WithLocation {
    WithLocation() { App::aLocationId = std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"); }
    ~WithLocation() { App::aLocationId = std::nullopt; }
};

TEST(Patient, NeedsALocationAndReadsBadIdsAsEmpty) {
    App::aLocationId = std::nullopt;
    EXPECT_THROW(Patient(), std::invalid_argument);
    WithLocation loc;
    Patient p;
    EXPECT_EQ(p.LocationId->ToString(), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    EXPECT_EQ(p.Id().ToString(), p.id);
    p.id = "not-a-guid";
    EXPECT_TRUE(p.Id().IsEmpty());
    EXPECT_EQ(p.ToJson().begin().key(), "id");
}

TEST(Patient, DisplayTexts) {
    WithLocation loc;
    Patient p;
    p.Lastname = "Doe";
    p.Firstname = "  ann";
    EXPECT_EQ(p.ToString(), "Doe,   ann    ");
    p.DOB = 318124800000;
    p.MiddleInitial = "Q";
    p.EMRId = "E7";
    EXPECT_EQ(p.ToString(), "Doe,   ann Q    01/31/1980    E7");
    EXPECT_EQ(p.PatientInitials(), "AD");
    p.Lastname = std::nullopt;
    EXPECT_EQ(p.PatientInitials(), "A");
    EXPECT_EQ(p.LastFirstToString(), "No Patient Assigned");
    p.Firstname = std::nullopt;
    EXPECT_EQ(p.PatientInitials(), "?");
    const struct {
        const char* name;
        const char* code;
    } codes[] = {{"Fundus Auto-Fluorescence", "FAF"}, {"Topography", "TOPOG"}, {"Spectral OCT", "OPHTH"},
                 {"wound care", "WND"},               {"Fundus Photo", "DERM"}, {"  ", ""}};
    for (const auto& c : codes) {
        p.ModalityName = c.name;
        EXPECT_EQ(p.ModalityCode(), c.code) << c.name;
    }
}

} // namespace
} // namespace TalWinRT
