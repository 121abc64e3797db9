/*
 * Ties page type names to page classes, so that a frame can build a page from its PageTypes
 * constant. Six pages are bound here by template argument; LoginPage, OptionsFlyout and
 * GalleryGridPage do their part in a Register of their own. The class and the constant on a line
 * must name the same page: a mixed pair still compiles and would open the wrong one.
 */
#include "pages/PagesRegistration.h"

#include "pages/configuration/ConfigPage.h"
#include "pages/export/ExportPage.h"
#include "pages/gallery/GalleryGridPage.h"
#include "pages/login/LoginPage.h"
#include "pages/manageimgs/ManageImgsPage.h"
#include "pages/options/OptionsFlyout.h"
#include "pages/saveimgs/SaveImgsPage.h"
#include "pages/selectpatient/SelectPatientPage.h"
#include "pages/upload/UploadPage.h"
#include "platform/xaml/Frame.h"
#include "shell/GlobalHandlers.h"

namespace TalWinRT {

void PagesRegistration::RegisterAll() {
    LoginPage::Register();
    OptionsFlyout::Register();
    Platform::Xaml::Frame::RegisterPageType<SelectPatientPage>(PageTypes::SelectPatientPage);
    Platform::Xaml::Frame::RegisterPageType<ConfigPage>(PageTypes::ConfigPage);
    Platform::Xaml::Frame::RegisterPageType<ManageImgsPage>(PageTypes::ManageImgsPage);
    Platform::Xaml::Frame::RegisterPageType<SaveImgsPage>(PageTypes::SaveImgsPage);
    Platform::Xaml::Frame::RegisterPageType<ExportPage>(PageTypes::ExportPage);
    Platform::Xaml::Frame::RegisterPageType<UploadPage>(PageTypes::UploadPage);
    GalleryGridPage::Register();
}

} // namespace TalWinRT
