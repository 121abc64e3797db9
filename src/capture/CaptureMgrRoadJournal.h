#pragma once

#include "capture/CaptureMgr.h"
#include "platform/runtime/Guid.h"
#include "platform/storage/GroupedSync.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT::RoadJournal {

// The journals are small files in the working folder under types the working pass never
// lists; each stands for one step that moves a file and must not be done twice or lost.

// The intake's copies of a pass's inbox files into "working". Each is copied under a name no
// pass lists and then renamed to a free name built on its working name; one journal names
// every copy of the pass with its inbox file's path, size and time. The copies and the
// journal are flushed to disk together, each step on disk before the next begins, so that a
// pass of many files waits for the disk about once a file, as a plain copy does.
class IntakeCopies {
public:
    explicit IntakeCopies(CaptureMgr::StorageFolder working);
    // What was added and not placed is removed: its inbox file stays as it was.
    ~IntakeCopies();
    IntakeCopies(const IntakeCopies&) = delete;
    IntakeCopies& operator=(const IntakeCopies&) = delete;

    // Copies inboxFile and writes its journal, neither on disk yet. Raises as the copy does,
    // leaving nothing of it.
    void Add(const CaptureMgr::StorageFile& inboxFile, const std::string& workingName);
    // Every copy added, on disk and in place: the working copies and their journals, in the
    // order added. Raises as the disk refuses a step, leaving nothing of any copy.
    struct Placed {
        CaptureMgr::StorageFile copy;
        std::filesystem::path journal;
    };
    std::vector<Placed> Place();

private:
    struct Entry {
        std::filesystem::path target, stray;
        std::string text; // the journal's lines for this copy
        bool placed = false;
    };
    void Discard();

    std::filesystem::path mFolder, mJournal, mDraft;
    std::vector<Entry> mEntries;
    Platform::Storage::GroupedSync mSync;
};
// The inbox file is gone: the journal of its working copy (journal, or the one found) goes
// once no other inbox file it names is left.
void IntakeDeleted(const std::filesystem::path& inboxFile, const std::optional<std::filesystem::path>& journal);
// The deletes of the inbox files a journal of copies names were tried: it goes once none of
// them is left.
void IntakesDeleted(const std::filesystem::path& journal);
// True when a journal the last start kept (the inbox file could not be looked at then: a
// share not mounted yet) says inboxFile was copied as it is now (its size and time): the
// intake deletes it rather than copy it a second time.
bool CopiedAtKeptIntake(const std::filesystem::path& inboxFile);
// The journal of the working copy that inboxFile was copied to, when there is one.
std::optional<std::filesystem::path> IntakeJournalOf(const std::filesystem::path& inboxFile);

// The new-image handling's move of source into folder as image id, journalled: the copy of
// source (the owner's alone) and the journal naming it are written and flushed together,
// then put in place, the copy as copyName and then renamed hdName, and both folders flushed,
// so that a pass waits for the disk about once for the pair. All on disk when it returns.
// Raises as a step fails, leaving neither. No journal (and no fault) when the working folder
// is not set. The journal is done once the image's record is written and source deleted.
struct ImportCopy {
    CaptureMgr::StorageFile copy;
    // Why the copy keeps copyName when the rename to hdName was refused.
    std::optional<std::string> renameFailure;
};
// With shareSource (a working file the listener handed in: another name of the hub's
// retained copy) the copy is a second name of the source's file, not a copy of its bytes,
// where the folder's file system allows it; that file is then only read, renamed and
// removed by name, never written nor given another mode, as the retained copy shares it.
ImportCopy ImportCopied(const Platform::Runtime::Guid& id, const CaptureMgr::StorageFile& source,
                        const CaptureMgr::StorageFolder& folder, const std::string& copyName,
                        const std::string& hdName, bool shareSource = false);
void ImportDone(const Platform::Runtime::Guid& id);
// The image's record was written but its source would not go: the journal says so, so that
// the next start deletes the source (while it is the file that was imported) even once the
// image is stored and its record gone.
void ImportSourceKept(const Platform::Runtime::Guid& id);

// The working file a pass hands to its processor is named in a mark (in the local data
// folder, beside the working folder) until the processor returns, with the process ends in
// a row it stands for. A process that ended inside a processor (a crash in a parser, the
// kernel's kill for memory, a power cut) leaves the mark. The next start processes that
// file again, and the pass's mark for it then counts two ends, on disk before the
// processor runs; a start that finds a mark of two ends sets that file aside under
// "CRASHED_" + name + ".err" (RecoverInterruptedRoadAsync), so that it is not met again at
// every start, while one interruption alone never sets a file aside. The mark ends at the
// road's first journaled step, from which the road's own recovery resumes the file; that
// recovery counts its resumes of a file, and sets aside the same way a file whose import
// has ended the process twice in a row.
void ProcessingBegins(const CaptureMgr::StorageFile& file);
void ProcessingEnded();

void Step(const char* step);

} // namespace TalWinRT::RoadJournal
