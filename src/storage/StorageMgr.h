#pragma once

#include "model/DataStoreMethodArgs.h"
#include "platform/runtime/Clock.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"
#include "platform/xaml/ObservableCollection.h"
#include "storage/DataStoreCallResult.h"
#include "storage/DataStoreMethod.h"
#include "platform/storage/StorageFile.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

namespace Platform::Transfer {
class UploadOperation;
}

namespace TalWinRT {

class Device;
class Img;
class Location;
class Modality;
class ModalityType;
class Patient;
class StorageMgrTestAccess;

// The one process-wide data store: the lists the pages bind to, the open patient, the local
// folders of the image store, and the guarded way of running cloud operations on them.
//
// Threads: the lists are changed on the UI thread only (loads that run on the pool move
// their changes there with RunOnUiThreadAsync); they may be read from any thread. The
// operations ending in "Async" block on the network, the user or the UI thread, so a page
// runs them through Background().
class StorageMgr {
public:
    using DataStoreMethod = TalWinRT::DataStoreMethod;

    template <class T>
    using Collection = Platform::Xaml::ObservableCollection<T>;
    using PatientCollection = Collection<std::shared_ptr<Patient>>;
    using ImgCollection = Collection<std::shared_ptr<Img>>;
    using DeviceCollection = Collection<std::shared_ptr<Device>>;
    using LocationCollection = Collection<std::shared_ptr<Location>>;
    using ModalityCollection = Collection<std::shared_ptr<Modality>>;
    using TextCollection = Collection<std::string>;
    // Replaced whole, never changed in place, so it needs no notifications.
    using ModalityTypeList = std::vector<std::shared_ptr<ModalityType>>;

    // One data-store operation as the dispatcher runs it; a failure is raised.
    using DataStoreOperation = std::function<void(StorageMgr& store, const DataStoreMethodArgs& args)>;

    // ---- The instance

    // Made on first use (once, also when several threads ask at the same moment); never
    // replaced in the running application.
    static std::shared_ptr<StorageMgr> Instance();
    // For tests: a new instance from the application's current folders, and the session
    // guard back at its start (no handling running, none handled yet, no repeat running).
    static std::shared_ptr<StorageMgr> InstallFreshInstance();

    // Makes this store the error log of Utils::WriteErrorLogAsync and the session time-out
    // handling of the cloud client. Start-up calls it once; both follow Instance().
    static void RegisterWithLowerLayers();
    // Makes this store's devices and modalities those that the settings (ConfigService's
    // device store), the file-name extraction, the records' device look-up and the cloud
    // client's reference data see. RegisterWithLowerLayers includes it.
    static void RegisterReferenceDataWithLowerLayers();

    StorageMgr(const StorageMgr&) = delete;
    StorageMgr& operator=(const StorageMgr&) = delete;

    // ---- The bound lists. Each gives the list object itself (callers change it in place on
    // the UI thread), or null while it has not been loaded yet. A load may put a new object
    // in place of the old one, so take the list again after a load.

    std::shared_ptr<PatientCollection> Patients() const { return Get(mPatients); }
    std::shared_ptr<PatientCollection> PatientSearchResults() const { return Get(mPatientSearchResults); }
    std::shared_ptr<ImgCollection> Imgs() const { return Get(mImgs); }
    std::shared_ptr<DeviceCollection> Devices() const { return Get(mDevices); }
    std::shared_ptr<LocationCollection> Locations() const { return Get(mLocations); }
    std::shared_ptr<ModalityCollection> Modalities() const { return Get(mModalities); }
    std::shared_ptr<const ModalityTypeList> ModalityTypes() const { return Get(mModalityTypes); }
    std::shared_ptr<PatientCollection> ActivityFeed() const { return Get(mActivityFeed); }
    // The fundus photographs among Imgs, as a new list on every read (stored as the
    // current FundusImgs); the stored list, or none, while Imgs is absent.
    std::shared_ptr<ImgCollection> FundusImgs();
    // Present from construction on.
    std::shared_ptr<ImgCollection> SelectedImgs() const { return Get(mSelectedImgs); }
    std::shared_ptr<ImgCollection> TransferImgs() const { return Get(mTransferImgs); }
    std::shared_ptr<ImgCollection> FilthyImgs() const { return Get(mFilthyImgs); }
    std::shared_ptr<ImgCollection> UnsavedImgs() const { return Get(mUnsavedImgs); }
    std::shared_ptr<ImgCollection> DirtyImgs() const { return Get(mDirtyImgs); }
    std::shared_ptr<ImgCollection> PrintImgs() const { return Get(mPrintImgs); }
    std::shared_ptr<TextCollection> ImgTypes() const { return Get(mImgTypes); }

