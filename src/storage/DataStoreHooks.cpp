/*
 * Keeps one process-wide slot for each of the three interfaces that the data store calls upward.
 * The Register methods fill a slot and the getters hand out a shared pointer from it, which keeps
 * the object alive for as long as the caller holds it.
 */
#include "storage/DataStoreHooks.h"

#include "platform/runtime/GuardedSlot.h"

namespace TalWinRT {

namespace {
// Local to this file, so other code reaches the slots only through the static methods below.
Platform::Runtime::GuardedSlot<ITokenValidator> gValidator;
Platform::Runtime::GuardedSlot<ISessionLogout> gLogout;
Platform::Runtime::GuardedSlot<IWindowContent> gContent;
} // namespace

void DataStoreHooks::RegisterTokenValidator(std::shared_ptr<ITokenValidator> validator) {
    gValidator.Set(std::move(validator));
}

void DataStoreHooks::RegisterLogout(std::shared_ptr<ISessionLogout> logout) { gLogout.Set(std::move(logout)); }

void DataStoreHooks::RegisterWindowContent(std::shared_ptr<IWindowContent> content) {
    gContent.Set(std::move(content));
}

std::shared_ptr<ITokenValidator> DataStoreHooks::TokenValidator() { return gValidator.Get(); }

std::shared_ptr<ISessionLogout> DataStoreHooks::Logout() { return gLogout.Get(); }

std::shared_ptr<IWindowContent> DataStoreHooks::WindowContent() { return gContent.Get(); }

} // namespace TalWinRT
