// The patient form: its values, the date-of-birth boxes, validation, add, update, delete.
#include "pages/selectpatient/SelectPatientPage.h"

#include "appcore/App.h"
#include "model/DateTimeUtils.h"
#include "model/Genders.h"
#include "model/Utils.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageMgr.h"

#include <charconv>
#include <cstdio>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::DateTime;
using Platform::Runtime::Text;

namespace {

// Moves patient data between the form's boxes and the page's member fields, checks it, and sends
// adds, updates and deletes to the store. A right-tap on a result fills the fields and
// SetFormValues shows them; GetFormValues and GetFormValuesWithValidation read the boxes back, the
// second refusing incomplete input. The caption of btnAdd decides whether its click inserts or
// updates, and mPatientId, set by the right-tap, names the patient to update or delete. A date of
// birth is three digit boxes on screen and milliseconds in mDobMillis.
std::optional<int> ReadInt(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number that fits an int. "12a" stops short of the end, and a
    // value too large sets ec; both give nothing, as does empty text.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Centuries count only when divisible by 400: 2000 and 2024 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The calendar date, or nothing for a day that does not exist.
std::optional<DateTime> CalendarDate(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    // The month was checked above, so the index stays within 0 to 11. February 2024 gives 28 + 1 =
    // 29, so the 29th passes and the 30th is refused.
    const int days = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > days) return std::nullopt;
    return DateTime(year, month, day, 0, 0, 0, Platform::Runtime::DateTimeKind::Utc);
}

// Pads 7 to "07"; a longer number is not cut.
std::string TwoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

} // namespace

// The button caption is the only record of the mode. The captions set in this class and the word
// compared here must change together, or an update would be sent as an insert.
bool SelectPatientPage::IsUpdateMode() const { return Text::ToUpper(btnAdd->Content()) == "UPDATE"; }

// Reads the boxes as they are, without dialogs or refusals; blank fields are accepted, unlike in
// GetFormValuesWithValidation.
void SelectPatientPage::GetFormValues() {
    mLastname = txtLastname->Text();
    mFirstname = txtFirstname->Text();
    mMiddleInitial = txtMiddleInitial->Text();
    mEmrId = txtEmrId->Text();
    // A date of birth is the UTC midnight of the typed calendar date; text that is no
    // date gives the empty date.
    const auto month = ReadInt(txtDobMonth->Text()), day = ReadInt(txtDobDay->Text()), year = ReadInt(txtDobYear->Text());
    std::optional<DateTime> date;
    // One unreadable or empty box is enough to leave the whole date empty; 02, 30, 2024 does the
    // same, as that day does not exist.
    if (month && day && year) date = CalendarDate(*year, *month, *day);
    mDobMillis = DateTimeUtils::ConvertDOBToMillis(date.value_or(DateTime::MinValue()));
    const int index = comboGender->SelectedIndex();
    if (index >= 0 && static_cast<size_t>(index) < Genders::genders.size()) {
        mGender = Genders::genders[static_cast<size_t>(index)];
    } else {
        mGender = std::nullopt;
    }
}

void SelectPatientPage::SetFormValues() {
    txtLastname->Text(mLastname);
    txtFirstname->Text(mFirstname);
    txtMiddleInitial->Text(mMiddleInitial.value_or(""));
    // Shown as the UTC calendar date it stands for, in every zone.
    std::string month, day, year;
    // 0 is no date of birth (a search started from a name alone): the boxes stay empty.
    if (mDobMillis != 0) {
        try {
            const DateTime dob = DateTimeUtils::ConvertMillisToDateTime(mDobMillis);
            month = TwoDigits(dob.Month());
            day = TwoDigits(dob.Day());
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%04d", dob.Year());
            year = buffer;
        } catch (const std::exception&) {
            // A value outside the calendar leaves the boxes empty.
        }
    }
    txtDobMonth->Text(month);
    txtDobDay->Text(day);
    txtDobYear->Text(year);
    if (!mEmrId) mEmrId = std::string();
    txtEmrId->Text(*mEmrId);
    const std::optional<bool> none;
    const std::optional<bool>& wanted = mGender ? mGender->Value : none;
    for (size_t i = 0; i < Genders::genders.size(); ++i) {
        // The list index equals the index in Genders::genders because comboGender_Loaded fills the
        // list in that order. Without a gender, the entry whose value is empty is looked for.
        if (Genders::genders[i].Value == wanted) {
            comboGender->SelectedIndex(static_cast<int>(i));
            break;
        }
    }
}