    // ---- The open patient

    std::shared_ptr<Patient> CurrentPatient() const;
    // UI thread. Empties SelectedImgs, Imgs, FundusImgs, TransferImgs and ImgTypes (those
    // that exist, in that order), then stores the patient (or none). The old and new
    // patient are not compared: opening the same patient again starts with empty lists too.
    void CurrentPatient(std::shared_ptr<Patient> patient);

    // UI thread; the data store's part of a logout. Clears the open patient (emptying its
    // lists), then empties Patients, Imgs, ImgTypes, ActivityFeed, Locations, Devices and
    // Modalities where they exist. They stay present for the next sign-in's loads; the
    // other lists, the folders and the modality types are left alone.
    void ClearCollectionsForLogout();

    // ---- Work on the UI thread

    // Runs action on the UI thread and returns when it has finished: inline when called on
    // the UI thread or when there is no UI dispatcher, else queued and waited for. The
    // action's failure reaches the caller. Never call it from the pool while the UI thread
    // is blocked waiting for that pool work.
    static void RunOnUiThreadAsync(const std::function<void()>& action);

    // Has the patient selection page reload its activity feed when it is the page on
    // screen; nothing while the cache switch (App::aCacheEnabled) is off. Returns once the
    // UI thread has looked; the reload itself is not waited for.
    void RefreshDisplayedActivity();

    // ---- Guarded dispatch of the cloud operations

    // Runs one operation with its arguments, unless the machine is offline (the user is
    // told, once per call) or the session has expired and cannot be renewed. A failure of
    // the operation is contained: it goes to telemetry; after a silent session renewal
    // ("Session refreshed") the operation runs once more; an expired session is handed to
    // HandleSessionTimeoutAsync. The result says which of these happened. What does raise:
    // a failure of the offline dialog, of the session check itself (a token that cannot be
    // read) or of the time-out handling.
    DataStoreCallResult CallDataStoreAsync(DataStoreMethod method, const DataStoreMethodArgs& args);

    // The one place a timed-out session ends: a silent renewal, else (one handling at a
    // time in the process, none within SessionTimeoutSuppressionWindow of the last
    // completed one) the "Session timed out" dialog when showDialog is set, and the logout.
    // source names the caller in the auth-session log. A failure of the dialog or logout is
    // logged and raised.
    enum class SessionTimeoutHandling {
        // The silent renewal succeeded: the session goes on.
        Renewed,
        // The dialog (when asked for) and the logout ran.
        Handled,
        // Another handling was running or one had just completed: nothing was shown here.
        Skipped,
    };
    static SessionTimeoutHandling HandleSessionTimeoutAsync(const std::string& source, const std::string& detail,
                                                            bool showDialog);

    enum class SessionCheck {
        // The session is valid, or was renewed silently: the work may start.
        Valid,
        // The session had expired and could not be renewed; the user was told and logged out.
        TimedOut,
        // The session had expired and could not be renewed, but the time-out handling was
        // skipped (another was running or one had just completed): nothing was shown here.
        Expired,
    };
    // Checks the session before work that needs it; anything but Valid means the caller does
    // not start its work, and only TimedOut means the user was told why.
    static SessionCheck LogoutIfUnauthenticated();
    static bool CheckIfAuthenticated() { return !HasAuthenticationExpired(); }
    // True when the API token, the legacy data-service user's token or the identity token
    // is missing, blank or expired (tested in that order).
    static bool HasAuthenticationExpired();
    static bool HasExpiredToken(const std::optional<std::string>& token);
    // How the cloud client's two failures after a 401 are told apart.
    static bool IsSessionRefreshedRetryException(const std::exception* ex);
    static bool IsExpiredSessionException(const std::exception* ex);
    // True when a remembered user name ("lastusername") lets the login page restore the
    // session silently.
    static bool CanAttemptSessionRecoveryLogin();

