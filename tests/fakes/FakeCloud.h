#pragma once

#include "support/ScriptedHttpServer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace TestKit {

class FakeBlobStore;

// A gate a held route waits at: the request is answered (normally, or as its fault says)
// only once the test releases it, whatever happened meanwhile.
class CloudHold {
public:
    // Until a request reaches the gate; false on time-out.
    bool WaitArrived(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool Arrived() const;
    void Release();
    bool Released() const;
    // The route side: notes the arrival and waits for the release.
    void Pass();

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    int mArrived = 0;
    bool mReleased = false;
};

// A fault served instead of a route's normal answer. Times counts the requests it
// answers (-1: every request until cleared); the request is recorded either way.
struct CloudFault {
    int Status = 500;
    std::string Body;
    std::string ContentType = "application/json; charset=utf-8";
    std::chrono::milliseconds Delay{0}; // held back, then answered normally or with Status
    bool Drop = false;                  // connection closed without a reply
    bool DelayOnly = false;             // after Delay, the route answers as usual
    std::shared_ptr<CloudHold> Hold;    // waited for before the answer
    // The requests the fault answers (all when not set); the others are served as usual
    // and do not count towards Times.
    std::function<bool(const RecordedRequest&)> When;
    int Times = -1;

    static CloudFault WithStatus(int status, std::string body = {}, int times = -1);
    static CloudFault Json(int status, const nlohmann::ordered_json& body, int times = -1);
    static CloudFault Dropped(int times = -1);
    static CloudFault Slow(std::chrono::milliseconds delay, int times = -1);
    // The route answers as usual once hold is released. The fake releases every hold it
    // was given when it shuts down, so no request is left waiting.
    static CloudFault Held(std::shared_ptr<CloudHold> hold, int times = -1);
};

// A fake of the cloud REST API on the scripted loopback server: in-memory tenants,
// locations, patients, images, unsaved images, devices, modalities, activity rows and
// error-log entries, served under the API's routes with the reply shapes the client reads.
// Records are plain JSON with the keys the cloud uses (patients, devices and activity
// rows lower case; images under their capitalised names). Every request must carry
// "Authorization: Bearer <AccessToken()>" or it is answered 401.
//
// Faults are injected per route, keyed by method and the route pattern as listed in
// Routes() ("/Patient/{id}", not the concrete path). The session refresh is scripted
// here too: a test's refresh hook calls Refresh(), which answers the scripted outcome
// and, on success, makes the fake accept the new token.
class FakeCloud {
public:
    using Json = nlohmann::ordered_json;

    FakeCloud();
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    // "http://127.0.0.1:<port>", no trailing slash (like the local environment).
    std::string BaseUrl() const;
    ScriptedHttpServer& Server() { return mServer; }
    // Method and pattern of every route served.
    static std::vector<std::pair<std::string, std::string>> Routes();

    // --- Session ---
    // The token the fake accepts; none accepts any request, with or without a header.
    void SetAccessToken(std::optional<std::string> token);
    std::optional<std::string> AccessToken() const;
    // From now on the current token is refused (401) until a refresh succeeds.
    void ExpireToken();
    // The outcome of the next refreshes: success with a new token, or failure.
    void ScriptRefresh(bool succeeds, std::string newToken = "refreshed-access-token");
    // What the refresh hook calls: the new token on success (now accepted), else none.
    std::optional<std::string> Refresh();
    int RefreshCount() const;

    // --- Faults ---
    void InjectFault(const std::string& method, const std::string& routePattern, CloudFault fault);
    void ClearFaults();

