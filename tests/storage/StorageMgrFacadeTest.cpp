/*
 * Pins how the store treats the list objects that pages bind to, and how it reaches the UI thread.
 * Setting a patient and signing out empty lists in place, while a load empties the old object and
 * then holds the new one. The tests seed lists through the test access class and record change
 * events in one shared log, so the order across lists can be compared. The remaining tests run
 * calls from the UI thread and from the pool and check where the work ran, when the call returned
 * and how a failure came back.
 */
#include "StorageTestSupport.h"

#include "model/Device.h"
#include "model/Img.h"
#include "model/Patient.h"

#include <thread>

using TalWinRT::Img;
using TalWinRT::Patient;
using TalWinRT::StorageMgr;
using TalWinRT::StorageMgrTestAccess;

namespace {

using Platform::Xaml::NotifyCollectionChangedAction;

class StorageMgrFacade : public StorageTest::StorageFixture {
protected:
    // Notes every change of list under name.
    template <class C>
    void Watch(const std::shared_ptr<C>& list, const std::string& name) {
        // The handler writes to the fixture's log through a plain this pointer, so a watched list
        // must not change after the fixture is gone. Lists share one log, which is what makes the
        // order between them visible.
        list->AddCollectionChanged([this, name](const C&, const typename C::Args& args) {
            changes.push_back(name + (args.Action == NotifyCollectionChangedAction::Reset ? " reset" : " other"));
        });
    }
    // The images are blank because the tests look at the count alone; n = 0 would give an empty
    // list, not a null one.
    static std::shared_ptr<StorageMgr::ImgCollection> ImgsOf(size_t n) {
        std::vector<std::shared_ptr<Img>> items;
        for (size_t i = 0; i < n; ++i) items.push_back(std::make_shared<Img>());
        return std::make_shared<StorageMgr::ImgCollection>(std::move(items));
    }
    std::vector<std::string> changes;
};

class FeedPage : public TalWinRT::IActivityFeedPage {
public:
    void LoadActivityFeed() override {
        // Without a UI dispatcher the reload is recorded as false, so it fails the thread check
        // instead of dereferencing null.
        const auto ui = Platform::Runtime::Dispatcher::Ui();
        reloads.push_back(ui && ui->HasThreadAccess());
    }
    std::vector<bool> reloads; // one per reload: whether it ran on the UI thread
};

class Window : public TalWinRT::IWindowContent {
public:
    std::shared_ptr<TalWinRT::IActivityFeedPage> ShownActivityFeedPage() override { return shown; }
    // Null stands for a window that shows something other than the activity feed.
    std::shared_ptr<TalWinRT::IActivityFeedPage> shown;
};

} // namespace

TEST_F(StorageMgrFacade, SettingThePatientEmptiesTheFiveListsInOrderEvenForTheSamePatient) {
    StorageMgrTestAccess::LoadImgs(*store, ImgsOf(3));
    StorageMgrTestAccess::LoadFundusImgs(*store, ImgsOf(1));
    const auto img = std::make_shared<Img>();
    store->DirtyImgs()->Append(img);
    // Watching starts after the lists are seeded, so the loads and the append above leave no
    // entries in the log.
    Watch(store->SelectedImgs(), "SelectedImgs");
    Watch(store->Imgs(), "Imgs");
    Watch(store->FundusImgs(), "FundusImgs");
    Watch(store->TransferImgs(), "TransferImgs");
    Watch(store->ImgTypes(), "ImgTypes");
    Watch(store->DirtyImgs(), "DirtyImgs");

    const auto patient = std::make_shared<Patient>();
    // DirtyImgs is watched but not listed, so touching it would add a sixth entry and fail the
    // comparison. SelectedImgs and TransferImgs get no items here and must raise a reset all the
    // same.
    const std::vector<std::string> round = {"SelectedImgs reset", "Imgs reset", "FundusImgs reset",
                                            "TransferImgs reset", "ImgTypes reset"};
    store->CurrentPatient(patient);
    EXPECT_EQ(changes, round);
    EXPECT_EQ(store->CurrentPatient(), patient);
    EXPECT_TRUE(store->Imgs()->Empty());

    // The same patient again, as when the user reopens the gallery: emptied again.
    store->Imgs()->Append(img);
    store->ImgTypes()->Append("FUNDUS");
    // The two appends above were logged as "other" and would otherwise precede the second round.
    changes.clear();
    store->CurrentPatient(patient);
    EXPECT_EQ(changes, round);
    EXPECT_TRUE(store->Imgs()->Empty());
    EXPECT_TRUE(store->ImgTypes()->Empty());
    // The image added before the first round has survived both.
    EXPECT_EQ(store->DirtyImgs()->Size(), 1u);

    store->CurrentPatient(nullptr);
    EXPECT_EQ(store->CurrentPatient(), nullptr);
}

TEST_F(StorageMgrFacade, SettingThePatientBeforeAnyImagesWereLoadedLeavesTheAbsentListsAbsent) {
    const auto patient = std::make_shared<Patient>();
    store->CurrentPatient(patient);
    EXPECT_EQ(store->CurrentPatient(), patient);
    // An absent list has to be skipped, neither dereferenced nor replaced by an empty one.
    EXPECT_EQ(store->Imgs(), nullptr);
    EXPECT_EQ(store->FundusImgs(), nullptr);
}