    static constexpr std::chrono::seconds SessionTimeoutSuppressionWindow{10};

    // ---- Cloud error log

    // Keeps a copy of the report in the support log, then sends it to the cloud error log
    // when the machine is online and a user is signed in. Never raises: what goes wrong with
    // the cloud ends as one more support-log line.
    void WriteToErrorLogAsync(const std::string& category, const std::string& exception, const std::string& desc);

    // ---- Patients (each load empties the list it finds first, then stores the cloud's list)

    // Never raises: a failure is written to the error log and leaves Patients empty.
    void LoadAllPatientsAsync(const std::optional<std::string>& locationId);
    void LoadPatientsFromQueryAsync(const std::optional<std::string>& lastName,
                                    const std::optional<std::string>& firstName,
                                    const std::optional<std::string>& emrId,
                                    const std::optional<std::string>& locationId);
    // The cloud's records for that id (one or none) become Patients.
    void LoadPatientFromQueryAsync(const Platform::Runtime::Guid& patientId);
    // Empties PatientSearchResults and Patients, then fills PatientSearchResults from the
    // free-text search scoped by the signed-in user's own location ("locationid" of the
    // profile); raises when the profile has none.
    void SuperSearchPatientsAsync(const std::optional<std::string>& input);
    // The first of the cloud's records for that id; changes no list.
    std::shared_ptr<Patient> LoadPatientById(const Platform::Runtime::Guid& patientid);
    // The loaded patient with that id, else (with searchCloud) the cloud's. Raises while
    // Patients has not been loaded and when two loaded patients carry the id.
    std::shared_ptr<Patient> GetPatient(const Platform::Runtime::Guid& iD, bool searchCloud);

    // Creates the patient of the patient form and opens it; the patient opened (the one
    // created, appended to Patients when a list is loaded). When the cloud already has the
    // patient, the user chooses whether to open that one instead (null when not).
    std::shared_ptr<Patient> InsertPatientAsync(const std::shared_ptr<Patient>& patient);
    // Creates an auto-saved image's patient: none when it was created, else the id (text)
    // of the patient the cloud already has.
    std::optional<std::string> InsertPatientAutoAsync(const std::shared_ptr<Patient>& patient);
    void UpsertPatientAsync(const std::shared_ptr<Patient>& patient);
    // Only the id is sent; no list changes.
    void DeletePatientAsync(const std::shared_ptr<Patient>& patient);

    // The patient an incoming image belongs to: a loaded one when the names and an EMR id
    // or birth day settle it, else the cloud's match. Changes nothing.
    std::shared_ptr<Patient> MatchExistingPatient(const std::string& lastname, const std::string& firstname,
                                                  const std::optional<std::string>& emrid, int64_t dob);
    // The cloud's match; none for any failure (after the time-out handling for an expired
    // session, whose own failure is the only one raised).
    std::shared_ptr<Patient> MatchExistingDbPatient(const std::string& lastName, const std::string& firstName,
                                                    const std::optional<std::string>& emrid, int64_t dob);

    // ---- Activity and today's patients

    void LoadRecentActivityAsync();
    void LoadTodaysPatientsAsync();

    // ---- Images: unsaved-image files, image records, the image lists, local files

