#pragma once

#include "platform/xaml/IBindableSource.h"

#include <QApplication>

#include <any>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace XamlTest {

// The QApplication widgets need, made for one test (Qt allows one at a time).
class QtApp {
public:
    QtApp() {
        if (!QApplication::instance()) mApp = std::make_unique<QApplication>(mArgc, mArgv);
    }

private:
    int mArgc = 1;
    char mName[16] = "talvane-tests";
    char* mArgv[2] = {mName, nullptr};
    std::unique_ptr<QApplication> mApp;
};

// Where a test leaves pictures for a person to look at: "test-output" in the folder the
// test runs in (the build's tests folder under ctest).
inline std::filesystem::path OutputFile(const std::string& name) {
    const auto folder = std::filesystem::current_path() / "test-output";
    std::filesystem::create_directories(folder);
    return folder / name;
}

// A data object with properties set by the test; Set raises the change on the calling thread.
class Record : public Platform::Xaml::IBindableSource {
public:
    void Set(const std::string& name, std::any value) {
        std::vector<ChangedHandler> handlers;
        {
            std::lock_guard guard(mLock);
            mValues[name] = std::move(value);
            for (const auto& entry : mHandlers) handlers.push_back(entry.second);
        }
        for (const auto& handler : handlers) handler(name);
    }
    std::any GetPropertyValue(const std::string& name) const override {
        std::lock_guard guard(mLock);
        const auto it = mValues.find(name);
        return it == mValues.end() ? std::any() : it->second;
    }
    void SetPropertyValue(const std::string& name, const std::any& value) override { Set(name, value); }
    Token AddPropertyChangedHandler(ChangedHandler handler) override {
        std::lock_guard guard(mLock);
        mHandlers.emplace(++mLast, std::move(handler));
        return mLast;
    }
    void RemovePropertyChangedHandler(Token token) override {
        std::lock_guard guard(mLock);
        mHandlers.erase(token);
    }
    size_t HandlerCount() const {
        std::lock_guard guard(mLock);
        return mHandlers.size();
    }

private:
    mutable std::mutex mLock;
    std::map<std::string, std::any> mValues;
    std::map<Token, ChangedHandler> mHandlers;
    Token mLast = 0;
};

} // namespace XamlTest
