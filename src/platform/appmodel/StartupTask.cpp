/*
 * Reads and writes the desktop entries that start the program at sign-in. The state is derived
 * from the files: ReadState looks at the user's entry first, then through the system folders, and
 * IsSwitchedOff parses the one it finds. RequestEnableAsync reads the state afresh, writes
 * EntryText's result to UserEntryPath when no switch-off stands against it, and reads the state
 * back. The program override is shared by the whole process and kept under a mutex.
 */
#include "platform/appmodel/StartupTask.h"

#include "platform/appmodel/Package.h"
#include "platform/runtime/Text.h"
#include "platform/storage/AtomicFile.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace Platform::AppModel {

namespace {

std::mutex gProgramLock;
std::optional<fs::path> gProgram;

// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask. Without HOME the
// result is /.config.
fs::path HomeConfig() {
    if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir == '/') return dir;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".config";
}

// The order is the order of precedence. The variable replaces the default instead of adding to it,
// and empty or relative parts are dropped: /etc/xdg:conf::/opt/xdg gives /etc/xdg and /opt/xdg.
std::vector<fs::path> SystemConfigDirs() {
    std::string dirs = "/etc/xdg";
    if (const char* value = std::getenv("XDG_CONFIG_DIRS"); value && *value) dirs = value;
    std::vector<fs::path> out;
    std::stringstream stream(dirs);
    for (std::string dir; std::getline(stream, dir, ':');) {
        if (!dir.empty() && dir.front() == '/') out.emplace_back(dir);
    }
    return out;
}

// Whether the entry says it must not start: Hidden=true or X-GNOME-Autostart-enabled=false
// in its [Desktop Entry] group.
bool IsSwitchedOff(const fs::path& entry) {
    std::ifstream in(entry);
    if (!in) throw std::runtime_error("Cannot read the autostart entry " + entry.string());
    bool inMainGroup = false;
    // Once set, this stays set: a later Hidden=false does not take back an earlier switch-off.
    bool off = false;
    for (std::string line; std::getline(in, line);) {
        const std::string text = Runtime::Text::Trim(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Runtime::Text::Trim(text.substr(0, eq));
        const std::string value = Runtime::Text::Trim(text.substr(eq + 1));
        if (key == "Hidden" && value == "true") off = true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") off = true;
    }
    return off;
}

StartupTaskState ReadState(const std::string& taskId) {
    const fs::path ours = StartupTask::UserEntryPath(taskId);
    if (fs::exists(ours)) return IsSwitchedOff(ours) ? StartupTaskState::DisabledByUser : StartupTaskState::Enabled;
    // The first folder that has the entry decides, even if a later one says otherwise.
    for (const auto& dir : SystemConfigDirs()) {
        const fs::path entry = dir / "autostart" / (taskId + ".desktop");
        if (fs::exists(entry)) {
            return IsSwitchedOff(entry) ? StartupTaskState::DisabledByPolicy : StartupTaskState::EnabledByPolicy;
        }
    }
    return StartupTaskState::Disabled;
}

} // namespace

std::optional<StartupTask> StartupTask::GetAsync(const std::string& taskId) {
    // The id becomes a file name, so a slash would lead out of the autostart folder.
    if (taskId.empty() || taskId.find('/') != std::string::npos) return std::nullopt;
    return StartupTask(taskId, ReadState(taskId));
}

fs::path StartupTask::UserEntryPath(const std::string& taskId) {
    return HomeConfig() / "autostart" / (taskId + ".desktop");
}

// Works in two passes, because the backslashes added by the first must themselves be doubled by
// the second. The path /a$b becomes "/a\$b" and then "/a\\$b"; a backslash in the path ends up as
// four, and 5% as 5%%.
std::string StartupTask::QuoteExecArgument(const std::string& program) {
    // A line break would end the Exec line, and the rest of the path would be read as further
    // lines of the entry.
    if (program.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("A program path with a line break cannot start from an autostart entry");
    }
    // Inside double quotes the Exec rules want ", `, $ and \ escaped by a backslash; then
    // the value itself is a string of the key file, in which a backslash is written twice,
    // and a literal % of a field code is written twice.
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

std::string StartupTask::EntryText(const fs::path& program, const std::string& displayName) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + displayName + "\n"
           "Comment=Starts " + displayName + " when you sign in\n"
           "Exec=" + QuoteExecArgument(program.string()) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void StartupTask::SetProgramForTesting(std::optional<fs::path> program) {
    std::lock_guard lock(gProgramLock);
    gProgram = std::move(program);
}

StartupTaskState StartupTask::RequestEnableAsync() {
    // The files may have changed since mState was read. Disabled and EnabledByPolicy go on to the
    // write; in the latter case our entry then takes precedence and the state becomes Enabled.
    mState = ReadState(mTaskId);
    if (mState == StartupTaskState::DisabledByUser || mState == StartupTaskState::DisabledByPolicy ||
        mState == StartupTaskState::Enabled) {
        return mState;
    }
    fs::path program;
    {
        std::lock_guard lock(gProgramLock);
        program = gProgram ? *gProgram : Package::ProgramPath();
    }
    if (program.empty()) throw std::runtime_error("The running program's path is not known");
    const fs::path entry = UserEntryPath(mTaskId);
    fs::create_directories(entry.parent_path());
    Storage::AtomicFile::WriteAll(entry, EntryText(program, Package::DisplayName()), 0644);
    mState = ReadState(mTaskId);
    return mState;
}

std::string StartupTask::StateName(StartupTaskState state) {
    switch (state) {
    case StartupTaskState::Disabled: return "Disabled";
    case StartupTaskState::DisabledByUser: return "DisabledByUser";
    case StartupTaskState::Enabled: return "Enabled";
    case StartupTaskState::DisabledByPolicy: return "DisabledByPolicy";
    case StartupTaskState::EnabledByPolicy: return "EnabledByPolicy";
    }
    // Reached for a value outside the enumerators, such as one cast from an int: 7 gives "7".
    return std::to_string(static_cast<int>(state));
}

} // namespace Platform::AppModel