    // An image not yet recorded in the cloud survives restarts as "<id>.SER" in the unsaved
    // folder (in "uploading" while its upload runs).
    static std::string UnsavedImgFileName(const Img& img);
    // Writes img's record file. The earlier file is replaced only by a complete new one.
    // Never raises: false when nothing was written (the earlier file is then kept), the
    // failure going to the error log.
    bool SerializeUnsavedImgAsync(const Img& img);
    // The image recorded in imgFile; none for no file. Raises for a missing or unreadable
    // file, a wrong root element and a value that does not parse.
    std::shared_ptr<Img> DeserializeImgAsync(const Platform::Storage::StorageFile* imgFile);
    // The unsaved images of the three below are those with a record in "unsaved" and those
    // whose record a failed or cut-off upload left in "uploading" (not being uploaded by
    // this process, and without a record of the same name in "unsaved").
    // For the gallery: drops the dirty images from SelectedImgs, then appends every unsaved
    // image not marked ignored to Imgs (made when absent) and its modality to ImgTypes. An
    // entry that cannot be read is skipped and left in place; one error-log entry names
    // the skipped entries. A folder that cannot be listed raises.
    void HydrateUnsavedImgsAsync();
    // Refills UnsavedImgs with the first 30 readable unsaved images (angiography markers
    // count but are not listed), loading each listed image's bitmap: "Refresh" as its
    // status when that fails. Unreadable entries as for HydrateUnsavedImgsAsync.
    void Load30UnsavedImgsAsync();
    static constexpr size_t kUnsavedImgsListed = 30;
    // The entries of the unsaved images, files and folders alike. Raises when the unsaved
    // folder cannot be listed.
    int32_t CountUnsavedFiles();
    // Never raise; a failure (a missing file included) goes to the error log.
    void DeleteSerializedImgFileAsync(const Img& img);
    // For a deleted image: its record files in "unsaved" and in "uploading", so that no
    // later load shows it and no sync uploads it again. Never raises; a failure other than
    // a missing file goes to the error log.
    void DeleteEveryRecordFileOf(const Img& img);
    // After a completed save: deletes serFile (in "unsaved" or "uploading") and marks img
    // clean, also when the delete failed.
    void ClearSerializedImage(Img& img, const Platform::Storage::StorageFile& serFile);
    // Deletes the file for good; every failure is ignored.
    static void TryDeleteFileAsync(const Platform::Storage::StorageFile& file);

    // The cloud's images of the patient become Imgs (a new list; the old one is left as it
    // is) and their modality names are appended to ImgTypes, when that patient is still the
    // open one once they arrive; else they are dropped. A failure is written to the error
    // log and raised, and leaves Imgs as it was.
    void LoadImgsAsync(const Platform::Runtime::Guid& patientId);
    // Saves img: a new image (its record file in "unsaved", or left in "uploading" by a
    // failed upload that is not running now) is uploaded and inserted, any other is updated.
    // A failure is raised and leaves img in progress and saving.
    void UpsertImgAsync(const std::shared_ptr<Img>& img);
    // Sends img's record as an update; the status line keeps "Updating image...".
    void UpdateImgAsync(const Img& img);
    // Deletes img's cloud record, then strips the listed image of its patient, device,
    // modality, location, names and files. A refused delete is raised and leaves img whole.
    void DeleteImgAsync(Img& img);
    static void ReduceImgProperties(Img& img);
    // How the save of one dirty image ended. A save that ran may still leave the image
    // dirty (its background transfer failed): only a clean image reached the cloud.
    struct DirtyImgSave {
        std::shared_ptr<Img> Image;
        DataStoreCallResult Result;
    };
    // Exports the dirty images (a failed export is ignored), then saves them all at once
    // through the guarded dispatch and gives each image's outcome, in the order of
    // DirtyImgs, once all have ended. Offline, the user is told once and nothing runs. The
    // images stay in DirtyImgs; a failed one keeps the in-progress and saving marks the
    // save gave it, for the caller to clear.
    std::vector<DirtyImgSave> SaveDirtyImgsAsync();

    // UI thread. Adds img unless an image with its id is listed already.
    void AddDirtyImg(const std::shared_ptr<Img>& img);
    void AddPrintImg(const std::shared_ptr<Img>& img);
    void ClearDirtyImgs();
    void ClearPrintImgs();
    void ClearSelectedImgs();
    // UI thread. Adds name unless a non-blank entry equal to it is there (so a blank or
    // absent name is added every time; an absent one as the empty text).
    void AddImgType(const std::optional<std::string>& name);

    // The full path of the image's file in the local image cache (its PNG rendition for a
    // PDF or DICOM image when usePng), or "" when it is not cached. Never downloads,
    // never raises.
    std::string GetLocalHDImgPathAsync(const Img& img, bool usePng) const;
    // Loads the thumbnail of every image of Imgs, one after another, showing "Loading...",
    // then "" or "Refresh" as each image's status.
    void GetThumbnailBitmapsAsync();

    // ---- Devices

