#include "dicomhub/repository/LocalDicomAnsweredIntakes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace TalWinRT {

namespace {

struct State {
    std::mutex Lock;
    std::condition_variable Changed;
    uint64_t Next = 1;
    std::set<uint64_t> Open;
    std::unordered_map<std::string, int> OpenBySop;
};

State& TheState() {
    static State s;
    return s;
}

std::atomic<bool> gWaitsDisabled{false};
std::atomic<uint64_t> gEarlierWaitsBegun{0};

} // namespace

LocalDicomAnsweredIntakes::Ticket::Ticket(Ticket&& other) noexcept
    : mSequence(std::exchange(other.mSequence, 0)), mSop(std::move(other.mSop)) {}

LocalDicomAnsweredIntakes::Ticket& LocalDicomAnsweredIntakes::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        End();
        mSequence = std::exchange(other.mSequence, 0);
        mSop = std::move(other.mSop);
    }
    return *this;
}

LocalDicomAnsweredIntakes::Ticket::~Ticket() { End(); }

void LocalDicomAnsweredIntakes::Ticket::End() {
    if (mSequence == 0) {
        return;
    }
    auto& s = TheState();
    {
        std::lock_guard lock(s.Lock);
        s.Open.erase(mSequence);
        const auto it = s.OpenBySop.find(mSop);
        if (it != s.OpenBySop.end() && --it->second <= 0) {
            s.OpenBySop.erase(it);
        }
    }
    mSequence = 0;
    s.Changed.notify_all();
}

LocalDicomAnsweredIntakes::Ticket LocalDicomAnsweredIntakes::Begin(const std::string& sopInstanceUid) {
    auto& s = TheState();
    std::lock_guard lock(s.Lock);
    const uint64_t sequence = s.Next++;
    s.Open.insert(sequence);
    ++s.OpenBySop[sopInstanceUid];
    return Ticket(sequence, sopInstanceUid);
}

bool LocalDicomAnsweredIntakes::WaitForEarlier(std::chrono::milliseconds bound) {
    ++gEarlierWaitsBegun;
    if (gWaitsDisabled) {
        return true;
    }
    auto& s = TheState();
    std::unique_lock lock(s.Lock);
    const uint64_t before = s.Next;
    return s.Changed.wait_for(lock, bound, [&] { return s.Open.empty() || *s.Open.begin() >= before; });
}

bool LocalDicomAnsweredIntakes::WaitForInstance(const std::string& sopInstanceUid, std::chrono::milliseconds bound) {
    if (gWaitsDisabled) {
        return true;
    }
    auto& s = TheState();
    std::unique_lock lock(s.Lock);
    return s.Changed.wait_for(lock, bound, [&] { return s.OpenBySop.count(sopInstanceUid) == 0; });
}

uint64_t LocalDicomAnsweredIntakes::Begun() {
    auto& s = TheState();
    std::lock_guard lock(s.Lock);
    return s.Next - 1;
}

size_t LocalDicomAnsweredIntakes::Outstanding() {
    auto& s = TheState();
    std::lock_guard lock(s.Lock);
    return s.Open.size();
}

uint64_t LocalDicomAnsweredIntakes::EarlierWaitsBegun() { return gEarlierWaitsBegun; }

void LocalDicomAnsweredIntakes::SetWaitsDisabledForTesting(bool disabled) { gWaitsDisabled = disabled; }

} // namespace TalWinRT
