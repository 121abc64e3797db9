#pragma once

#include "appcore/OutboundEvent.h"
#include "model/ErrorCategory.h"
#include "model/IErrorLogSink.h"
#include "model/RecordingErrorLogSink.h"

#include "platform/runtime/DateTime.h"
#include "platform/runtime/Guid.h"
#include "platform/xaml/ObservableCollection.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// Utilities every subsystem uses. Operations ending in "Async" block until done; never
// call them on the UI thread.
class Utils {
public:
    using ErrorCategory = TalWinRT::ErrorCategory;

    // Where the time stamp goes in a generated GUID. Records use SequentialAtEnd.
    enum class SequentialGuidType { SequentialAsString = 0, SequentialAsBinary = 1, SequentialAtEnd = 2 };

    // ---- Message dialogs, through Platform::Xaml::IDialogService. Each blocks until the
    // user has closed the dialog; a dialog that cannot be shown raises.
    //
    // An information tells the user something they need to know or do; an error tells them
    // that the program failed. The shown text may name patients, so it stays in the local
    // support log: what leaves the computer (the cloud's error log under "Popup", the alert)
    // is the dialog's title and the report, a text written here with the ids of the images or
    // patient it concerns. Titles are written in the program as well.

    // One "OK" button, exactly the given text; nothing reported, nothing alerted.
    static void ShowInfoDialogAsync(const std::string& content, const std::string& title);
    // One "OK" button. The error is reported and alerted; the text says that support was
    // alerted only when the alert went out (alerts on and handed to the webhook).
    static void ShowErrorDialogAsync(const std::string& content, const std::string& title, const OutboundEvent& report);
    // The sentence an error's text ends with once its alert went out.
    static constexpr const char* AlertSentSentence = "An alert has been sent to Corlane Imaging support.";
    // "Continue" / "Cancel"; true only for Continue. Reported, never alerted.
    static bool ShowContinueDialogAsync(const std::string& content, const std::string& title, const OutboundEvent& report);
    // "Continue" / "Cancel" / "Save All"; "continue", "cancel" or "save". Reported, never
    // alerted.
    static std::string ShowContinueSaveDialogAsync(const std::string& content, const std::string& title,
                                                   const OutboundEvent& report);
    // choiceOne ("1"), choiceTwo ("2") and, when cancel is set, "Cancel"; Enter picks the
    // first choice, or the second when defaultChoice is 1. Escape and closing the window
    // pick the button labelled "Cancel" (a choice so labelled, or the added one), else the
    // second choice. "1" or "2", nothing for the added "Cancel".
    static std::optional<std::string> ShowCustomChoiceDialogAsync(const std::string& content, const std::string& title,
                                                                  const std::string& choiceOne,
                                                                  const std::string& choiceTwo, bool cancel,
                                                                  size_t defaultChoice = 0);

    // ---- File names and texts

    // Device file names are parts joined by "_" in which a value follows its key: the part
    // after the last part equal to p_Key (ignoring case), or "" when there is none. Every
    // call is reported to the error log while App::aDebug is on.
    static std::string GetFileNamePart(const std::string& p_FileName, const std::string& p_Key);
    // A lower-case file or share name of a-z, 0-9, "\", ":", "-" and "_", blanks turned
    // into "-", at most 254 characters when longer than 255, no "-" or "." at either end.
    static std::string CleanFileName(const std::string& p_DirtyFileName);
    // The last segment of a blob URL without its query; "" for a blank URL.
    static std::string GetQuerylessBlobFilename(const std::string& blobUrl);
    // Only letters, decimal digits, white space and "-" kept (Unicode categories).
    static std::optional<std::string> ValidateString(const std::optional<std::string>& value);

    // ---- Time-ordered ids: 10 random bytes and the UTC time in milliseconds since
    // 0001-01-01, so that ids made later sort later.
    static Platform::Runtime::Guid GenerateSequentialUuid(SequentialGuidType guidType);
    static Platform::Runtime::Guid GenerateSequentialUuid(SequentialGuidType guidType,
                                                         const Platform::Runtime::DateTime& utcNow);

    // ---- Files another program may still be writing

    // True while the file cannot be opened for reading and writing or another program has it
    // open for writing; false once it is free, and false for a file that no longer exists.
    static bool IsFileOpenAsync(const std::filesystem::path& file);
    // Probes until the file is free (true) or has been in use p_TimeoutSec + 1 times in a
    // row (false), pausing a second of Clock::Current() between probes.
    static bool WaitForFileAsync(const std::filesystem::path& file, int p_TimeoutSec);
    // Waits up to five probes for the file, then moves it to the trash whatever the wait
    // gave; a failed delete is ignored.
    static void TryDeleteAsync(const std::filesystem::path& file);

    // ---- Image scaling: the size after halving the image until one more halving would
    // make it smaller than the request in a direction; {width, height}.
    static std::array<int32_t, 2> CalculateSampleSize(uint32_t imgWidth, uint32_t imgHeight, int32_t reqWidth,
                                                      int32_t reqHeight);

    // ---- Result files of the companion camera program

    // The comma-separated values of a list result, blank pieces dropped and the others
    // trimmed (line breaks inside a value are kept); what was read before a failure, which
    // is logged. The file stays.
    static std::vector<std::string> GetCmdResultList(const std::filesystem::path& cmdFile);
    // The values of a list result's text, as GetCmdResultList reads them.
    static std::vector<std::string> ParseCmdResultList(const std::string& text);
    // The whole text trimmed ("" after a logged failure); the file is deleted for good
    // after a successful read when asked.
    static std::string GetCmdResult(const std::filesystem::path& cmdFile, bool deleteIfSuccessful);
    // The values of a list result as a bound list; deleted as GetCmdResult does.
    static std::shared_ptr<Platform::Xaml::ObservableCollection<std::string>> GetCmdResultOC(
        const std::filesystem::path& cmdFile, bool deleteIfSuccessful);

    // ---- Error reporting

    // Hands the report to the registered error log and returns when it has been handled;
    // whatever the error log raises reaches the caller.
    static void WriteErrorLogAsync(ErrorCategory category, const std::string& exception, const std::string& desc);
    // For the callers whose category is a fixed word of their own ("ManageImgsPage").
    static void WriteErrorLogAsync(const std::string& category, const std::string& exception, const std::string& desc);
    // Starts WriteErrorLogAsync on ThreadPool::Default() and returns at once; the report goes
    // to the error log registered at the call, and a failure of it is dropped.
    static void StartWriteErrorLog(ErrorCategory category, const std::string& exception, const std::string& desc);
    static void StartWriteErrorLog(const std::string& category, const std::string& exception, const std::string& desc);
    // Blocks until every report started so far has been handed to its error log (or
    // dropped), so that nothing is lost when the process ends, and so that a reader of
    // the error log sees every report the work it waited for has started.
    static void WaitForStartedErrorLogs();

    // The data store registers its error log here; nullptr goes back to the default sink,
    // which keeps the reports in memory (DefaultErrorLogSink).
    static void SetErrorLogSink(std::shared_ptr<IErrorLogSink> sink);
    static std::shared_ptr<IErrorLogSink> ErrorLogSink();
    static std::shared_ptr<RecordingErrorLogSink> DefaultErrorLogSink();
};

} // namespace TalWinRT