    // Replaces Devices with the location's devices, names each device's modality from
    // Modalities (when loaded) and, with resolveDeviceFolders, binds them to their folders.
    void LoadDevicesAsync(const std::optional<std::string>& locationId, bool resolveDeviceFolders);
    // Binds every device to its import and export folders, all at once. Every binding ends
    // before the failures of those that failed are raised together.
    static void ResolveDeviceFoldersAsync(const std::vector<std::shared_ptr<Device>>& devices);
    std::shared_ptr<Device> MatchDeviceByName(const std::string& incomingDeviceName) const;
    // Files img under the device of that name, creating the device in the cloud when the
    // tenant has none, with the modality of modalityTypeName when one has that name.
    void MatchToExistingDevice(Img& img, const std::optional<std::string>& deviceName,
                               const std::optional<std::string>& modalityTypeName);
    // Files img under the device bound to that import folder, when there is one.
    void MatchImgToDeviceImportFolder(Img& img, const std::string& importFolderPath) const;

    // ---- Modalities and locations

    void LoadModalitiesAsync(const std::optional<std::string>& locationId);
    // The full modality-type name of a DICOM modality code; none when unknown.
    std::optional<std::string> GetFullDicomModalityName(const std::optional<std::string>& dicomModalityAbbreviation) const;
    // Loaded once per sign-in: nothing happens while Locations holds entries.
    void LoadLocationsAsync();
    // The location switch: modalities, then devices bound to their folders, each through
    // the guarded dispatch.
    static void LoadLocationInfoAsync();

    // ---- Device export: copies of images and their XML sidecars in export folders that
    // other systems of the practice pick up. Every file appears whole under its final
    // name (written under a temporary name first). Each blocks on storage or the user.

    // The name of an exported image file or sidecar: "corlaneimaging.<ext>" while
    // App::aStaticExport is on, else the patient's names, EMR id and date of birth (the
    // given patient, else the open one), the eye, the UTC capture stamp and the image's
    // name. No extension means the image's file type. The result is always a single base
    // name: a "/" or "\" from a name becomes "_". Without a patient the name has no
    // patient part and an error-log entry says so (not waited for).
    static std::string BuildExportFileName(const Img& img, const std::shared_ptr<Patient>& patient,
                                           const std::optional<std::string>& extension);
    // The export folder of the device with that id, else the export root folder, else none.
    std::optional<Platform::Storage::StorageFolder> GetDeviceExportFolder(const Platform::Runtime::Guid& deviceId) const;
    // Copies the image's cached HD file into its device's export folder under a unique
    // name; nothing without a folder. A failed copy is shown as "Export Error"; a failure
    // to find the folder or the image's file is raised.
    void AutoExportImg(const Img& img, const std::shared_ptr<Patient>& patient);
    // While App::aAutoExport is on: every image of DirtyImgs, in order, into the export
    // root folder (nothing without one), with its sidecar when App::aExportXML is on. A
    // failed copy is shown and the next image follows; any other failure ends the loop and
    // is raised.
    void ExportDirtyImgsAsync();
    // Copies an incoming inbox file unchanged into the export folder bound to its inbox
    // sub-folder, else the export root folder; raises "No Export Root Folder set" without
    // either.
    void ExportPassThrough(const Platform::Storage::StorageFolder& importFolder,
                           const Platform::Storage::StorageFile& incomingFile);
    // Puts the packaged angiography marker into the inbox, replacing an earlier one. Never
    // raises; a failure goes to the error log.
    void DropFAMarkerAsync();

    // The sidecar of an exported image, in the image's device export folder (nothing
    // without one), replacing an earlier file of that name.
    void ExportImgXML(const Img& img, const std::shared_ptr<Patient>& patient);
    // Writes the sidecar for img into destination under the export name with the
    // extension "xml".
    void WriteXMLFile(const Platform::Storage::StorageFolder& destination, const Img& img,
                      const std::shared_ptr<Patient>& patient);
    // Appends the RTHFA element for img to writer (a document or element); nothing when
    // either is missing.
    static void WriteImgXml(pugi::xml_node* writer, const Img* img, const std::shared_ptr<Patient>& patient);
    // The whole sidecar as written: UTF-8 with a byte-order mark, CR LF line ends.
    static std::string ImgXmlText(const Img& img, const std::shared_ptr<Patient>& patient);

    // ---- Upload of new images, background transfers and their sync, auto-save and the
    // unassigned save. An image's upload state is the folder of its record file: "unsaved"
    // before the upload, "uploading" from its start until its cloud record exists.