void SelectPatientPage::ClearFormValues() {
    for (auto* box : {txtLastname.get(), txtFirstname.get(), txtMiddleInitial.get(), txtEmrId.get(), txtDobMonth.get(),
                      txtDobDay.get(), txtDobYear.get()}) {
        box->Text("");
    }
}

// Loaded can be raised more than once for a control, so a filled list is left alone and keeps its
// selection.
void SelectPatientPage::comboGender_Loaded() {
    if (comboGender->ItemCount() > 0) return;
    auto items = std::make_shared<ObservableCollection<std::string>>();
    for (const auto& g : Genders::genders) items->Append(g.DisplayName);
    comboGender->SetItemsSource<std::string>(items);
}

// One character that is not a digit refuses the whole change: pasting "1a" leaves the old text.
// Empty text passes, so a box can be cleared.
void SelectPatientPage::txtDOB_BeforeTextChanging(TextBox&, TextBoxBeforeTextChangingEventArgs& e) {
    for (const char c : e.NewText) {
        if (c < '0' || c > '9') {
            e.Cancel = true;
            return;
        }
    }
}

// One character stays unpadded so that a second can follow: "1" remains "1" and may become "12",
// while "07" is written back as "07". Other lengths are left alone.
void SelectPatientPage::txtDobMonthDay_TextChanging(TextBox& box) {
    const std::string text = box.Text();
    const int value = ReadInt(text).value_or(0);
    if (text.size() == 1) {
        box.Text(std::to_string(value));
    } else if (text.size() == 2) {
        box.Text(TwoDigits(value));
    }
}

// Leading zeros go: "0199" becomes "199", and "0" empties the box.
void SelectPatientPage::txtDobYear_TextChanging(TextBox& box) {
    const int value = ReadInt(box.Text()).value_or(0);
    box.Text(value == 0 ? std::string() : std::to_string(value));
}

// Validation demands exactly two digits, so a month left as "7" is rewritten as "07".
void SelectPatientPage::txtDobMonthDay_LosingFocus() {
    if (txtDobMonth->Text().size() == 1) {
        txtDobMonth->Text(TwoDigits(ReadInt(txtDobMonth->Text()).value_or(0)));
    } else if (txtDobDay->Text().size() == 1) {
        txtDobDay->Text(TwoDigits(ReadInt(txtDobDay->Text()).value_or(0)));
    }
}

