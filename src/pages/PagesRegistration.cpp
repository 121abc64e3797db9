#include "pages/PagesRegistration.h"

#include "pages/login/LoginPage.h"
#include "pages/options/OptionsFlyout.h"

namespace TalWinRT {

void PagesRegistration::RegisterLoginAndOptions() {
    LoginPage::Register();
    OptionsFlyout::Register();
}

} // namespace TalWinRT