    // --- Data (copies out, JSON in). Add* fill a missing id, tenant and location. ---
    int32_t TenantId() const { return mTenantId; }
    std::string DefaultLocationId() const { return mDefaultLocationId; }
    Json AddTenant(const std::string& name);
    Json AddLocation(Json location);
    Json AddPatient(Json patient, bool createdToday = false);
    Json AddImage(Json image);
    Json AddUnsavedImage(Json image);
    Json AddDevice(Json device);
    Json AddModality(Json modality);
    Json AddModalityType(Json modalityType);
    Json AddActivity(Json row);
    // "Patient/v2/recent" answers at most this many rows of a window (0: no cap), as the
    // real feed truncates a large answer.
    void SetActivityFeedCap(size_t rows);
    // From now on the activity feed and the devices' image counts follow the images saved
    // through the routes ("Image/new", "Image", "UnsavedImage/save"), as the cloud's do: a
    // saved image adds an activity row of its patient, stamped with Clock::Current()'s time,
    // and a device without an "imagecount" of its own counts its images. Off by default, so
    // that a test's own rows and counts stand alone.
    void FollowSaves(bool on);
    // The patient that "UnsavedImage/save" assigns that image to.
    void SetUnsavedImageTarget(const std::string& imageId, const std::string& patientId);
    void SetDicomTags(const std::string& imageId, Json tags);
    void SetFrameUrls(const std::string& imageId, Json urls);
    void SetFileMetadataReply(Json reply);
    // A record of another provider: deleting it is refused with 401.
    void MarkOtherProvider(const std::string& id);
    // "Image/upload" hands out pre-signed URLs of this store ("/images/<id>.<type>",
    // "/images/<id>.png", "/images/<id>_thumb.png"); without one, dead addresses of the fake.
    // As the cloud does, a record inserted ("Image/new", "Image", "UnsavedImage") comes back,
    // and is listed, with the read addresses of those of its blobs the store holds by then;
    // a blob still missing (a thumbnail the cloud is asked to make) has no address.
    void SetBlobStore(const FakeBlobStore* store);

    // The legacy data service's image table ("PATCH /tables/Img/{id}"): it wants
    // "X-ZUMO-APPLICATION" and "X-ZUMO-AUTH: <MobileServiceToken()>" instead of the bearer
    // token, and keeps every update with its query parameters.
    void SetMobileServiceToken(std::string token);
    struct LegacyImageUpdate {
        std::string ImageId;
        std::vector<std::pair<std::string, std::string>> Parameters;
        Json Body;
    };
    std::vector<LegacyImageUpdate> LegacyImageUpdates() const;
    // "GET /tables/Img": the images of the "patientid" parameter; every query is kept with
    // its parameters.
    std::vector<std::vector<std::pair<std::string, std::string>>> LegacyImageQueries() const;

    std::vector<Json> Tenants() const;
    std::vector<Json> Locations() const;
    std::vector<Json> Patients() const;
    std::vector<Json> Images() const;
    std::vector<Json> UnsavedImages() const;
    std::vector<Json> Devices() const;
    std::vector<Json> Modalities() const;
    std::vector<Json> ErrorLog() const;

    // Requests as the server saw them.
    std::vector<RecordedRequest> Requests() const { return mServer.Requests(); }
    std::vector<RecordedRequest> RequestsTo(const std::string& method, const std::string& path) const {
        return mServer.RequestsTo(method, path);
    }

    // Ids the fake hands out: valid lower-case GUID texts, in sequence.
    std::string NextId();

private:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;
    void Route(const std::string& method, const std::string& pattern, Handler handler);
    void RegisterRoutes();
    Json AssignDeviceModality(Json device);
    // A record just inserted gets the read addresses of the blobs that "Image/upload" named
    // for it and that the blob store holds, in the URL fields the client left empty.
    void AddStoredBlobAddresses(Json& image);
    ScriptedReply Dispatch(const std::string& method, const std::string& pattern, const RecordedRequest& request,
                           const Handler& handler);

    mutable std::mutex mMutex;
    ScriptedHttpServer mServer;
    std::optional<std::string> mToken = std::string("fake-access-token");
    bool mTokenExpired = false;
    bool mRefreshSucceeds = true;
    std::string mRefreshToken = "refreshed-access-token";
    int mRefreshCount = 0;
    std::map<std::pair<std::string, std::string>, CloudFault> mFaults;
    std::vector<std::shared_ptr<CloudHold>> mHolds;
    unsigned long long mIdCounter = 0;

    int32_t mTenantId = 1;
    std::string mDefaultLocationId;
    std::vector<Json> mTenants, mLocations, mPatients, mImages, mUnsaved, mDevices, mModalities, mModalityTypes,
        mActivity, mErrorLog;
    std::set<std::string> mToday, mOtherProvider;
    std::map<std::string, std::string> mUnsavedTargets;
    std::map<std::string, Json> mDicomTags, mFrameUrls;
    Json mFileMetadataReply = Json::object();
    const FakeBlobStore* mBlobStore = nullptr;
    std::string mMobileToken = "mobile-token";
    std::vector<LegacyImageUpdate> mLegacyUpdates;
    std::vector<std::vector<std::pair<std::string, std::string>>> mLegacyQueries;
    size_t mActivityCap = 0;
    bool mFollowSaves = false;
    // With mMutex held: the activity row of a saved image, when the feed follows saves.
    void NoteSavedImageLocked(const Json& image);
};

} // namespace TestKit
