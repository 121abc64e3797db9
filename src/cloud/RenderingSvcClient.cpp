/*
 * Picks the binding, address and endpoint name for the production rendering service and hands them
 * to RenderingServiceClient, which this class extends without adding state. The constructors that
 * take a configuration derive binding and name from it, and the address too unless the caller
 * gives one. The static getters compute the same defaults without making a client.
 */
#include "cloud/RenderingSvcClient.h"

#include <utility>

namespace TalWinRT::RenderingSvc {

RenderingSvcClient::RenderingSvcClient()
    : RenderingSvcClient(EndpointConfiguration::BasicHttpBinding_IRenderingSvc) {}

RenderingSvcClient::RenderingSvcClient(EndpointConfiguration configuration)
    : RenderingServiceClient(BindingFor(configuration), AddressFor(configuration, EndpointPath),
                             NameOf(configuration)) {}

RenderingSvcClient::RenderingSvcClient(EndpointConfiguration configuration, const std::string& remoteAddress)
    : RenderingSvcClient(configuration, EndpointAddress(remoteAddress)) {}

// Only the address is replaced here; binding and name still follow the configuration.
RenderingSvcClient::RenderingSvcClient(EndpointConfiguration configuration, EndpointAddress remoteAddress)
    : RenderingServiceClient(BindingFor(configuration), std::move(remoteAddress), NameOf(configuration)) {}

// The binding is passed without std::move because the name argument also reads binding.Name, and
// the evaluation order of arguments is unspecified.
RenderingSvcClient::RenderingSvcClient(BasicHttpBinding binding, EndpointAddress remoteAddress)
    : RenderingServiceClient(binding, std::move(remoteAddress), binding.Name + "_IRenderingSvc") {}

BasicHttpBinding RenderingSvcClient::GetDefaultBinding() {
    return BindingFor(EndpointConfiguration::BasicHttpBinding_IRenderingSvc);
}

EndpointAddress RenderingSvcClient::GetDefaultEndpointAddress() {
    return AddressFor(EndpointConfiguration::BasicHttpBinding_IRenderingSvc, EndpointPath);
}

BasicHttpBinding RenderingSvcClient::GetBindingForEndpoint(EndpointConfiguration configuration) {
    return BindingFor(configuration);
}

EndpointAddress RenderingSvcClient::GetEndpointAddress(EndpointConfiguration configuration) {
    return AddressFor(configuration, EndpointPath);
}

} // namespace TalWinRT::RenderingSvc
