/*
 * Makes the value converters known to the layout loader, each under its own class name, so that
 * layouts can create them as resources by that name. One template wraps the creation of a
 * converter in a factory, and a single function runs it for the whole list.
 */
#include "shell/converters/ConverterResources.h"

#include "shell/converters/BooleanToVisibilityConverter.h"
#include "shell/converters/DateConverter.h"
#include "shell/converters/DateTimeToDateConverter.h"
#include "shell/converters/DefaultDeviceIdToBrushConverter.h"
#include "shell/converters/DefaultDeviceIdToVisibilityConverter.h"
#include "shell/converters/FATimeConverter.h"
#include "shell/converters/FilterIconConverter.h"
#include "shell/converters/FilterIconVisibilityConverter.h"
#include "shell/converters/LongDateConverter.h"
#include "shell/converters/MultiplePagesIconVisibilityConverter.h"
#include "shell/converters/PatientCreatedDateIconConverter.h"
#include "shell/converters/PicStyleToIndexConverter.h"
#include "shell/converters/SelectPatientAvatarBrushConverter.h"
#include "shell/converters/SelectPatientModalityBrushConverter.h"
#include "shell/converters/SliderTickToEyeConverter.h"
#include "shell/converters/SliderTickToISOConverter.h"
#include "shell/converters/StringHasValueVisibilityConverter.h"
#include "shell/converters/UnsavedVisibilityConverter.h"

#include "platform/xaml/LayoutLoader.h"

#include <memory>

namespace TalWinRT {

namespace {
// C needs a default constructor and must derive from IValueConverter. The pointer is converted to
// the interface type before it goes into the any, because any_cast matches the exact type held: a
// shared_ptr<C> would not be found by code asking for shared_ptr<IValueConverter>. Every run of
// the factory makes a new converter.
template <class C>
void Register(const char* name) {
    Platform::Xaml::LayoutLoader::RegisterResourceType(
        name, [] { return std::any(std::shared_ptr<Platform::Xaml::IValueConverter>(std::make_shared<C>())); });
}
} // namespace

// Has no once-guard, so each call registers the whole list again. A new converter needs its
// include and a line here, with the string spelled exactly as layouts write it.
void RegisterConverterResources() {
    Register<BooleanToVisibilityConverter>("BooleanToVisibilityConverter");
    Register<StringHasValueVisibilityConverter>("StringHasValueVisibilityConverter");
    Register<UnsavedVisibilityConverter>("UnsavedVisibilityConverter");
    Register<MultiplePagesIconVisibilityConverter>("MultiplePagesIconVisibilityConverter");
    Register<FilterIconVisibilityConverter>("FilterIconVisibilityConverter");
    Register<FilterIconConverter>("FilterIconConverter");
    Register<PatientCreatedDateIconConverter>("PatientCreatedDateIconConverter");
    Register<DateConverter>("DateConverter");
    Register<LongDateConverter>("LongDateConverter");
    Register<DateTimeToDateConverter>("DateTimeToDateConverter");
    Register<FATimeConverter>("FATimeConverter");
    Register<SliderTickToEyeConverter>("SliderTickToEyeConverter");
    Register<SliderTickToISOConverter>("SliderTickToISOConverter");
    Register<PicStyleToIndexConverter>("PicStyleToIndexConverter");
    Register<SelectPatientAvatarBrushConverter>("SelectPatientAvatarBrushConverter");
    Register<SelectPatientModalityBrushConverter>("SelectPatientModalityBrushConverter");
    Register<DefaultDeviceIdToVisibilityConverter>("DefaultDeviceIdToVisibilityConverter");
    Register<DefaultDeviceIdToBrushConverter>("DefaultDeviceIdToBrushConverter");
}

} // namespace TalWinRT
