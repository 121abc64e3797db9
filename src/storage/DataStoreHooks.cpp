#include "storage/DataStoreHooks.h"

#include <mutex>

namespace TalWinRT {

namespace {
std::mutex gMutex;
std::shared_ptr<ITokenValidator> gValidator;
std::shared_ptr<ISessionLogout> gLogout;
std::shared_ptr<IWindowContent> gContent;
} // namespace

void DataStoreHooks::RegisterTokenValidator(std::shared_ptr<ITokenValidator> validator) {
    std::lock_guard lock(gMutex);
    gValidator = std::move(validator);
}

void DataStoreHooks::RegisterLogout(std::shared_ptr<ISessionLogout> logout) {
    std::lock_guard lock(gMutex);
    gLogout = std::move(logout);
}

void DataStoreHooks::RegisterWindowContent(std::shared_ptr<IWindowContent> content) {
    std::lock_guard lock(gMutex);
    gContent = std::move(content);
}

std::shared_ptr<ITokenValidator> DataStoreHooks::TokenValidator() {
    std::lock_guard lock(gMutex);
    return gValidator;
}

std::shared_ptr<ISessionLogout> DataStoreHooks::Logout() {
    std::lock_guard lock(gMutex);
    return gLogout;
}

std::shared_ptr<IWindowContent> DataStoreHooks::WindowContent() {
    std::lock_guard lock(gMutex);
    return gContent;
}

} // namespace TalWinRT