// Checks the fields in turn and stops at the first that fails, after a dialog. Fields read before
// that point have already been stored in the members, so only a result of true means that they
// belong together.
Platform::Runtime::UiTask<bool> SelectPatientPage::GetFormValuesWithValidation() {
    mLastname = txtLastname->Text();
    if (Text::IsBlank(mLastname)) {
        co_await ShowOkDialog("A lastname must be specified before continuing", "Please specify a Lastname");
        txtLastname->Focus();
        co_return false;
    }
    mFirstname = txtFirstname->Text();
    if (Text::IsBlank(mFirstname)) {
        co_await ShowOkDialog("A firstname must be specified before continuing", "Please specify a Firstname");
        txtFirstname->Focus();
        co_return false;
    }
    mMiddleInitial = txtMiddleInitial->Text();
    // The date of birth: two, two and four digits naming a calendar date no later than the
    // latest accepted day (calendar dates compared, whatever the zone).
    dateDOB.Date = std::nullopt;
    const std::string m = txtDobMonth->Text(), d = txtDobDay->Text(), y = txtDobYear->Text();
    if (m.size() == 2 && d.size() == 2 && y.size() == 4) {
        const auto month = ReadInt(m), day = ReadInt(d), year = ReadInt(y);
        if (month && day && year) {
            if (const auto date = CalendarDate(*year, *month, *day)) {
                const DateTime latest = dateDOB.MaxYear.Date();
                if (date->Ticks() <= latest.Ticks()) {
                    dateDOB.Date = *date;
                    // Reached only for an accepted date; otherwise mDobMillis keeps its earlier
                    // value, and the dialog below ends the validation.
                    mDobMillis = DateTimeUtils::ConvertDOBToMillis(*date);
                }
            }
        }
    }
    if (!dateDOB.Date) {
        co_await ShowOkDialog("A date of birth must be specified before continuing", "Please specify Date of Birth");
        co_return false;
    }
    mEmrId = txtEmrId->Text();
    if (Text::IsBlank(mEmrId)) {
        co_await ShowOkDialog("An EMRID must be specified before continuing", "Please specify an EMRID");
        txtEmrId->Focus();
        co_return false;
    }
    const int index = comboGender->SelectedIndex();
    // SelectedIndex is negative when nothing is selected. Gender is optional here, so that gives
    // no gender and no dialog.
    mGender = index >= 0 && static_cast<size_t>(index) < Genders::genders.size()
                  ? std::optional<Gender>(Genders::genders[static_cast<size_t>(index)])
                  : std::nullopt;
    co_return true;
}

Platform::Runtime::UiTask<> SelectPatientPage::btnAdd_Click(Button& clicked) {
    auto self = shared_from_this();
    // Disabled before the first co_await, so a second click cannot start another save while a
    // dialog or the store call is pending.
    clicked.IsEnabled(false);
    btnAdd->IsEnabled(false);
    if (!co_await GetFormValuesWithValidation()) {
        btnAdd->IsEnabled(true);
        co_return;
    }
    auto patient = std::make_shared<Patient>();
    patient->Lastname = Text::Trim(mLastname);
    patient->Firstname = Text::Trim(mFirstname);
    patient->MiddleInitial = Text::Trim(mMiddleInitial.value_or(""));
    patient->EMRId = Text::Trim(mEmrId.value_or(""));
    patient->DOB = mDobMillis;
    patient->Gender = mGender ? mGender->Value : std::nullopt;
    DataStoreMethodArgs args;
    args.Patient = patient;
    if (IsUpdateMode()) {
        patient->Id(mPatientId);
        const auto result = co_await CallStore(DataStoreMethod::UpsertPatientAsync, args);
        if (!result.Succeeded()) {
            // Nothing reached the cloud: the form and Update mode stay for another try.
            co_await ShowOkDialog("The patient could not be updated. Please try again.", "Patient not updated");
            btnAdd->IsEnabled(true);
            co_return;
        }
        co_await btnSearch_Click();
        btnAdd->Content("Add");
        btnCancel->Visibility(Visibility::Collapsed);
        btnDelete->Visibility(Visibility::Collapsed);
        btnSearch->Visibility(Visibility::Visible);
        btnAdd->IsEnabled(true);
        co_return;
    }
    // Stands after the update branch because only an insert can create a duplicate; updating a
    // known id is allowed even after a failed search.
    if (mPatientSearchFailed) {
        co_await ShowOkDialog("The last patient search did not complete, so this patient may already exist. Please "
                              "search again before adding a new patient.",
                              "Patient not created");
        clicked.IsEnabled(true);
        btnAdd->IsEnabled(true);
        co_return;
    }
    auto store = StorageMgr::Instance();
    const auto result = co_await CallStore(DataStoreMethod::InsertPatientAsync, args);
    clicked.IsEnabled(true);
    btnAdd->IsEnabled(true);
    if (!result.Succeeded()) {
        co_await ShowOkDialog("The patient could not be created. Please try again.", "Patient not created");
        co_return;
    }
    auto* frame = Frame();
    // The insert has succeeded by now, so without a frame only the navigation is dropped.
    if (!frame) co_return;
    // A current patient in the store leads to the gallery, ahead of everything else. Without one,
    // the save page is reopened if it sent the user here, then the current view, and last the
    // gallery.
    if (store->CurrentPatient()) {
        GlobalHandlers::GlobalNavToPage(*frame, PageTypes::GalleryGridPage, true);
    } else if (mSendingPage == std::string(PageTypes::SaveImgsPage)) {
        GlobalHandlers::GlobalNavToPage(*frame, PageTypes::SaveImgsPage, true);
    } else if (const auto view = App::aCurrentView.Get()) {
        GlobalHandlers::GlobalNavToPage(*frame, *view, true);
    } else {
        GlobalHandlers::GlobalNavToPage(*frame, PageTypes::GalleryGridPage, true);
    }
}

