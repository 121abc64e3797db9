#pragma once

#include "capture/CaptureMgr.h"
#include "platform/runtime/Guid.h"

#include <filesystem>
#include <optional>
#include <string>

namespace TalWinRT::RoadJournal {

// The journals are small files in the working folder under types the working pass never
// lists; each stands for one step that moves a file and must not be done twice or lost.

// The intake's copy of an inbox file into "working": copied under a name no pass lists,
// journalled with the inbox file's size and time, then renamed to a free name built on
// workingName. Raises as the copy does, leaving the inbox file as it was.
CaptureMgr::StorageFile CopyIntoWorking(const CaptureMgr::StorageFile& inboxFile, const CaptureMgr::StorageFolder& working,
                                        const std::string& workingName);
// The inbox file of that working copy is gone: its journal goes.
void IntakeDone(const std::filesystem::path& workingCopy);
// The journal of the working copy that inboxFile was copied to, when there is one.
std::optional<std::filesystem::path> IntakeJournalOf(const std::filesystem::path& inboxFile);

// The new-image handling's move of source into "imginbox" as image id: journalled before the
// copy, done once its record is written and source deleted. No journal (and no fault) when
// the working folder is not set.
void ImportStarted(const Platform::Runtime::Guid& id, const CaptureMgr::StorageFile& source, const std::string& copyName);
void ImportDone(const Platform::Runtime::Guid& id);

void Step(const char* step);

} // namespace TalWinRT::RoadJournal
