/*
 * Reads command files from the camera manager as one trimmed string, as a list, or as an
 * observable collection. Each reader does its file work inside a try, keeps the message of an
 * exception in a string, and passes that string to LogCameraRead whether or not the read worked.
 * An exception from the file work therefore ends as log text, and the caller of a failed read gets
 * the same empty value as for a blank file.
 */
#include "model/Utils.h"

#include "appcore/App.h"
#include "platform/runtime/Text.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageFile.h"

namespace TalWinRT {

using Platform::Runtime::Text;
using Platform::Storage::FileIO;
using Platform::Storage::StorageDeleteOption;
using Platform::Storage::StorageFile;

namespace {

} // namespace

// Splits at commas and keeps the trimmed pieces that are not blank, in their order: "a, b,,c"
// gives a, b and c. Nothing is quoted or escaped, so a value cannot hold a comma.
std::vector<std::string> Utils::ParseCmdResultList(const std::string& text) {
    std::vector<std::string> values;
    size_t start = 0;
    // After a trailing comma start equals the size: find gives npos, substr an empty piece, and
    // the loop ends. One step further substr would throw.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!Text::IsBlank(piece)) values.push_back(Text::Trim(piece));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return values;
}

namespace {

void LogCameraRead(const std::string& failure, const std::string& description, const std::filesystem::path& file) {
    // A blank failure stands for success, which is logged only in debug mode.
    if (!Text::IsBlank(failure) || App::aDebug.load()) {
        Utils::StartWriteErrorLog(ErrorCategory::Camera, failure, description + file.filename().string());
    }
}

} // namespace

std::vector<std::string> Utils::GetCmdResultList(const std::filesystem::path& cmdFile) {
    std::vector<std::string> values;
    std::string failure;
    try {
        values = ParseCmdResultList(FileIO::ReadTextAsync(StorageFile::GetFileFromPathAsync(cmdFile)));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    LogCameraRead(failure,
                  "GetCmdResultList: processing a command file with list of values received from camera manager ",
                  cmdFile);
    return values;
}

std::string Utils::GetCmdResult(const std::filesystem::path& cmdFile, bool deleteIfSuccessful) {
    std::string text;
    std::string failure;
    try {
        StorageFile file = StorageFile::GetFileFromPathAsync(cmdFile);
        text = Text::Trim(FileIO::ReadTextAsync(file));
        // Comes after the read, so a failed read leaves the file in place. When the delete throws,
        // text is already set and is still returned.
        if (deleteIfSuccessful) file.DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    LogCameraRead(failure, "GetCmdResult: processing a command file received from camera manager ", cmdFile);
    return text;
}

std::shared_ptr<Platform::Xaml::ObservableCollection<std::string>> Utils::GetCmdResultOC(
    const std::filesystem::path& cmdFile, bool deleteIfSuccessful) {
    std::vector<std::string> values;
    std::string failure;
    try {
        StorageFile file = StorageFile::GetFileFromPathAsync(cmdFile);
        values = ParseCmdResultList(FileIO::ReadTextAsync(file));
        if (deleteIfSuccessful) file.DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    LogCameraRead(failure, "GetCmdResultOC: processing command file received from camera manager ", cmdFile);
    // Built whole, so a list made on the pool needs no UI thread until it is bound.
    return std::make_shared<Platform::Xaml::ObservableCollection<std::string>>(std::move(values));
}

} // namespace TalWinRT