void SelectPatientPage::btnCancel_Click() {
    ClearFormValues();
    btnAdd->Content("Add");
    btnCancel->Visibility(Visibility::Collapsed);
    btnDelete->Visibility(Visibility::Collapsed);
    btnSearch->Visibility(Visibility::Visible);
}

Platform::Runtime::UiTask<> SelectPatientPage::btnDelete_Click() {
    auto self = shared_from_this();
    // "Cancel" is the dialog's cancel command, so Enter, Escape and closing never delete.
    auto onPool1 = [] {
        return Utils::ShowCustomChoiceDialogAsync("Are you sure you want to delete this patient?", "Delete Patient", "Cancel",
                                                  "Delete", false);
    };
    const auto choice = co_await Background(std::move(onPool1));
    // Every answer other than "2" leaves the patient untouched.
    if (choice != std::string("2")) co_return;
    auto patient = std::make_shared<Patient>();
    // The request carries the id alone, taken from the last right-tapped row and not from the
    // form's text.
    patient->Id(mPatientId);
    DataStoreMethodArgs args;
    args.Patient = patient;
    const auto result = co_await CallStore(DataStoreMethod::DeletePatientAsync, args);
    if (!result.Succeeded()) {
        co_await ShowOkDialog("The patient could not be deleted. Please try again.", "Patient not deleted");
        co_return;
    }
    // Runs only after a successful delete: the list is refreshed, then the form is cleared and
    // returns to Add mode. After a failed delete the form and its buttons stay for another try.
    co_await RunGuarded(&SelectPatientPage::SearchForTodaysPatients, "Delete", true);
    btnCancel_Click();
}

// Works only on a tap that lands on a text block whose data context holds a patient; a null source
// or other content is ignored.
void SelectPatientPage::listViewResults_RightTapped(FrameworkElement* originalSource) {
    auto* block = dynamic_cast<TextBlock*>(originalSource);
    if (!block) return;
    const auto context = block->DataContext();
    const auto* patient = std::any_cast<PatientPtr>(&context);
    if (!patient || !*patient) return;
    // p refers to the patient held by the local context, which therefore has to outlive the
    // copying below.
    const Patient& p = **patient;
    mPatientId = p.Id();
    mLastname = p.Lastname.value_or("");
    mFirstname = p.Firstname.value_or("");
    mMiddleInitial = Text::IsBlank(p.MiddleInitial) ? std::nullopt : p.MiddleInitial;
    mDobMillis = p.DOB;
    mEmrId = p.EMRId;
    mGender = std::nullopt;
    if (p.Gender) {
        for (const auto& g : Genders::genders) {
            if (g.Value == p.Gender) mGender = g;
        }
    }
    // Shows what was just put in the members, so it must come after them. The Update caption set
    // next is what IsUpdateMode reads.
    SetFormValues();
    btnAdd->Content("Update");
    btnCancel->Visibility(Visibility::Visible);
    // Deleting is offered for the patient loaded into the form.
    btnDelete->Visibility(Visibility::Visible);
    btnSearch->Visibility(Visibility::Collapsed);
}

} // namespace TalWinRT
