#include "capture/CaptureMgr.h"

#include "extraction/DataExtraction.h"

namespace TalWinRT {

using Platform::Storage::StorageDeleteOption;

namespace {

// An XML sidecar that gave nothing goes to the trash, where a wrong export can still be
// found; one that gave its record has done its work.
CaptureMgr::Metadata ReadXmlSidecar(const CaptureMgr::StorageFile& newXmlFile,
                                    CaptureMgr::Metadata (*parse)(const std::filesystem::path&)) {
    CaptureMgr::Metadata record = parse(newXmlFile.Path());
    CaptureMgr::StorageFile(newXmlFile)
        .DeleteAsync(record ? StorageDeleteOption::PermanentDelete : StorageDeleteOption::Default);
    return record;
}

} // namespace

CaptureMgr::Metadata CaptureMgr::ProcessNewXmlAsync(const StorageFile& newXmlFile) {
    return ReadXmlSidecar(newXmlFile, &DataExtraction::ParseXml);
}

CaptureMgr::Metadata CaptureMgr::ProcessNewOptopolXmlAsync(const StorageFile& newXmlFile) {
    return ReadXmlSidecar(newXmlFile, &DataExtraction::ParseOptopolXml);
}

CaptureMgr::Metadata CaptureMgr::ProcessNewImageInfoAsync(const StorageFile& newImageInfoFile) {
    const auto services = Services();
    services.UpdateLiveTower(true, "Processing Canon Images", false);
    Metadata record = DataExtraction::ParseImageInfo(newImageInfoFile.Path());
    services.UpdateLiveTower(false, std::string(), false);
    return record;
}

void CaptureMgr::RegisterPrintAndSidecarProcessors() {
    ProcessorRoutes routes = CurrentProcessors();
    routes.Prn = [](const StorageFile& file) { ProcessNewPrnAsync(file); };
    routes.Xml = [](const StorageFile& file) { return ProcessNewXmlAsync(file); };
    routes.OptopolXml = [](const StorageFile& file) { return ProcessNewOptopolXmlAsync(file); };
    routes.ImageInfo = [](const StorageFile& file) { return ProcessNewImageInfoAsync(file); };
    SetProcessorRoutes(std::move(routes));

    ImportRoutes imports = CurrentImportRoutes();
    imports.PrintFile = [](const std::filesystem::path& file) { ProcessNewPrnAsync(StorageFile(file)); };
    SetImportRoutes(std::move(imports));
}

} // namespace TalWinRT