    // The files of an image that are uploaded: the HD file, the thumbnail, the PNG rendition.
    enum class ImgFileVersion { HD = 0, Thumbnail = 1, Converted = 2 };

    // Fetches the upload URLs, rewrites serFile with img (an assigned image's) and moves it
    // into "uploading", uploads the image's files as background transfers and, once all
    // completed, records the image (for its patient, or unassigned) and removes serFile. A
    // failure of the URL request or of rewriting the record file raises; every later
    // failure ends in the error log, the status text, img->IsDirty and the folder serFile
    // is left in; a failed thumbnails request after the record is only logged. isRetrying:
    // serFile is in "uploading" from an earlier attempt. When that attempt may have made the
    // cloud record (a retry, a record left in "uploading", completed transfers of the image)
    // the cloud is asked first, and a recorded image is updated and its files cleared.
    void UploadThenInsertNewImgAsync(const std::shared_ptr<Img>& img, bool isRetrying,
                                     const Platform::Storage::StorageFile& serFile);
    // The created, not yet started transfer of one file. A missing local file raises with
    // its URL as the message (a missing PNG rendition is first made again from the HD file
    // while App::aCreateLocalThumbnails is on).
    std::shared_ptr<Platform::Transfer::UploadOperation> PrepareImgUpload(Img& img, ImgFileVersion type);
    // Progress of the HD transfer (the percentage in the status text) and of the others.
    static void hdProgressChanged(const Platform::Transfer::UploadOperation& upload);
    static void progressChanged(const Platform::Transfer::UploadOperation& upload);
    // Alerts (and for data limits shows a dialog) about a constrained or costly connection;
    // never raises.
    static void CheckNetworkConnectionStatus();
    // The images this process is uploading right now: UploadThenInsertNewImgAsync holds the
    // id from its start to its end. The sync and the image save leave such an image alone.
    static bool IsUploadingNow(const Platform::Runtime::Guid& imgId);
    // True (once) when the last upload on this thread was turned away by another's claim.
    static bool TakeUploadTurnedAway();
    // Writes img over the record files it has, in "unsaved" and in "uploading": a save that
    // failed puts back what the record held before it (the patient of a failed transfer), so
    // that no later upload stores the image where the user was told it was not saved. Left
    // alone while an upload of the image runs; false when a record could not be written.
    bool RestoreUnsavedRecords(const Img& img);
    // Writes img over the record file record, atomically; false (logged) when it could not.
    static bool RewriteRecordFile(const Img& img, const Platform::Storage::StorageFile& record);
    // The claim of one image's upload or record: the test and the taking are one step, so
    // that of two callers (the pipeline's upload, the user's save, the sync's record) only
    // one goes on; IsUploadingNow is true while it is held.
    class UploadClaim {
    public:
        explicit UploadClaim(const Platform::Runtime::Guid& id);
        ~UploadClaim();
        UploadClaim(const UploadClaim&) = delete;
        UploadClaim& operator=(const UploadClaim&) = delete;
        bool Held() const { return mHeld; }

    private:
        Platform::Runtime::Guid mId;
        bool mHeld = false;
    };
    // Held while a record file moves between "unsaved" and "uploading", and by whoever
    // must see every record at once (the cache prune), so that a move cannot hide one.
    static std::mutex& RecordFolderMoveMutex();
    static std::vector<Platform::Runtime::Guid> UploadingNowIds();
    // Makes this upload and the set above the ones the image save (UpsertImgAsync) uses.
    // RegisterWithLowerLayers includes it.
    static void RegisterUploadWithImgPipeline();
    // True when the cloud lists the image by its id: among the images of its patient or of
    // the patient its record files in "unsaved" and "uploading" name (a patient changed
    // since its upload), or among the unassigned images. Raises when the cloud cannot be asked.
    static bool HasCloudRecord(const Img& img);