TEST_F(StorageMgrFacade, LogoutEmptiesThePresentListsInPlaceAndLeavesTheAbsentOnesAbsent) {
    // The test keeps its own pointers to these lists, so it can tell a list emptied in place from
    // one swapped for a new object.
    auto patients = std::make_shared<StorageMgr::PatientCollection>(
        std::vector<std::shared_ptr<Patient>>{std::make_shared<Patient>(), std::make_shared<Patient>()});
    auto feed = std::make_shared<StorageMgr::PatientCollection>(
        std::vector<std::shared_ptr<Patient>>{std::make_shared<Patient>()});
    auto devices = std::make_shared<StorageMgr::DeviceCollection>(
        std::vector<std::shared_ptr<TalWinRT::Device>>{std::make_shared<TalWinRT::Device>()});
    auto searchResults = std::make_shared<StorageMgr::PatientCollection>(
        std::vector<std::shared_ptr<Patient>>{std::make_shared<Patient>()});
    StorageMgrTestAccess::LoadPatients(*store, patients);
    StorageMgrTestAccess::LoadActivityFeed(*store, feed);
    StorageMgrTestAccess::LoadDevices(*store, devices);
    StorageMgrTestAccess::LoadPatientSearchResults(*store, searchResults);
    StorageMgrTestAccess::LoadImgs(*store, ImgsOf(2));
    store->UnsavedImgs()->Append(std::make_shared<Img>());
    store->ImgTypes()->Append("OCT");
    store->CurrentPatient(std::make_shared<Patient>());

    store->ClearCollectionsForLogout();

    EXPECT_EQ(store->CurrentPatient(), nullptr);
    EXPECT_EQ(store->Patients(), patients); // the same object the pages are bound to
    EXPECT_TRUE(patients->Empty());
    EXPECT_EQ(store->ActivityFeed(), feed);
    EXPECT_TRUE(feed->Empty());
    EXPECT_TRUE(devices->Empty());
    EXPECT_TRUE(store->Imgs()->Empty());
    EXPECT_TRUE(store->ImgTypes()->Empty());
    EXPECT_EQ(store->Locations(), nullptr);
    EXPECT_EQ(store->Modalities(), nullptr);
    // Kept for the next sign-in: unsaved work and the image-management search.
    EXPECT_EQ(store->UnsavedImgs()->Size(), 1u);
    EXPECT_EQ(searchResults->Size(), 1u);
}

TEST_F(StorageMgrFacade, ALoadEmptiesTheOldListObjectBeforePuttingTheNewOneInPlace) {
    const auto old = ImgsOf(2);
    StorageMgrTestAccess::LoadImgs(*store, old);
    Watch(old, "old");
    const auto next = ImgsOf(1);
    StorageMgrTestAccess::LoadImgs(*store, next);
    // A page still bound to the old object shows no stale images. The new list keeps its one
    // image, so the clearing must not reach the object being installed.
    EXPECT_TRUE(old->Empty());
    EXPECT_EQ(changes, std::vector<std::string>{"old reset"});
    EXPECT_EQ(store->Imgs(), next);
    EXPECT_EQ(next->Size(), 1u);
}

TEST_F(StorageMgrFacade, RunOnUiThreadRunsInlineOnTheUiThreadAndWaitsForItFromThePool) {
    // On the UI thread: inline, before the call returns.
    bool ran = false;
    StorageMgr::RunOnUiThreadAsync([&] { ran = rt.Ui().HasThreadAccess(); });
    EXPECT_TRUE(ran);
    // Nothing is left in the queue, so the action was called directly and not posted for later.
    EXPECT_EQ(rt.Ui().PendingCount(), 0u);

    // From the pool: the call returns only once the UI thread has run the action.
    std::vector<std::string> steps;
    // Both lambdas write to the same local vector by reference. That works because the pool thread
    // is held until the UI thread has finished the action, which also fixes the order "ui", then
    // "returned".
    OffUi([&] {
        StorageMgr::RunOnUiThreadAsync([&] { steps.push_back(rt.Ui().HasThreadAccess() ? "ui" : "elsewhere"); });
        steps.push_back("returned");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"ui", "returned"}));

    // A failure of the action is the failure of the call, on either thread.
    EXPECT_THROW(StorageMgr::RunOnUiThreadAsync([] { throw std::out_of_range("on ui"); }), std::out_of_range);
    try {
        // The exception crosses two threads: from the UI thread back to the waiting pool call, and
        // from there through OffUi to this test. Type and text must both survive.
        OffUi([] { StorageMgr::RunOnUiThreadAsync([] { throw std::out_of_range("from pool"); }); });
        ADD_FAILURE() << "no failure";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "from pool");
    }
}

TEST_F(StorageMgrFacade, RefreshDisplayedActivityReloadsTheFeedOnlyWhenThePatientPageShowsAndTheCacheIsOn) {
    const auto window = std::make_shared<Window>();
    TalWinRT::DataStoreHooks::RegisterWindowContent(window);
    const auto selectionPage = std::make_shared<FeedPage>();
    // Each row with zero reloads misses just one of the two conditions, so dropping either check
    // from the store would make a row fail.
    struct Case {
        const char* name;
        bool cacheEnabled;
        bool selectionPageShown; // else the gallery (or anything else) is on screen
        size_t reloads;
    } cases[] = {
        {"cache off", false, true, 0},
        {"gallery on screen", true, false, 0},
        {"patient selection page on screen", true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one page, so reloads from an earlier row would be counted again.
        selectionPage->reloads.clear();
        TalWinRT::App::aCacheEnabled = c.cacheEnabled;
        window->shown = c.selectionPageShown ? selectionPage : nullptr;
        // The capture pipeline asks from the pool after it has stored a new image.
        OffUi([&] { store->RefreshDisplayedActivity(); });
        EXPECT_EQ(selectionPage->reloads.size(), c.reloads);
        for (bool onUi : selectionPage->reloads) EXPECT_TRUE(onUi);
    }
}
