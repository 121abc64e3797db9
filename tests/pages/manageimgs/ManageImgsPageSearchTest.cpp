#include "ManageImgsPageFixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace ManageImgsTest {
namespace {

// The patient panel as the user drives it: a click on a listed patient picks them, words
// typed into the box search. A search answers for itself only: the patient picked before
// it is no longer picked, and nothing of the list before it stays listed.
class ManageImgsPageSearchTest : public PageFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PageFixture::SetUp();
        SeedDevices();
        AddPatientToCloud("Chen", "Mei");
        AddPatientToCloud("Baker", "Tom");
        if (GetParam()) {
            // The transfer page moves images of the patient open.
            auto owner = std::make_shared<Patient>();
            owner->id = Guid::NewGuid().ToString();
            owner->Firstname = "Old";
            owner->Lastname = "Owner";
            store->CurrentPatient(owner);
            store->TransferImgs()->Append(TransferImg());
        }
    }

    static std::vector<std::string> Listed(ManageImgsPage& page) {
        std::vector<std::string> names;
        for (const auto& p : page.mShownPatients->Snapshot()) names.push_back(p->Lastname.value_or(""));
        return names;
    }

    void ClickPatient(ManageImgsPage& page, const std::string& last) {
        const auto names = Listed(page);
        const auto at = std::find(names.begin(), names.end(), last);
        ASSERT_NE(at, names.end()) << last << " is not listed";
        auto* row = page.listViewResults->ContainerFromIndex(static_cast<size_t>(at - names.begin()));
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
        Settle(page);
    }

    void Type(ManageImgsPage& page, const std::string& words) {
        auto* box = page.txtPatient->Widget();
        QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, QString::fromStdString(words));
        Settle(page);
    }

    static bool Picked(ManageImgsPage& page) {
        return page.listViewResults->SelectedIndex() >= 0 || !page.txtPatientStatus->Text().empty();
    }
};

TEST_P(ManageImgsPageSearchTest, ANewSearchUnpicksThePatientAndListsOnlyItsOwnAnswer) {
    auto page = Open(GetParam());
    ASSERT_EQ(page->pageTitle->Text(), GetParam() ? "Transfer Images" : "Unsaved Images");
    const struct {
        const char* typed;
        bool cloudFails;
        std::string header;
        std::vector<std::string> listed;
    } steps[] = {
        {"Zzyzx", false, "No Matching Patients Found", {}},
        {"Baker", false, "", {"Baker"}},
        {"Quill", true, "Search Failed", {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.typed);
        Type(*page, "Chen");
        ClickPatient(*page, "Chen");
        ASSERT_EQ(page->txtPatientStatus->Text(), "Mei Chen");
        if (s.cloudFails) cloud.InjectFault("POST", "/Patient/search", TestKit::CloudFault::WithStatus(500));
        Type(*page, s.typed);
        cloud.ClearFaults();
        EXPECT_EQ(page->txtPatient->Text(), s.typed);
        EXPECT_EQ(page->txtListViewResultsHeader->Text(), s.header);
        EXPECT_EQ(Listed(*page), s.listed);
        EXPECT_FALSE(Picked(*page)) << page->txtPatientStatus->Text();
    }
    // With no one picked, the save asks for a patient and moves nothing.
    page->btnTransferImgs->PerformClick();
    Settle(*page);
    EXPECT_EQ(page->txtPatientStatus->Text(), "Please select patient");
}

INSTANTIATE_TEST_SUITE_P(UnsavedAndTransfer, ManageImgsPageSearchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Transfer" : "Unsaved"; });

} // namespace
} // namespace ManageImgsTest
