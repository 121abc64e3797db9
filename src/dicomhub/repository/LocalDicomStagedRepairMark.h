#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace TalWinRT {

// The staged file the start-up repair is handling, named in a mark beside the staging folder
// with the process ends in a row it stands for: a staged file whose handling ends the process
// (a crash in a parser, the kernel's kill for memory, a power cut) is known at the next start.
// One end alone never sets a file aside: the next start handles the file again, and its mark
// then counts two, on disk before the handling; a start that finds a mark of two ends moves
// that file into the quarantine instead of reading it again, so that no staged file can end
// the program at every start.
class LocalDicomStagedRepairMark {
public:
    static constexpr int kEndsBeforeQuarantine = 2;

    // What the last process left: the staged file's name and its ends in a row (a mark
    // without a readable count stands for one).
    struct Ended {
        std::string Name;
        int Ends = 1;
    };
    static std::optional<Ended> Read(const std::filesystem::path& markFile);
    // Writes that mark again, flushed, for the next start (a file that stays unread).
    static void Leave(const std::filesystem::path& markFile, const Ended& ended);

    // Takes the mark the last process left (Found); it goes with End like any written here.
    explicit LocalDicomStagedRepairMark(std::filesystem::path markFile);
    const std::optional<Ended>& Found() const { return mFound; }
    ~LocalDicomStagedRepairMark() { End(); }
    LocalDicomStagedRepairMark(const LocalDicomStagedRepairMark&) = delete;
    LocalDicomStagedRepairMark& operator=(const LocalDicomStagedRepairMark&) = delete;

    // Names the staged file with its ends in a row before it is handled. The count that sets
    // the file aside at the next start is flushed (and so is every mark after it); a first
    // end is not, as a power cut that takes it only has the file handled once more. Throws
    // when the mark cannot be written.
    void Begin(const std::string& name, int ends);
    // The handling ended without ending the process: the mark goes (and that is flushed
    // when the mark was, so that a power cut cannot bring its count back).
    void End() noexcept;

private:
    std::filesystem::path mFile;
    std::optional<Ended> mFound;
    bool mWritten = false;
    bool mDurable = false;
};

} // namespace TalWinRT
