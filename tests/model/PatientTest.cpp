/*
 * Checks Patient itself: its construction, the texts it builds for display and its JSON form.
 * Dates of birth and captures are stored as a clock reading in UTC milliseconds and shown as they
 * stand, while the last creation is an instant converted to local time. The date tests therefore
 * repeat under several time zones. A Patient can only be constructed while App::aLocationId is
 * set, so each test creates a WithLocation first.
 */
#include "model/DateTimeUtils.h"
#include "model/Patient.h"
#include "appcore/App.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace TalWinRT {
namespace {

// Holds the location for the scope it is declared in. The destructor clears it even when a test
// leaves early, so no later test depends on what this one set.
struct WithLocation {
    WithLocation() { App::aLocationId = std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"); }
    ~WithLocation() { App::aLocationId = std::nullopt; }
};

TEST(Patient, NeedsALocationAndReadsBadIdsAsEmpty) {
    // Cleared explicitly so that the throw below does not depend on which tests ran before.
    App::aLocationId = std::nullopt;
    EXPECT_THROW(Patient(), std::invalid_argument);
    WithLocation loc;
    Patient p;
    EXPECT_EQ(p.LocationId->ToString(), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    EXPECT_EQ(p.Id().ToString(), p.id);
    // The text in id is free to hold anything; Id() parses it on request and answers with the
    // empty Guid when it cannot.
    p.id = "not-a-guid";
    EXPECT_TRUE(p.Id().IsEmpty());
    EXPECT_EQ(p.ToJson().begin().key(), "id");
}

TEST(Patient, DisplayTexts) {
    WithLocation loc;
    Patient p;
    p.Lastname = "Doe";
    p.Firstname = "  ann";
    // The first name keeps its two leading blanks, which follow the blank after the comma. The
    // four blanks at the end are the separator that stands before the date of birth and the record
    // number, and it stays when both are missing.
    EXPECT_EQ(p.ToString(), "Doe,   ann    ");
    p.DOB = 318124800000;
    p.MiddleInitial = "Q";
    p.EMRId = "E7";
    EXPECT_EQ(p.ToString(), "Doe,   ann Q    01/31/1980    E7");
    // Initials put the first name first, unlike ToString(), and skip the leading blanks.
    EXPECT_EQ(p.PatientInitials(), "AD");
    p.Lastname = std::nullopt;
    EXPECT_EQ(p.PatientInitials(), "A");
    EXPECT_EQ(p.LastFirstToString(), "No Patient Assigned");
    p.Firstname = std::nullopt;
    EXPECT_EQ(p.PatientInitials(), "?");
    // Whole characters, upper-cased by Unicode, in any script.
    p.Firstname = " émile";
    p.Lastname = "östlund";
    EXPECT_EQ(p.PatientInitials(), "ÉÖ");
    p.Firstname = "олег";
    // The first letter lies outside the 16-bit range and takes four bytes in UTF-8, so taking a
    // single byte or UTF-16 unit would cut it apart.
    p.Lastname = "𝒜da";
    EXPECT_EQ(p.PatientInitials(), "О𝒜");
    // Some names map to fixed codes, such as "Spectral OCT" to "OPHTH". Otherwise three words give
    // their initials, with a hyphen also separating words, and a single word gives its first five
    // characters: "Topography" becomes "TOPOG". Characters are counted, not bytes, so "élévation"
    // gives "ÉLÉVA".
    const struct {
        const char* name;
        const char* code;
    } codes[] = {{"Fundus Auto-Fluorescence", "FAF"}, {"Topography", "TOPOG"}, {"Spectral OCT", "OPHTH"},
                 {"wound care", "WND"},               {"Fundus Photo", "DERM"}, {"  ", ""},
                 {"élévation", "ÉLÉVA"},              {"ångström scan-édge", "ÅSÉ"},
                 {"периметрия", "ПЕРИМ"}};
    for (const auto& c : codes) {
        p.ModalityName = c.name;
        EXPECT_EQ(p.ModalityCode(), c.code) << c.name;
    }
}

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using TestKit::ScopedTimeZone;

// Zones on both sides of UTC matter: midnight UTC read as local time falls on the previous day in
// the US Eastern zone, so 01/31/1980 would show as 01/30/1980.
const char* const kZones[] = {ScopedTimeZone::Utc, ScopedTimeZone::CentralEurope, ScopedTimeZone::UsEastern,
                              ScopedTimeZone::India};

// Milliseconds of a clock reading stored as UTC, as dates of birth and captures are.
int64_t AsStored(const DateTime& clock) { return DateTimeUtils::ConvertDOBToMillis(clock); }

TEST(Patient, DateOfBirthTextsDoNotShiftWithTheZone) {
    WithLocation loc;
    for (const char* zone : kZones) {
        ScopedTimeZone tz(zone);
        SCOPED_TRACE(zone);
        Patient p;
        p.DOB = 318124800000; // 1980-01-31
        EXPECT_EQ(p.GetShortDOBString(), "01/31/1980");
        EXPECT_EQ(p.ShortDOBString(), "01/31/1980");
        EXPECT_EQ(p.GetDOBString(), "Thursday, 31 January 1980");
        EXPECT_EQ(p.GetShortDOB2String(), "1-31-1980");
        EXPECT_EQ(p.EmrIdDOBToString(), "01/31/1980");
        p.EMRId = "E7";
        EXPECT_EQ(p.EmrIdDOBToString(), "01/31/1980    E7");
        p.DOB = DateTimeUtils::GetMaxDateMillis(); // beyond any date: every text is empty
        EXPECT_EQ(p.GetShortDOBString(), "");
        EXPECT_EQ(p.GetDOBString(), "");
        EXPECT_EQ(p.ShortDOBString(), "");
        EXPECT_EQ(p.GetShortDOB2String(), "");
        EXPECT_EQ(p.EmrIdDOBToString(), "    E7");
        // No date of birth: shown as unknown, never as the first day of 1970.
        p.DOB = 0;
        EXPECT_EQ(p.EmrIdDOBToString(), "    E7");
        EXPECT_EQ(p.GenderAgeDobString(), "");
    }
}

TEST(Patient, GenderAndAge) {
    WithLocation loc;
    for (const char* zone : kZones) {
        ScopedTimeZone tz(zone);
        SCOPED_TRACE(zone);
        // Read after the zone is set, because the current calendar day depends on it.
        const DateTime today = DateTime::Today();
        Patient p;
        EXPECT_EQ(p.GenderAgeString(), "");
        // No date of birth: none is shown, least of all the epoch's.
        EXPECT_EQ(p.GenderAgeDobString(), "");

        // The day is capped at 28 because the year 45 years back may have no 29 February. A capped
        // birthday lies a few days in the past, so the age is still 45.
        const DateTime birth(today.Year() - 45, today.Month(), today.Day() > 28 ? 28 : today.Day());
        p.DOB = AsStored(birth);
        p.Gender = true;
        const std::string shortDob = p.GetShortDOBString();
        EXPECT_EQ(p.GenderAgeString(), "M - 45y");
        EXPECT_EQ(p.GenderAgeDobString(), "M - 45y - DOB " + shortDob);
        // The birthday is tomorrow: not 45 yet.
        p.DOB = AsStored(today.AddDays(1).AddYears(-45));
        p.Gender = false;
        EXPECT_EQ(p.GenderAgeString(), "F - 44y");
        // A date of birth in the future gives no age.
        p.DOB = AsStored(today.AddYears(2));
        p.Gender = std::nullopt;
        EXPECT_EQ(p.GenderAgeString(), "");
        // Without gender and age only the date part remains, with no leading dash.
        EXPECT_EQ(p.GenderAgeDobString(), "DOB " + p.GetShortDOBString());
    }
}

TEST(Patient, LastCaptureIsShownAsStoredAndLastCreationInLocalTime) {
    WithLocation loc;
    for (const char* zone : kZones) {
        ScopedTimeZone tz(zone);
        SCOPED_TRACE(zone);
        const DateTime today = DateTime::Today();
        Patient p;
        EXPECT_EQ(p.LastCaptureDayLabel(), "");
        EXPECT_EQ(p.LastCaptureTimeString(), "");
        EXPECT_EQ(p.LastCaptureDateLocal(), std::nullopt);
        EXPECT_EQ(p.LastCreatedDayLabel(), "");
        EXPECT_EQ(p.LastCreatedTimeString(), "");

        // The capture's clock reading is compared with the local calendar as it stands.
        p.LastCaptureDate = AsStored(today.AddHours(10.5));
        EXPECT_EQ(p.LastCaptureDayLabel(), "Today");
        EXPECT_EQ(p.LastCaptureTimeString(), "10:30");
        p.LastCaptureDate = AsStored(today.AddDays(-1));
        EXPECT_EQ(p.LastCaptureDayLabel(), "Yesterday");
        EXPECT_EQ(p.LastCaptureTimeString(), ""); // a bare date
        // An older day is shown as month and day without leading zeros, and without the year.
        p.LastCaptureDate = AsStored(DateTime(2021, 5, 7, 23, 5, 0));
        EXPECT_EQ(p.LastCaptureDayLabel(), "5/7");
        EXPECT_EQ(p.LastCaptureTimeString(), "23:05");
        p.LastCaptureDate = -5; // before the epoch counts as none
        EXPECT_EQ(p.LastCaptureDayLabel(), "");

        p.LastCreated = DateTimeOffset(DateTime::Now());
        EXPECT_EQ(p.LastCreatedDayLabel(), "Today");
        // The reading is rebuilt from its ticks with the Local kind, so that noon means noon in
        // the zone under test.
        p.LastCreated = DateTimeOffset(DateTime(today.AddDays(-1).AddHours(12).Ticks(), DateTimeKind::Local));
        EXPECT_EQ(p.LastCreatedDayLabel(), "Yesterday");
        EXPECT_EQ(p.LastCreatedTimeString(), "12:00");
    }
    ScopedTimeZone india(ScopedTimeZone::India);
    Patient p;
    p.LastCaptureDate = 1621245135000; // 2021-05-17T09:52:15Z
    // India is five and a half hours ahead of UTC, so 09:52:15 becomes 15:22:15 here. The time
    // text below does not convert and stays at 09:52.
    EXPECT_EQ(p.LastCaptureDateLocal(), "05/17/2021 15:22:15");
    EXPECT_EQ(p.LastCaptureTimeString(), "09:52");
    p.LastCreated = DateTimeOffset(DateTime(2021, 5, 17, 22, 5, 0), std::chrono::minutes(0));
    // 22:05 UTC plus 5:30 is 03:35 on the next day, so the day label has to move along with the
    // time.
    EXPECT_EQ(p.LastCreatedDayLabel(), "5/18");
    EXPECT_EQ(p.LastCreatedTimeString(), "03:35");
}

TEST(Patient, ActivityMessageNamesThePatientOnlyWhenThereIsOne) {
    WithLocation loc;
    Patient p;
    p.ModalityCount = 3;
    p.ModalityName = "Fundus";
    p.Firstname = "Jane";
    p.Lastname = "Doe";
    EXPECT_EQ(p.ActivityMessageString(), "3 Fundus saved to Jane Doe");
    // An empty Guid and a text that is no Guid both count as no patient, even though the name is
    // still set.
    for (const char* id : {"00000000-0000-0000-0000-000000000000", "not-a-guid"}) {
        p.id = id;
        EXPECT_EQ(p.ActivityMessageString(), "3 unassigned Fundus image uploaded") << id;
    }
    // Restores a usable id, so that the missing first name alone causes the unassigned message
    // below.
    p.Id(Platform::Runtime::Guid::TryParse("5f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0").value());
    p.Firstname = std::nullopt;
    EXPECT_EQ(p.ActivityMessageString(), "3 unassigned Fundus image uploaded");
}

TEST(Patient, JsonRoundTripAndMixedCaseKeys) {
    WithLocation loc;
    Patient p;
    p.Lastname = "Doe";
    p.DOB = 318124800000;
    p.Gender = false;
    p.CreatedAt = DateTimeOffset(DateTime(2024, 5, 1, 8, 30, 0), std::chrono::hours(2));
    const Json j = p.ToJson();
    EXPECT_EQ(j.dump().substr(0, 7), R"({"id":")");
    EXPECT_EQ(j["createdat"], "2024-05-01T08:30:00+02:00");
    const Patient back = Patient::FromJson(j);
    // Comparing the two JSON forms covers the written members without listing them.
    EXPECT_EQ(back.ToJson(), j);

    const Patient read = Patient::FromJson(Json::parse(
        R"({"ID":"5f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","LastName":"Roe","LocationId":null,"DisplayName":"x"})"));
    EXPECT_EQ(read.id, "5f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(read.Lastname, "Roe");
    // The explicit null is kept as no location, although App::aLocationId is set while this is
    // read.
    EXPECT_EQ(read.LocationId, std::nullopt);
}

} // namespace
} // namespace TalWinRT
