// The scripts a packaged Windows build needs so that acquisition software on the same
// computer may reach the listener over loopback. Linux needs no exemption; the files are
// written for the workstations that do.
#include "dicomhub/network/DicomReceiver.h"

#include "cloud/settings/ConfigService.h"
#include "platform/storage/AtomicFile.h"

namespace TalWinRT {

namespace {

// Writes three Windows scripts into one folder: a batch file holding the bare CheckNetIsolation
// command, a batch file that registers and starts that command as a scheduled task, and a VBScript
// that launches the first batch file. The command text is built once and shared by both batch
// files, while the VBScript depends on the path returned when the first one was written.
constexpr const char* kTaskName = "AllowDicomServer";
constexpr const char* kCheckFileName = "check-net-isolation.bat";
constexpr const char* kScheduleFileName = "start-schedule-allow-dicom.bat";
constexpr const char* kVbsFileName = "auto-allow-dicom.vbs";

// Ends every line with CRLF, the last included, so {"a", "b"} gives "a\r\nb\r\n" and an empty list
// gives an empty string.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

} // namespace

// With -is the tool admits inbound loopback only while it keeps running, hence a long-lived task
// rather than a one-time call.
std::string DicomReceiver::BuildCheckNetIsolationArgs() {
    return "LoopbackExempt -is -n=" + ConfigService::GetAppPackageName();
}

Platform::Storage::StorageFile DicomReceiver::GenerateCheckNetIsolationScript(
    const Platform::Storage::StorageFolder& outputDir) {
    using Platform::Storage::AtomicFile;
    const std::string command = "checknetisolation " + BuildCheckNetIsolationArgs();
    const std::string task = kTaskName;
    // The quotes make schtasks take the command and its arguments as the single value of /tr.
    const std::string quoted = "\"" + command + "\"";

    const auto check = AtomicFile::WriteAllInFolder(outputDir, kCheckFileName, command);

    const std::string schedule =
        Lines({"@echo off", "echo **This script must be Run as Administrator**",
               "echo Scheduling computer startup task to run CheckNetIsolation automatically as task " + task + "...",
               "schtasks /create /tn " + task + " /f /sc onstart /ru system /tr " + quoted,
               "schtasks /create /tn " + task + " /f /sc onlogon /ru system /tr " + quoted,
               "schtasks /create /tn " + task + " /f /sc hourly /ru system /tr " + quoted,
               "echo Starting CheckNetIsolation now...", "schtasks /run /tn " + task,
               "echo Please check (or refresh) Task Scheduler to find a running " + task +
                   " task. You may close this window.",
               "pause"}) +
        "\r\n";
    auto result = AtomicFile::WriteAllInFolder(outputDir, kScheduleFileName, schedule);

    // Chr(34) puts quotes around the path at run time, so a folder name with spaces still works;
    // the final 0 hides the console window.
    const std::string vbs =
        "\r\n" +
        Lines({"'    Place this script in user's start folder if the AllowDicomServer scheduled task is failing to run, "
               "failing to schedule, or failing to launch on startup.",
               "Set WshShell = CreateObject(\"WScript.Shell\")",
               "WshShell.Run chr(34) & \"" + check.Path().string() + "\" & Chr(34), 0", "Set WshShell = Nothing"}) +
        "\r\n";
    AtomicFile::WriteAllInFolder(outputDir, kVbsFileName, vbs);
    // The caller gets the scheduling script, the one to run as administrator, not the other two.
    return result;
}

} // namespace TalWinRT