    // The sync of the "uploading" folder: runs RetryUploadingImgsAsync, one at a time in the
    // process (a call while one runs returns at once: the running one does the work).
    void SyncImgUploads();
    // The start-up pass over "uploading" with "retry uploads" off: what the sync records and
    // clears it records and clears (and a transfer still running is recorded once it ends),
    // but nothing is sent again; such an image waits among the unsaved images for a save.
    void SettleImgUploads();
    // For every record file in "uploading": an upload running, or an image this process is
    // uploading, is left alone; an image whose transfers all completed, or whose record
    // the cloud already has, is recorded (when needed) and its file cleared, with the newer
    // record of "unsaved" when the user saved it meanwhile; any other is uploaded again
    // (with resend).
    void RetryUploadingImgsAsync(bool resend = true);
    // The passes of SyncImgUploads and SettleImgUploads, one at a time in the process; a
    // followed transfer that ends while one runs makes it go once more.
    void RunSyncPasses(bool resend);
    // Follows the transfers that have not ended, and records their image once they have.
    static void FollowResumedUploads(const std::vector<std::shared_ptr<Platform::Transfer::UploadOperation>>& uploads);
    // True while no pass runs and no followed transfer is still to be recorded.
    static bool SyncIdle();
    // The uploads whose source file names img (an upload whose name names no image belongs
    // to none), in list order.
    static std::vector<std::shared_ptr<Platform::Transfer::UploadOperation>> GetImgUploadOperations(
        const std::vector<std::shared_ptr<Platform::Transfer::UploadOperation>>& uploads, const Img& img);
    std::vector<std::shared_ptr<Platform::Transfer::UploadOperation>> GetBackgroundUploads();
    // True when an upload is running and has not yet sent all its bytes.
    static bool IsBackgroundTransferUploading();
    // How many images this process has stored in the cloud: a count kept of what the cloud
    // had before (the images per device) is stale once this moved on.
    static uint64_t OwnSavesCount();
    // Cancels every background upload; the record files in "uploading" stay for the sync.
    void ClearBackgroundUploads();
    // "backgroundUploadCount=..." and the first five uploads; never raises.
    std::string GetBackgroundUploadDiagnosticSummaryAsync();
    static std::string BuildBackgroundUploadDiagnostic(const Platform::Transfer::UploadOperation* upload, int index);

    // The outcome of an automatic save: the user's text and a stage-tagged detail for the
    // support log when it failed.
    class AutoSaveAttemptResult {
    public:
        static AutoSaveAttemptResult Success() { return AutoSaveAttemptResult(true, std::nullopt, std::nullopt); }
        static AutoSaveAttemptResult Failure(std::string statusMessage, std::string diagnosticDetail) {
            return AutoSaveAttemptResult(false, std::move(statusMessage), std::move(diagnosticDetail));
        }
        bool Succeeded() const { return mSucceeded; }
        const std::optional<std::string>& StatusMessage() const { return mStatusMessage; }
        const std::optional<std::string>& DiagnosticDetail() const { return mDiagnosticDetail; }

    private:
        AutoSaveAttemptResult(bool succeeded, std::optional<std::string> statusMessage,
                              std::optional<std::string> diagnosticDetail)
            : mSucceeded(succeeded), mStatusMessage(std::move(statusMessage)),
              mDiagnosticDetail(std::move(diagnosticDetail)) {}
        bool mSucceeded;
        std::optional<std::string> mStatusMessage;
        std::optional<std::string> mDiagnosticDetail;
    };
    // Files a new image under its patient (found or created), exports it when automatic
    // export is on, and saves it. Refusals are results; other failures raise.
    AutoSaveAttemptResult AutoSave(const std::shared_ptr<Img>& img, const std::string& originalFileName);
    // None when the patient was created, else the cloud's answer for a duplicate.
    std::optional<std::string> AutoSavePatient(const std::shared_ptr<Patient>& createdPatient);
    // True only when the guarded save succeeded and left the image clean (stored).
    bool AutoSaveReadyImg(const std::shared_ptr<Img>& img);
    void HandleAutoSaveSuccess(const Img& img);
    void HandleAutoSaveFail(const std::string& exceptionMessage);
    // Lists img in Imgs (once) and loads its bitmap, on the UI thread; returns once queued
    // there (at once when called on it).
    void AddNewImgAsync(const std::shared_ptr<Img>& img);

