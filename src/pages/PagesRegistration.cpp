#include "pages/PagesRegistration.h"

#include "pages/gallery/GalleryGridPage.h"
#include "pages/login/LoginPage.h"
#include "pages/options/OptionsFlyout.h"
#include "pages/selectpatient/SelectPatientPage.h"
#include "platform/xaml/Frame.h"
#include "shell/GlobalHandlers.h"

namespace TalWinRT {

void PagesRegistration::RegisterAll() {
    LoginPage::Register();
    OptionsFlyout::Register();
    Platform::Xaml::Frame::RegisterPageType<SelectPatientPage>(PageTypes::SelectPatientPage);
    GalleryGridPage::Register();
}

} // namespace TalWinRT
