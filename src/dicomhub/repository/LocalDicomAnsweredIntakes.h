#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace TalWinRT {

// The received instances the listener has answered Success whose row, filing and hand-in
// still follow (they are durable already as their sealed staged files). A query, retrieve
// or commitment request waits for those answered before it began, so that nothing a
// sender was told is kept goes missing from an answer given after it; a C-STORE of the
// same instance waits for the one under way. Process-wide: the index store is replaced
// in tests and after a change of data folder while the listener's work goes on.
class LocalDicomAnsweredIntakes {
public:
    // One answered instance, from just before its answer until its registration ended
    // (registered, or given up to the start-up repair). Moves, ends once.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        void End();

    private:
        friend class LocalDicomAnsweredIntakes;
        Ticket(uint64_t sequence, std::string sop) : mSequence(sequence), mSop(std::move(sop)) {}
        uint64_t mSequence = 0;
        std::string mSop;
    };

    static Ticket Begin(const std::string& sopInstanceUid);

    // Waits until every instance answered before this call is registered, for at most the
    // bound; false when the bound ran out first.
    static bool WaitForEarlier(std::chrono::milliseconds bound);
    // Waits until no registration of this instance is under way, for at most the bound.
    static bool WaitForInstance(const std::string& sopInstanceUid, std::chrono::milliseconds bound);

    // How many answered instances have begun registering in this process: unchanged
    // between two calls when no registration began in between.
    static uint64_t Begun();

    // How many answered instances are not registered yet.
    static size_t Outstanding();

    // How many waits for earlier instances have begun in this process (tests: a request
    // has reached its wait).
    static uint64_t EarlierWaitsBegun();

    // Tests only: the waits return at once, as if nothing were outstanding.
    static void SetWaitsDisabledForTesting(bool disabled);
};

} // namespace TalWinRT