    // Stores a new image without patient, then asks the cloud to file it: true when stored.
    bool SaveNewUnassignedImgAsync(const std::shared_ptr<Img>& img, bool forceSave);
    // True when stored and clean. Refusals and failures go to the error log ("AutoSave").
    bool SaveUnassignedImgAsync(const std::shared_ptr<Img>& img, bool forceSave);
    std::optional<std::string> GetUnassignedSaveEligibilityFailure(const Img& img, bool forceSave) const;
    static bool IsPhotographyModalityType(const std::optional<std::string>& modalityName);
    // The gallery page's type as App::aCurrentView names it.
    static constexpr const char* kGalleryGridPageType = "TalWinRT.GalleryGridPage";

private:
    friend class StorageMgrTestAccess;

    StorageMgr();

    template <class C>
    std::shared_ptr<C> Get(const std::shared_ptr<C>& slot) const {
        std::lock_guard lock(mListsMutex);
        return slot;
    }
    // How a load puts its result in place: empties the list object that is there, in
    // place, then stores the new one (no notification of its own; callers take the list
    // again after a load).
    template <class C>
    void ReplaceCollection(std::shared_ptr<C> StorageMgr::*slot, std::shared_ptr<C> next) {
        if (const auto old = Get(this->*slot)) old->Clear();
        std::lock_guard lock(mListsMutex);
        this->*slot = std::move(next);
    }
    void ReplaceModalityTypes(std::shared_ptr<const ModalityTypeList> next);
    // The two halves of a load that runs off the UI thread: the list found is emptied
    // before the cloud call, the new one stored after it, both on the UI thread.
    template <class C>
    void EmptyForLoad(std::shared_ptr<C> StorageMgr::*slot) {
        if (const auto old = Get(this->*slot)) RunOnUiThreadAsync([&old] { old->Clear(); });
    }
    template <class C>
    void StoreLoaded(std::shared_ptr<C> StorageMgr::*slot, std::shared_ptr<C> next) {
        RunOnUiThreadAsync([&] {
            std::lock_guard lock(mListsMutex);
            this->*slot = std::move(next);
        });
    }

    // The operations the dispatcher can start, filled in by the constructor.
    void RegisterDataStoreOperations();
    void RunDataStoreOperation(DataStoreMethod method, const DataStoreMethodArgs& args);

    mutable std::mutex mListsMutex;
    std::shared_ptr<PatientCollection> mPatients;
    std::shared_ptr<PatientCollection> mPatientSearchResults;
    std::shared_ptr<ImgCollection> mImgs;
    std::shared_ptr<DeviceCollection> mDevices;
    std::shared_ptr<LocationCollection> mLocations;
    std::shared_ptr<ModalityCollection> mModalities;
    std::shared_ptr<const ModalityTypeList> mModalityTypes;
    std::shared_ptr<PatientCollection> mActivityFeed;
    std::shared_ptr<ImgCollection> mFundusImgs;
    std::shared_ptr<ImgCollection> mSelectedImgs;
    std::shared_ptr<ImgCollection> mTransferImgs;
    std::shared_ptr<ImgCollection> mFilthyImgs;
    std::shared_ptr<ImgCollection> mUnsavedImgs;
    std::shared_ptr<ImgCollection> mDirtyImgs;
    std::shared_ptr<ImgCollection> mPrintImgs;
    std::shared_ptr<TextCollection> mImgTypes;

    mutable std::mutex mPatientMutex;
    std::shared_ptr<Patient> mCurrentPatient;

    // The application's folders as they were when the store was made; never refreshed.
    const std::optional<std::filesystem::path> aUnsavedFolder;
    const std::optional<std::filesystem::path> aUploadingFolder;
    const std::optional<std::filesystem::path> aImgInboxFolder;
    const std::optional<std::filesystem::path> aAppFolder;

    std::array<DataStoreOperation, kDataStoreMethodCount> mOperations;

    // Session guard, process-wide. The flags change only by compare-and-set (0 to 1) and
    // exchange (back to 0), so that one repeat and one time-out handling run at a time.
    static inline std::atomic<int32_t> sSessionTimeoutHandling{0};
    static inline std::atomic<int32_t> sDataStoreRefreshRetrying{0};
    // When the last handling completed (monotonic time); none before the first, so that it
    // is never suppressed. Written and read only by the holder of sSessionTimeoutHandling.
    static inline std::optional<Platform::Runtime::Clock::SteadyTime> sLastSessionTimeoutHandledAt;
};

} // namespace TalWinRT
