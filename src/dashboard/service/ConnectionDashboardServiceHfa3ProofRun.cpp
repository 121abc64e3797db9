/*
 * Writes the HFA3 inbound proof summary of one dashboard row as a JSON and a markdown file in a
 * folder of its own. The run reads settings, listener status, traffic and evidence once, rebuilds
 * the surface from them and hands the same set to both builders, so the two files describe one
 * moment. Folder creation has to come first, since both writers take its path. The JSON writer
 * only turns the document into text and passes it to the text writer, which makes the file, runs
 * the test hook and then writes. Shared state is the hook slot here and the diagnostics path held
 * by App.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "appcore/App.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/GuardedSlot.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageFolder.h"

#include <QChar>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Platform::Storage::CreationCollisionOption;
using Platform::Storage::StorageFolder;

namespace {

constexpr const char* kRunsFolderName = "hfa3-inbound-proof-runs";
constexpr const char* kJsonFileName = "hfa3-inbound-proof-summary.json";
constexpr const char* kMarkdownFileName = "hfa3-inbound-proof-summary.md";
// Counted in code points before encoding, so a token of non-ASCII letters can take more than 48
// bytes.
constexpr size_t kPathTokenMaxLength = 48;

Platform::Runtime::GuardedSlot<ConnectionDashboardService::ArtifactWriteHook> gArtifactWriteHook;

// The value is marked as Utc before the offset is built, so the step to local time starts from
// UTC. The time comes through Clock::Current, not straight from the system.
DateTimeOffset LocalNow() {
    const auto utc = DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow());
    return DateTimeOffset(DateTime::SpecifyKind(utc, DateTimeKind::Utc)).ToLocalTime();
}

// Runs when the file has been created but holds no text yet. If the hook throws, the exception
// leaves the writer before the text is written. With no hook set nothing happens.
void BeforeWrite(const std::filesystem::path& file) {
    if (const auto hook = gArtifactWriteHook.Get()) {
        (*hook)(file);
    }
}

bool IsTrimmedEdge(char32_t c) { return c == U'-' || c == U'_' || c == U'.'; }

// UTF-8 to code points and back, for the path token.
std::u32string Decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte alone decides the length. A stray continuation byte, 0x80 to 0xBF, counts
        // as a sequence of one.
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text is taken byte by byte, which keeps the read of
        // s[i + k] inside the string.
        if (i + n > s.size()) n = 1;
        // The mask keeps the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F,
        // so 0x03 shifted by six and joined with 0x29 gives U+00E9.
        char32_t cp = n == 1 ? c : (c & (0xFF >> (n + 1)));
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        // A lone byte from 0x80 up becomes U+FFFD, which is neither letter nor number and so ends
        // as a hyphen in the path token.
        out.push_back(n == 1 && c >= 0x80 ? U'\uFFFD' : cp);
        i += n;
    }
    return out;
}

std::string Encode(const std::u32string& s) {
    std::string out;
    for (const char32_t cp : s) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

void TrimEdges(std::u32string& s) {
    size_t b = 0;
    while (b < s.size() && IsTrimmedEdge(s[b])) ++b;
    size_t e = s.size();
    while (e > b && IsTrimmedEdge(s[e - 1])) --e;
    s = s.substr(b, e - b);
}

} // namespace

void ConnectionDashboardService::SetArtifactWriteHookForTests(std::shared_ptr<ArtifactWriteHook> hook) {
    gArtifactWriteHook.Set(std::move(hook));
}

// Turns a free text into one folder name part: letters and numbers in lower case, hyphen,
// underscore and dot kept, the rest made hyphens. "HFA3 / Room 2" first gives "hfa3---room-2" and
// then "hfa3-room-2". Letters outside ASCII stay, so the result is not limited to ASCII.
std::string ConnectionDashboardService::BuildArtifactPathToken(const std::optional<std::string>& text) {
    const std::string value = Normalize(text).value_or("hfa3");
    std::u32string token;
    for (const char32_t c : Decode(value)) {
        if (QChar::isLetterOrNumber(c)) {
            token.push_back(QChar::toLower(c));
        } else if (c == U'-' || c == U'_' || c == U'.') {
            token.push_back(c);
        } else {
            token.push_back(U'-');
        }
    }
    TrimEdges(token);
    // Each pass drops one hyphen of a pair and searches again, so a run of three needs two passes.
    // Runs of dots or underscores are left as they are.
    for (size_t i; (i = token.find(U"--")) != std::u32string::npos;) {
        token.erase(i, 1);
    }
    // A text made only of separators, such as "///", has nothing left after trimming and gets the
    // same token as a missing one.
    if (token.empty()) {
        return "hfa3";
    }
    if (token.size() > kPathTokenMaxLength) {
        token.resize(kPathTokenMaxLength);
        // The cut can fall just behind a separator, so the end is trimmed again. The token cannot
        // become empty here, because its first character already survived the first trim.
        TrimEdges(token);
    }
    return Encode(token);
}

std::filesystem::path ConnectionDashboardService::EnsureDiagnosticsFolderAsync() {
    // A path already held is returned as it is, and no folder is created on that way. Only the
    // first call that finds the slot empty creates both levels and fills it.
    if (const auto held = App::aDiagnosticsFolder.Get()) {
        return *held;
    }
    const auto root = StorageFolder(Platform::Storage::ApplicationData::LocalFolderPath())
                          .CreateFolderAsync(App::aAppDataRootPath, CreationCollisionOption::OpenIfExists);
    const auto diagnostics = root.CreateFolderAsync(App::aDiagnosticsPath, CreationCollisionOption::OpenIfExists).Path();
    App::aDiagnosticsFolder = diagnostics;
    return diagnostics;
}

std::filesystem::path ConnectionDashboardService::CreateHfa3MigrationRunSummaryFolderAsync(const ConnectionDashboardRow* row,
                                                                                         const DateTimeOffset& collectedAt) {
    const auto runs = StorageFolder(EnsureDiagnosticsFolderAsync()).CreateFolderAsync(kRunsFolderName, CreationCollisionOption::OpenIfExists);
    // An empty AE title is used as it is (and becomes the fallback token); only a missing
    // one gives way to the name.
    std::optional<std::string> source;
    if (row) {
        source = row->SourceAETitle ? row->SourceAETitle : row->Name;
    }
    // The stamp has a resolution of one second, so two runs for one sender within a second ask for
    // the same name. That is why the folder is created with GenerateUniqueName and not opened if
    // it exists, as its parents are.
    const std::string name =
        "hfa3-inbound-proof-" + Formats::Format(collectedAt, "yyyyMMdd-HHmmss") + "-" + BuildArtifactPathToken(source);
    return runs.CreateFolderAsync(name, CreationCollisionOption::GenerateUniqueName).Path();
}

std::filesystem::path ConnectionDashboardService::WriteArtifactTextFileAsync(const std::filesystem::path& folder,
                                                                            const std::string& fileName,
                                                                            const std::string& text) {
    const auto file = StorageFolder(folder).CreateFileAsync(fileName, CreationCollisionOption::ReplaceExisting);
    BeforeWrite(file.Path());
    Platform::Storage::FileIO::WriteTextAsync(file, text);
    return file.Path();
}

std::filesystem::path ConnectionDashboardService::WriteArtifactJsonFileAsync(const std::filesystem::path& folder,
                                                                            const std::string& fileName,
                                                                            const nlohmann::ordered_json& value) {
    // Two blanks per level, CR LF between lines, nothing after the closing brace; texts
    // from peers that are not UTF-8 are written with U+FFFD.
    const std::string lf = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string text;
    text.reserve(lf.size() + lf.size() / 16);
    for (const char c : lf) {
        // Line breaks inside JSON strings are escaped by dump, so the raw LF found here are only
        // those between lines and no value is altered.
        if (c == '\n') text += '\r';
        text += c;
    }
    return WriteArtifactTextFileAsync(folder, fileName, text);
}

// Works on a copy, so the panel held by the row keeps its counters and readiness. Without a panel
// it starts from an empty surface.
ConnectionDashboardHfa3HistoricalExportRunSurface ConnectionDashboardService::BuildHfa3SummarySurface(
    const ConnectionDashboardHfa3HistoricalExportRunSurface* panel, const Hfa3HistoricalExportEvidence* evidence,
    const std::optional<std::string>& durabilityPolicy, const ListenerStatus* status) {
    ConnectionDashboardHfa3HistoricalExportRunSurface copy;
    if (panel) {
        copy = *panel;
    }
    copy.Counters = BuildHfa3HistoricalExportCounters(evidence, durabilityPolicy);
    // The counters are read again now: so is the readiness, which must not claim evidence
    // that the counters beside it no longer show.
    const Hfa3HistoricalExportEvidence none;
    EvaluateHfa3Readiness(copy, status, evidence ? *evidence : none);
    return copy;
}

ConnectionDashboardHfa3MigrationRunSummaryResult ConnectionDashboardService::WriteHfa3MigrationRunSummaryAsync(
    const ConnectionDashboardRow* row) {
    ConnectionDashboardHfa3MigrationRunSummaryResult result;
    // The row has to carry both the flag and the panel, since the panel is dereferenced below.
    // This refusal comes before anything is read or created.
    if (!row || !row->HasHfa3HistoricalExportSurface || !row->Hfa3HistoricalExport) {
        result.Detail = "Select an HFA3 sender before writing an inbound proof summary.";
        return result;
    }
    // Taken once, so the folder name and both files carry the same time.
    const DateTimeOffset collectedAt = LocalNow();
    const auto settings = DicomConfigService::LoadDicomSettings();
    const auto status = DicomReceiver::LastStatus();
    // Every traffic line of the tail counts, not only the feed's newest events.
    const auto traffic = TryGetDicomTrafficTailAsync();
    const auto evidence = TryBuildHfa3HistoricalExportEvidenceAsync(traffic, row->SourceAETitle);
    const auto surface =
        BuildHfa3SummarySurface(&*row->Hfa3HistoricalExport, &evidence, row->StorageCommitmentDurabilityPolicy, status.get());
    const auto folder = CreateHfa3MigrationRunSummaryFolderAsync(row, collectedAt);
    const auto json = WriteArtifactJsonFileAsync(
        folder, kJsonFileName,
        BuildHfa3MigrationRunSummaryArtifact(row, &surface, &evidence, settings.get(), status.get(), collectedAt));
    const auto markdown = WriteArtifactTextFileAsync(
        folder, kMarkdownFileName,
        BuildHfa3MigrationRunSummaryMarkdown(row, &surface, &evidence, settings.get(), status.get(), collectedAt));
    // Set only after both files are written. An exception from either write passes to the caller,
    // and a JSON file written before it stays in the folder.
    result.Succeeded = true;
    result.Detail = "HFA3 inbound proof summary written to " + folder.string() + ".";
    result.ArtifactFolderPath = folder.string();
    result.JsonArtifactPath = json.string();
    result.MarkdownArtifactPath = markdown.string();
    return result;
}

} // namespace TalWinRT
