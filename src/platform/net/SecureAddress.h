#pragma once

#include <string>

namespace Platform::Net {

// Tokens, patients and audit summaries go only to addresses that pass this rule: https,
// or http to a service on this computer's loopback (the tests' fakes, a local proxy), and
// no user name or password in the address. The address is read by the same parser that
// later sends to it, so that the host judged here is the host the request reaches
// ("http://127.0.0.1:1@elsewhere/" names the host after the "@"). Empty when allowed, else
// why not, worded to follow "the address ...".
std::string SecureAddressProblem(const std::string& address);

} // namespace Platform::Net
