/*
 * Answers the cloud's HTTP routes from records held in memory as JSON, so that tests can seed
 * data, script failures and look at what a client sent. A request enters through the wrapper that
 * Route registers, passes Dispatch, which picks a fault and judges the authorization, and reaches
 * its handler only when neither of them settles the answer. Handlers and test threads share the
 * record lists, tokens and faults under mMutex. NextId and the Add functions lock it themselves,
 * so a handler calls them without holding it, while NoteSavedImageLocked expects its caller to
 * hold it. Keys are looked up through Find and Text, and ids are compared in lower case.
 */
#include "fakes/FakeCloud.h"

#include "fakes/FakeBlobStore.h"
#include "platform/runtime/Clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

namespace TestKit {

using Json = FakeCloud::Json;

namespace {

// A time in the cloud's form of a date: "2026-12-29T14:35:24.000+00:00".
std::string IsoAt(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps the milliseconds within the second, which strftime cannot print: 1500 ms
    // since the epoch gives 500, printed as ".500" after the whole seconds.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // The re-entrant form writes into the local utc; plain gmtime returns a shared buffer that
    // request threads could overwrite for each other.
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return fmt::format("{}.{:03d}+00:00", text, static_cast<int>(millis));
}

std::string NowIso() { return IsoAt(std::chrono::system_clock::now()); }

std::string Lower(std::string s) {
    // tolower is undefined for a negative char, so each byte goes through unsigned char first.
    // Bytes are changed one at a time, which suits ids, keys and plain names.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The cloud's own binder reads keys without regard to case; so does the fake.
const Json* Find(const Json& obj, const std::string& key) {
    if (!obj.is_object()) {
        return nullptr;
    }
    // The result points into obj, so it is valid only while obj lives and is not changed. When
    // several keys differ only in case, the first one in iteration order wins.
    const std::string want = Lower(key);
    for (const auto& [k, v] : obj.items()) {
        if (Lower(k) == want) {
            return &v;
        }
    }
    return nullptr;
}

// Reads a value as text whatever its JSON type, so that a number and its text compare equal: 42
// and "42" both give "42", and true gives "true". A missing key, a null and an obj that is no
// object all give the empty string, so callers cannot tell these cases apart and use Find when
// they must.
std::string Text(const Json& obj, const std::string& key) {
    const Json* v = Find(obj, key);
    if (!v || v->is_null()) {
        return std::string();
    }
    return v->is_string() ? v->get<std::string>() : v->dump();
}

// Null and the empty string count as missing, while false and 0 are kept. The value argument is
// evaluated by the caller in any case, so SetIfMissing(x, "id", NextId()) uses up an id even when
// x already has one; tests should not expect consecutive ids.
void SetIfMissing(Json& obj, const std::string& key, const Json& value) {
    const Json* v = Find(obj, key);
    if (!v || v->is_null() || (v->is_string() && v->get<std::string>().empty())) {
        obj[key] = value;
    }
}

ScriptedReply JsonReply(const Json& body, int status = 200) {
    ScriptedReply reply;
    reply.Status = status;
    reply.Body = body.dump();
    reply.ContentType = "application/json; charset=utf-8";
    return reply;
}

ScriptedReply NotFound(const std::string& what) {
    return JsonReply(Json{{"message", what + " not found"}, {"status", 404}}, 404);
}

// Starting from Json::array() makes an empty list go out as [] instead of null, which a
// default-made Json would give.
Json Array(const std::vector<Json>& rows) {
    Json out = Json::array();
    for (const auto& r : rows) {
        out.push_back(r);
    }
    return out;
}

// An empty needle is found at position 0 and so matches everything; the search route checks for
// empty input before it calls this.
bool ContainsIgnoreCase(const std::string& hay, const std::string& needle) {
    return Lower(hay).find(Lower(needle)) != std::string::npos;
}

bool StartsWithIgnoreCase(const std::string& s, const std::string& prefix) {
    // With a start position of 0, rfind can only match at the very beginning, so this tests the
    // prefix without scanning the rest of the text.
    return Lower(s).rfind(Lower(prefix), 0) == 0;
}

// The false argument turns parse exceptions off; a broken or empty body then comes back discarded
// and is turned into null. Handlers that need a record therefore test is_object(), and the others
// get empty text from Text and usually end in their 404.
Json ParseBody(const RecordedRequest& r) {
    Json body = Json::parse(r.Body, nullptr, false);
    return body.is_discarded() ? Json() : body;
}

// Accepts only text that is a number to its end: "12" gives 12, while "12x" stops after two of
// three characters and gives the fallback. Empty text and values beyond the range of long long
// make stoll throw, which also ends in the fallback.
int64_t ToInt(const std::string& s, int64_t fallback) {
    try {
        std::size_t used = 0;
        const auto v = std::stoll(s, &used);
        return used == s.size() ? v : fallback;
    } catch (...) {
        return fallback;
    }
}

// An unsaved image as the list endpoint gives it: lower-case keys, every value as text.
Json UnsavedListForm(const Json& image) {
    Json out = Json::object();
    // Set before the loop, so that an image with its own IsDirty overwrites the default.
    out["isdirty"] = "false";
    for (const auto& [k, v] : image.items()) {
        if (v.is_null()) {
            continue;
        }
        // For example {"Id": "A1", "Frames": 3, "Note": null} becomes {"isdirty": "false", "id":
        // "A1", "frames": "3"}: the null is left out, and the number is sent as a string.
        out[Lower(k)] = v.is_string() ? v.get<std::string>() : v.is_boolean() ? (v.get<bool>() ? "true" : "false") : v.dump();
    }
    return out;
}

} // namespace

// times counts matching requests: with 2, Dispatch gives this answer twice and then removes the
// fault. A value of 0 or less is never counted down, so the fault stays until ClearFaults or until
// another fault is injected for the same route.
CloudFault CloudFault::WithStatus(int status, std::string body, int times) {
    CloudFault f;
    f.Status = status;
    f.Body = std::move(body);
    f.ContentType = "text/plain; charset=utf-8";
    f.Times = times;
    return f;
}

CloudFault CloudFault::Json(int status, const nlohmann::ordered_json& body, int times) {
    CloudFault f;
    f.Status = status;
    f.Body = body.dump();
    f.Times = times;
    return f;
}

// Dispatch copies Drop into the reply instead of calling the handler, so a dropped request changes
// no records.
CloudFault CloudFault::Dropped(int times) {
    CloudFault f;
    f.Drop = true;
    f.Times = times;
    return f;
}

CloudFault CloudFault::Slow(std::chrono::milliseconds delay, int times) {
    CloudFault f;
    f.Delay = delay;
    // DelayOnly lets Dispatch go on to the authorization check and the handler, so the client gets
    // the normal answer, only later.
    f.DelayOnly = true;
    f.Times = times;
    return f;
}

// Makes the request wait in CloudHold::Pass before its handler runs. Until Release is called, the
// records show no effect of the request; afterwards it is answered normally.
CloudFault CloudFault::Held(std::shared_ptr<CloudHold> hold, int times) {
    CloudFault f;
    f.Hold = std::move(hold);
    f.DelayOnly = true;
    f.Times = times;
    return f;
}

// Returns true as soon as a request has reached Pass, even if it has already gone on, since
// mArrived is only ever counted up. False means that the timeout passed with no arrival.
bool CloudHold::WaitArrived(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [this] { return mArrived > 0; });
}

bool CloudHold::Arrived() const {
    std::lock_guard lock(mMutex);
    return mArrived > 0;
}

// Releasing is final: mReleased is not reset here, so requests that reach Pass later go straight
// through. Calling it again does no harm, which the destructor of FakeCloud relies on.
void CloudHold::Release() {
    {
        std::lock_guard lock(mMutex);
        mReleased = true;
    }
    // mChanged is shared by test threads waiting for an arrival and request threads waiting for
    // the release, so waking just one could pick a thread whose condition is still false.
    mChanged.notify_all();
}

bool CloudHold::Released() const {
    std::lock_guard lock(mMutex);
    return mReleased;
}

// Runs on the thread that serves the request and blocks it with no timeout. The arrival is counted
// before the wait, so WaitArrived can return while the request is still held; the wait gives up
// mMutex, which lets Release get in.
void CloudHold::Pass() {
    std::unique_lock lock(mMutex);
    ++mArrived;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return mReleased; });
}

FakeCloud::FakeCloud() {
    // The order matters. The tenant comes first because AddLocation fills in mTenantId, the
    // location next because later records fall back to mDefaultLocationId, and the server starts
    // last, so that no request meets an unregistered route or a missing default.
    const auto tenant = AddTenant("Fake Eye Practice");
    mTenantId = tenant["id"].get<int32_t>();
    mDefaultLocationId = AddLocation(Json{{"name", "Main Street"}})["id"].get<std::string>();
    RegisterRoutes();
    mServer.Start();
}

FakeCloud::~FakeCloud() {
    // The holds are copied under the lock and released outside it, so that requests that wake up
    // can take mMutex in their handlers. This must come before mServer.Stop(), because a thread
    // still waiting in Pass would not end by itself.
    std::vector<std::shared_ptr<CloudHold>> holds;
    {
        std::lock_guard lock(mMutex);
        holds = mHolds;
    }
    for (const auto& hold : holds) hold->Release();
    mServer.Stop();
}

std::string FakeCloud::BaseUrl() const { return mServer.BaseUrl(); }

// A list kept by hand, not read back from the server: a route added to RegisterRoutes has to be
// added here too. The patterns are spelled just as they are registered, which is also the spelling
// that InjectFault needs.
std::vector<std::pair<std::string, std::string>> FakeCloud::Routes() {
    return {
        {"GET", "/Patient"},           {"POST", "/Patient"},           {"PUT", "/Patient/{id}"},
        {"DELETE", "/Patient/{id}"},   {"POST", "/Patient/emrid"},     {"POST", "/Patient/search"},
        {"GET", "/Patient/match"},     {"GET", "/Image"},              {"POST", "/Image/new"},
        {"PUT", "/Image/"},            {"DELETE", "/Image/{id}"},      {"GET", "/Image/upload"},
        {"PUT", "/Image/thumbnails"},  {"POST", "/Image"},             {"POST", "/UnsavedImage"},
        {"POST", "/UnsavedImage/save"}, {"GET", "/UnsavedImage"},      {"GET", "/image/dicomtags"},
        {"GET", "/image/allframes"},   {"GET", "/Patient/v2/recent"},  {"GET", "/Patient/fullrecent"},
        {"GET", "/Patient/today"},     {"GET", "/Modality"},           {"GET", "/Modality/dicom"},
        {"GET", "/Device"},            {"POST", "/Device"},            {"GET", "/Location"},
        {"POST", "/TalError"},         {"GET", "/AuthTest/legacy"},   {"PATCH", "/tables/Img/{id}"},
        {"GET", "/tables/Img"},
    };
}

// --- session ---

void FakeCloud::SetAccessToken(std::optional<std::string> token) {
    // With no token set, Dispatch lets requests through without looking at their Authorization
    // header, except those under "/tables/". Setting a token also ends an earlier expiry.
    std::lock_guard lock(mMutex);
    mToken = std::move(token);
    mTokenExpired = false;
}

std::optional<std::string> FakeCloud::AccessToken() const {
    std::lock_guard lock(mMutex);
    return mToken;
}

void FakeCloud::ExpireToken() {
    std::lock_guard lock(mMutex);
    // The token itself stays in place, so AccessToken still returns it, but Dispatch refuses it
    // with 401 until Refresh succeeds or SetAccessToken is called.
    mTokenExpired = true;
}

void FakeCloud::ScriptRefresh(bool succeeds, std::string newToken) {
    // Only prepares the outcome; the current token stays valid until Refresh is called. The script
    // is not used up, so each later Refresh gives the same result.
    std::lock_guard lock(mMutex);
    mRefreshSucceeds = succeeds;
    mRefreshToken = std::move(newToken);
}

std::optional<std::string> FakeCloud::Refresh() {
    std::lock_guard lock(mMutex);
    // Failed attempts are counted as well, so RefreshCount tells how often a refresh was tried.
    // After a failure the token and its expiry stay as they were.
    ++mRefreshCount;
    if (!mRefreshSucceeds) {
        return std::nullopt;
    }
    mToken = mRefreshToken;
    mTokenExpired = false;
    return mRefreshToken;
}

int FakeCloud::RefreshCount() const {
    std::lock_guard lock(mMutex);
    return mRefreshCount;
}

// --- faults ---

void FakeCloud::InjectFault(const std::string& method, const std::string& routePattern, CloudFault fault) {
    std::lock_guard lock(mMutex);
    // The hold is remembered apart from the fault, because the fault may be used up or cleared
    // while a request still waits in it, and the destructor must be able to release that request.
    if (fault.Hold) mHolds.push_back(fault.Hold);
    // There is one fault for each method and pattern, so a second one replaces the first, together
    // with what was left of its count. The key is the registered pattern, such as "/Patient/{id}",
    // not the path of a request.
    mFaults[{method, routePattern}] = std::move(fault);
}

void FakeCloud::ClearFaults() {
    std::lock_guard lock(mMutex);
    mFaults.clear();
}

// Decides between fault, refusal and handler. The lock covers only the choice, because holds block
// and handlers lock mMutex themselves. A fault that replaces the answer wins over a missing token,
// so a scripted 500 is seen even without signing in, while a fault with DelayOnly still leads to
// the 401 or the handler.
ScriptedReply FakeCloud::Dispatch(const std::string& method, const std::string& pattern,
                                  const RecordedRequest& request, const Handler& handler) {
    std::optional<CloudFault> fault;
    bool authorized = true;
    {
        std::lock_guard lock(mMutex);
        const auto it = mFaults.find({method, pattern});
        // When runs with mMutex held, so it should judge by the request alone and not call back
        // into this object. A request that it turns down does not use up the count.
        if (it != mFaults.end() && (!it->second.When || it->second.When(request))) {
            // Copied before the count goes down, since the last use erases the entry while the
            // answer below still needs it.
            fault = it->second;
            if (it->second.Times > 0 && --it->second.Times == 0) {
                mFaults.erase(it);
            }
        }
        // The mobile token is used here whatever the state of mToken, so ExpireToken has no effect
        // on these routes. Both headers must be there: the application key may have any value, the
        // token must match exactly.
        if (pattern.rfind("/tables/", 0) == 0) {
            // The legacy data service signs its users in apart from the REST API.
            authorized = request.Header("X-ZUMO-APPLICATION").has_value() &&
                         request.Header("X-ZUMO-AUTH") == std::optional<std::string>(mMobileToken);
        } else if (mToken) {
            authorized = !mTokenExpired && request.Header("Authorization") == "Bearer " + *mToken;
        }
    }
    // The authorization was judged before this wait, so a token that is changed or expired while
    // the request is held does not alter its answer; the handler, however, sees the records as
    // they are after the release.
    if (fault && fault->Hold) fault->Hold->Pass();
    ScriptedReply reply;
    if (fault && !fault->DelayOnly) {
        reply.Status = fault->Status;
        reply.Body = fault->Body;
        reply.ContentType = fault->ContentType;
        reply.Drop = fault->Drop;
    } else if (!authorized) {
        reply = JsonReply(Json{{"message", "Unauthorized"}, {"status", 401}}, 401);
    } else {
        reply = handler(request);
    }
    if (fault) {
        // Set last because the handler's reply replaces the whole object. The handler has already
        // run by now, so with Slow the records change before the client gets its answer.
        reply.Delay = fault->Delay;
    }
    return reply;
}

// The wrapper hands the pattern on along with the request, since Dispatch finds faults by the
// pattern. Registering a handler on mServer directly would bypass both the faults and the
// authorization.
void FakeCloud::Route(const std::string& method, const std::string& pattern, Handler handler) {
    mServer.On(method, pattern, [this, method, pattern, handler](const RecordedRequest& r) {
        return Dispatch(method, pattern, r, handler);
    });
}

// --- data ---

std::string FakeCloud::NextId() {
    std::lock_guard lock(mMutex);
    // The counter fills the last group as twelve hex digits: 26 gives
    // "0000fa6e-0000-4000-8000-00000000001a". All kinds of records share it, so an id is not
    // repeated between, say, a patient and an image.
    return fmt::format("0000fa6e-0000-4000-8000-{:012x}", ++mIdCounter);
}

Json FakeCloud::AddTenant(const std::string& name) {
    std::lock_guard lock(mMutex);
    // The id follows from the number of tenants, so the first one, made by the constructor, gets 1
    // and becomes mTenantId.
    Json tenant{{"id", static_cast<int32_t>(mTenants.size() + 1)}, {"name", name}, {"status", 1}};
    mTenants.push_back(tenant);
    return tenant;
}

Json FakeCloud::AddLocation(Json location) {
    // The defaults are filled in before the lock because NextId takes mMutex itself. The other Add
    // functions keep to the same order.
    SetIfMissing(location, "id", NextId());
    SetIfMissing(location, "tenantid", mTenantId);
    std::lock_guard lock(mMutex);
    mLocations.push_back(location);
    return location;
}

Json FakeCloud::AddPatient(Json patient, bool createdToday) {
    SetIfMissing(patient, "id", NextId());
    SetIfMissing(patient, "tenantid", mTenantId);
    SetIfMissing(patient, "locationid", mDefaultLocationId);
    SetIfMissing(patient, "createdat", "2024-05-06T07:08:09.000+00:00");
    std::lock_guard lock(mMutex);
    mPatients.push_back(patient);
    // Being one of today's patients is a matter of this flag, not of "createdat": a seeded patient
    // dated today is not listed by GET /Patient/today without it.
    if (createdToday) {
        mToday.insert(Lower(Text(patient, "id")));
    }
    return patient;
}

Json FakeCloud::AddImage(Json image) {
    SetIfMissing(image, "Id", NextId());
    SetIfMissing(image, "LocationId", mDefaultLocationId);
    std::lock_guard lock(mMutex);
    mImages.push_back(image);
    return image;
}

// Replaces an image's addresses by signed read URLs for the blobs that were really uploaded. For
// id "a1" and type "jpg" it looks for /images/a1.jpg, /images/a1.png and /images/a1_thumb.png; a
// blob that is not stored leaves its field alone, and without a file type no field is touched. It
// locks mMutex, so the caller must not hold it.
void FakeCloud::AddStoredBlobAddresses(Json& image) {
    const std::string id = Text(image, "Id");
    // An image that is no object also ends here, since Text gives nothing for it. New images get
    // their id only later, in AddImage or AddUnsavedImage, so one sent without an id gets no
    // addresses.
    if (id.empty()) {
        return;
    }
    std::string type = Lower(Text(image, "FileType"));
    std::lock_guard lock(mMutex);
    if (!mBlobStore) {
        return;
    }
    // The same paths as GET /Image/upload signs: the id as given, the type in lower case. For type
    // "png" the HdImgUrl and the ImgUrl are the same blob.
    const std::pair<const char*, std::string> blobs[] = {{"HdImgUrl", "/images/" + id + "." + type},
                                                         {"ImgUrl", "/images/" + id + ".png"},
                                                         {"ThumbnailUrl", "/images/" + id + "_thumb.png"}};
    for (const auto& [key, path] : blobs) {
        if (type.empty() || !mBlobStore->Blob(path)) {
            continue;
        }
        // The client's own text there (an unassigned image carries its local paths) is no
        // address of the cloud's.
        const std::string given = Lower(Text(image, key));
        if (given.rfind("http://", 0) == 0 || given.rfind("https://", 0) == 0) {
            continue;
        }
        // Every spelling of the key is removed first; otherwise a client's "imgurl" would stay
        // beside the new "ImgUrl", and Find could return the old one. erase returns the next
        // position, so the loop steps forward only when it removes nothing.
        for (auto it = image.begin(); it != image.end();) {
            if (Lower(it.key()) == Lower(key)) it = image.erase(it);
            else ++it;
        }
        image[key] = mBlobStore->ReadUrl(path);
    }
}

Json FakeCloud::AddUnsavedImage(Json image) {
    SetIfMissing(image, "Id", NextId());
    SetIfMissing(image, "LocationId", mDefaultLocationId);
    std::lock_guard lock(mMutex);
    mUnsaved.push_back(image);
    return image;
}

Json FakeCloud::AddDevice(Json device) {
    // The cloud holds no device without a modality, whether a test seeds it or the client
    // creates it.
    SetIfMissing(device, "id", NextId());
    // Stored as text here but as a number for patients and locations; comparisons through Text
    // treat both alike.
    SetIfMissing(device, "tenantid", std::to_string(mTenantId));
    SetIfMissing(device, "locationid", mDefaultLocationId);
    // Comes after the default location, which the search for a modality uses, and before the lock,
    // which AssignDeviceModality takes itself.
    device = AssignDeviceModality(std::move(device));
    std::lock_guard lock(mMutex);
    mDevices.push_back(device);
    return device;
}

Json FakeCloud::AddModality(Json modality) {
    SetIfMissing(modality, "id", NextId());
    SetIfMissing(modality, "locationid", mDefaultLocationId);
    std::lock_guard lock(mMutex);
    mModalities.push_back(modality);
    return modality;
}

Json FakeCloud::AddModalityType(Json modalityType) {
    SetIfMissing(modalityType, "id", NextId());
    std::lock_guard lock(mMutex);
    mModalityTypes.push_back(modalityType);
    return modalityType;
}

// When on, each image saved for a known patient adds a row to the activity feed, and GET /Device
// counts the images of each device. When off, the feed holds only the rows added through
// AddActivity.
void FakeCloud::FollowSaves(bool on) {
    std::lock_guard lock(mMutex);
    mFollowSaves = on;
}

// Adds the activity row for an image that has just been stored; the caller holds mMutex. An image
// with no patient, or with one that is not in mPatients, adds nothing.
void FakeCloud::NoteSavedImageLocked(const Json& image) {
    if (!mFollowSaves) return;
    const std::string patientId = Lower(Text(image, "PatientId"));
    const auto patient = std::find_if(mPatients.begin(), mPatients.end(),
                                      [&](const Json& p) { return Lower(Text(p, "id")) == patientId; });
    if (patientId.empty() || patient == mPatients.end()) return;
    const auto now = Platform::Runtime::Clock::Current()->UtcNow();
    // "createdat" and the fallback for "capturedate" come from the same reading of the clock, so
    // they name the same moment.
    const int64_t nowMillis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A missing, unreadable or negative date counts like 0, and the row then takes the current
    // time. Without that, a feed query with a start time would leave the new row out.
    const int64_t captured = ToInt(Text(image, "CaptureDate"), 0);
    // The feed names the modality, which a client's record may give by its id alone.
    std::string modality = Text(image, "ModalityName");
    const std::string modalityId = Lower(Text(image, "ModalityId"));
    for (const auto& m : mModalities) {
        // The name given by the image wins. Once a name is found, modality is no longer empty, so
        // later entries cannot replace it.
        if (modality.empty() && !modalityId.empty() && Lower(Text(m, "id")) == modalityId) modality = Text(m, "name");
    }
    Json row = {{"patientid", (*patient)["id"]}, {"modalityname", modality},
                {"modalitycount", 1}, {"capturedate", captured > 0 ? captured : nowMillis},
                {"createdat", IsoAt(now)}};
    // Copied as they are, with their JSON type, and written in lower case whatever the patient's
    // own spelling. A field that the patient lacks is left out rather than sent as null.
    for (const char* key : {"firstname", "lastname", "dob", "emrid", "gender"}) {
        if (const Json* value = Find(*patient, key)) row[key] = *value;
    }
    // The row belongs to the patient's location, not the image's; this is what the location filter
    // of the feed compares.
    const std::string location = Text(*patient, "locationid");
    row["locationid"] = location.empty() ? mDefaultLocationId : location;
    mActivity.push_back(std::move(row));
}

Json FakeCloud::AddActivity(Json row) {
    // Only a row that names no patient at all gets one: a blank or broken id is what a test
    // hands in to see the row dropped, and a row keyed by "patientid" must keep that key's
    // patient, which an added "id" would override.
    if (!Find(row, "id") && !Find(row, "patientid")) {
        row["id"] = NextId();
    }
    SetIfMissing(row, "locationid", mDefaultLocationId);
    std::lock_guard lock(mMutex);
    mActivity.push_back(row);
    return row;
}

// The cloud gives a new device the modality of its type: a modality of that name at the
// device's location when there is one, else a new one of that name.
Json FakeCloud::AssignDeviceModality(Json device) {
    const std::string type = Text(device, "modalitytypename");
    const std::string location = Text(device, "locationid");
    {
        std::lock_guard lock(mMutex);
        for (const auto& m : mModalities) {
            // Without a type no modality is matched. A device without a location takes the first
            // modality of that name at any location.
            if (!type.empty() && Lower(Text(m, "name")) == Lower(type) &&
                (location.empty() || Lower(Text(m, "locationid")) == Lower(location))) {
                // A device that already names a modality keeps it; the match only fills the gaps.
                SetIfMissing(device, "modalityid", m["id"]);
                SetIfMissing(device, "modalityname", Text(m, "name"));
                return device;
            }
        }
    }
    // Reached only after the block above has given up the lock, which NextId needs.
    SetIfMissing(device, "modalityid", NextId());
    if (!type.empty()) {
        SetIfMissing(device, "modalityname", type);
    }
    return device;
}

// Decides what POST /UnsavedImage/save does with this image: with a target, the image moves to
// that patient; without one, it stays unsaved. Ids are stored in lower case because the route
// looks them up that way.
void FakeCloud::SetUnsavedImageTarget(const std::string& imageId, const std::string& patientId) {
    std::lock_guard lock(mMutex);
    mUnsavedTargets[Lower(imageId)] = patientId;
}

// An image without tags is answered with 404, so setting an empty value is not the same as setting
// none.
void FakeCloud::SetDicomTags(const std::string& imageId, Json tags) {
    std::lock_guard lock(mMutex);
    mDicomTags[Lower(imageId)] = std::move(tags);
}

// An image without an entry here is answered with 200 and an empty list, unlike the DICOM tags,
// where it is a 404.
void FakeCloud::SetFrameUrls(const std::string& imageId, Json urls) {
    std::lock_guard lock(mMutex);
    mFrameUrls[Lower(imageId)] = std::move(urls);
}

// Sent by POST /Patient/search in place of a patient list whenever the request has a "filename"
// key, whatever its value.
void FakeCloud::SetFileMetadataReply(Json reply) {
    std::lock_guard lock(mMutex);
    mFileMetadataReply = std::move(reply);
}

// One set serves both patients and images. Their DELETE routes look here before they search for
// the record, so a marked id gives 401 even when no such record exists.
void FakeCloud::MarkOtherProvider(const std::string& id) {
    std::lock_guard lock(mMutex);
    mOtherProvider.insert(Lower(id));
}

// Each accessor returns a copy made under the lock. A test can walk through it while requests go
// on, but must call again to see later changes.
#define FAKE_CLOUD_COPY(Name, member)                  \
    std::vector<Json> FakeCloud::Name() const {        \
        std::lock_guard lock(mMutex);                  \
        return member;                                 \
    }
FAKE_CLOUD_COPY(Tenants, mTenants)
FAKE_CLOUD_COPY(Locations, mLocations)
FAKE_CLOUD_COPY(Patients, mPatients)
FAKE_CLOUD_COPY(Images, mImages)
FAKE_CLOUD_COPY(UnsavedImages, mUnsaved)
FAKE_CLOUD_COPY(Devices, mDevices)
FAKE_CLOUD_COPY(Modalities, mModalities)
FAKE_CLOUD_COPY(ErrorLog, mErrorLog)
#undef FAKE_CLOUD_COPY

// --- routes ---

void FakeCloud::RegisterRoutes() {
    // Returns a pointer into the list, so the caller holds mMutex from before the call until it
    // has finished with the record; adding or erasing rows would leave the pointer dangling.
    auto byId = [](std::vector<Json>& rows, const std::string& key, const std::string& id) -> Json* {
        for (auto& r : rows) {
            if (Lower(Text(r, key)) == Lower(id)) {
                return &r;
            }
        }
        return nullptr;
    };
    // A null in the request leaves the stored value as it was, so a field cannot be cleared with
    // null; an empty string does replace it.
    auto merge = [](Json& into, const Json& from) {
        for (const auto& [k, v] : from.items()) {
            if (!v.is_null()) {
                into[k] = v;
            }
        }
    };

    // Patients.
    Route("GET", "/Patient", [this](const RecordedRequest& r) {
        const std::string id = r.QueryValue("id").value_or("");
        std::lock_guard lock(mMutex);
        // The answer is a list even for one id, and an unknown or missing id gives [] with 200,
        // not a 404.
        Json out = Json::array();
        for (const auto& p : mPatients) {
            if (Lower(Text(p, "id")) == Lower(id)) {
                out.push_back(p);
            }
        }
        return JsonReply(out);
    });
    Route("POST", "/Patient", [this](const RecordedRequest& r) {
        Json body = ParseBody(r);
        if (!body.is_object()) {
            return JsonReply(Json{{"message", "A patient record is required"}, {"status", 400}}, 400);
        }
        // AddPatient treats null as missing and puts a fresh id there, so a client that sends
        // "id": "abc" gets another one back.
        body["id"] = nullptr; // the cloud assigns the id
        return JsonReply(AddPatient(std::move(body), /*createdToday=*/true));
    });
    Route("PUT", "/Patient/{id}", [this, byId, merge](const RecordedRequest& r) {
        std::lock_guard lock(mMutex);
        Json* p = byId(mPatients, "id", r.RouteParams.at("id"));
        if (!p) {
            return NotFound("Patient");
        }
        Json body = ParseBody(r);
        body.erase("id");
        merge(*p, body);
        return JsonReply(*p);
    });
    Route("DELETE", "/Patient/{id}", [this](const RecordedRequest& r) {
        const std::string id = Lower(r.RouteParams.at("id"));
        std::lock_guard lock(mMutex);
        if (mOtherProvider.count(id)) {
            return JsonReply(Json{{"message", "Patient belongs to another provider"}}, 401);
        }
        const auto it = std::find_if(mPatients.begin(), mPatients.end(),
                                     [&](const Json& p) { return Lower(Text(p, "id")) == id; });
        if (it == mPatients.end()) {
            return NotFound("Patient");
        }
        mPatients.erase(it);
        return JsonReply(Json(true));
    });
    Route("POST", "/Patient/emrid", [this, byId](const RecordedRequest& r) {
        const Json body = ParseBody(r);
        std::lock_guard lock(mMutex);
        Json* p = byId(mPatients, "id", Text(body, "id"));
        if (!p) {
            return NotFound("Patient");
        }
        (*p)["emrid"] = Text(body, "emrid");
        return JsonReply(*p);
    });
    Route("POST", "/Patient/search", [this](const RecordedRequest& r) {
        const Json q = ParseBody(r);
        if (!q.is_object()) {
            return JsonReply(Json{{"message", "Search parameters are required"}, {"status", 400}}, 400);
        }
        std::lock_guard lock(mMutex);
        // Checked before the filters, because the same route also serves a query by file name,
        // which has nothing to do with mPatients.
        if (Find(q, "filename")) {
            return JsonReply(mFileMetadataReply);
        }
        // Text makes the boolean true and the string "true" equal here. A query without a location
        // searches all of them as well.
        const bool allLocations = Lower(Text(q, "searchAllLocations")) == "true";
        const std::string location = Text(q, "locationid");
        const std::string input = Text(q, "input");
        Json out = Json::array();
        for (const auto& p : mPatients) {
            if (!allLocations && !location.empty() && Lower(Text(p, "locationid")) != Lower(location)) {
                continue;
            }
            // The free input may stand anywhere in a name or number, or in the joined form: for
            // Doe, Jane both "oe" and "doe, ja" match. The single fields below must match from the
            // start, so "do" finds her as lastname and "oe" does not, and all fields given must
            // match together.
            if (!input.empty() && !ContainsIgnoreCase(Text(p, "lastname"), input) &&
                !ContainsIgnoreCase(Text(p, "firstname"), input) && !ContainsIgnoreCase(Text(p, "emrid"), input) &&
                !ContainsIgnoreCase(Text(p, "lastname") + ", " + Text(p, "firstname"), input)) {
                continue;
            }
            bool ok = true;
            for (const char* key : {"lastname", "firstname", "emrid"}) {
                const std::string want = Text(q, key);
                if (!want.empty() && !StartsWithIgnoreCase(Text(p, key), want)) {
                    ok = false;
                }
            }
            if (ok) {
                out.push_back(p);
            }
        }
        return JsonReply(out);
    });
    Route("GET", "/Patient/match", [this](const RecordedRequest& r) {
        const std::string last = r.QueryValue("lastname").value_or("");
        const std::string first = r.QueryValue("firstname").value_or("");
        const std::string emr = r.QueryValue("emrid").value_or("");
        // A missing, unreadable or zero date gives 0, which turns the comparison of birth dates
        // off.
        const int64_t dob = ToInt(r.QueryValue("dateofbirth").value_or("0"), 0);
        std::lock_guard lock(mMutex);
        for (const auto& p : mPatients) {
            if (Lower(Text(p, "lastname")) != Lower(last) || Lower(Text(p, "firstname")) != Lower(first)) {
                continue;
            }
            // Unlike the names, the number is compared with regard to case, and only when the
            // request gives one.
            if (!emr.empty() && Text(p, "emrid") != emr) {
                continue;
            }
            if (dob != 0 && ToInt(Text(p, "dob"), 0) != dob) {
                continue;
            }
            return JsonReply(p);
        }
        // No match is a null body with status 200, not a 404. Otherwise the first matching patient
        // is returned as a single object, even if more would match.
        return JsonReply(Json());
    });

    // Images.
    Route("GET", "/Image", [this](const RecordedRequest& r) {
        const std::string patient = Lower(r.QueryValue("patientid").value_or(""));
        std::lock_guard lock(mMutex);
        Json out = Json::array();
        for (const auto& i : mImages) {
            // A request without "patientid" compares with the empty string and so lists the images
            // that have no patient.
            if (Lower(Text(i, "PatientId")) == patient) {
                out.push_back(i);
            }
        }
        return JsonReply(out);
    });
    // Shared by POST /Image/new and POST /Image, which therefore behave alike. The steps lock
    // mMutex one by one, so the image can be listed a moment before its activity row is there.
    auto insertImage = [this](const RecordedRequest& r) {
        Json body = ParseBody(r);
        if (!body.is_object()) {
            return JsonReply(Json{{"message", "An image record is required"}, {"status", 400}}, 400);
        }
        // The cloud stamps a new record with the time it was created; a client's own value
        // is kept only when it gives one (the client sends the unset date).
        const std::string given = Text(body, "CreatedAt");
        if (given.empty() || given.rfind("0001-01-01", 0) == 0) {
            // All three spellings go, so that the unset date does not remain beside the new one.
            for (const char* key : {"CreatedAt", "createdat", "__createdAt"}) body.erase(key);
            body["CreatedAt"] = NowIso();
        }
        // Must come before AddImage, which stores a copy: addresses added later would be missing
        // from the list.
        AddStoredBlobAddresses(body);
        Json stored = AddImage(std::move(body));
        {
            std::lock_guard lock(mMutex);
            NoteSavedImageLocked(stored);
        }
        return JsonReply(stored);
    };
    Route("POST", "/Image/new", insertImage);
    Route("POST", "/Image", insertImage);
    Route("PUT", "/Image/", [this, byId, merge](const RecordedRequest& r) {
        const Json body = ParseBody(r);
        std::lock_guard lock(mMutex);
        // A body without an id, or one that is no object, gives an empty id, which matches no
        // image that AddImage stored, so it ends in the 404.
        Json* i = byId(mImages, "Id", Text(body, "Id"));
        if (!i) {
            return NotFound("Image");
        }
        merge(*i, body);
        return JsonReply(*i);
    });
    Route("DELETE", "/Image/{id}", [this](const RecordedRequest& r) {
        const std::string id = Lower(r.RouteParams.at("id"));
        std::lock_guard lock(mMutex);
        if (mOtherProvider.count(id)) {
            return JsonReply(Json{{"message", "Image belongs to another provider"}}, 401);
        }
        const auto it = std::find_if(mImages.begin(), mImages.end(),
                                     [&](const Json& i) { return Lower(Text(i, "Id")) == id; });
        if (it == mImages.end()) {
            return NotFound("Image");
        }
        mImages.erase(it);
        return JsonReply(Json(true));
    });
    Route("GET", "/Image/upload", [this](const RecordedRequest& r) {
        const std::string id = r.QueryValue("id").value_or("");
        // Without a "filetype" the full image is taken to be a png, and HdImgUrl then has the same
        // address as ImgUrl.
        const std::string type = Lower(r.QueryValue("filetype").value_or("png"));
        {
            // Read under the lock, so that SetBlobStore(nullptr) orders the last use before
            // the store goes away.
            std::lock_guard lock(mMutex);
            if (mBlobStore) {
                return JsonReply(Json{{"Id", id},
                                      {"ImgUrl", mBlobStore->UploadUrl("/images/" + id + ".png")},
                                      {"ThumbnailUrl", mBlobStore->UploadUrl("/images/" + id + "_thumb.png")},
                                      {"HdImgUrl", mBlobStore->UploadUrl("/images/" + id + "." + type)}});
            }
        }
        // With no blob store set, the addresses have the shape of signed ones but point below
        // "/blob" on this server, where RegisterRoutes registers nothing.
        const std::string blob = BaseUrl() + "/blob/" + id;
        const std::string sas = "?sv=2020-10-02&se=2099-01-01&sp=cw&sig=fake";
        return JsonReply(Json{{"Id", id},
                              {"ImgUrl", blob + ".png" + sas},
                              {"ThumbnailUrl", blob + "_thumb.png" + sas},
                              {"HdImgUrl", blob + "." + type + sas}});
    });
    Route("PATCH", "/tables/Img/{id}", [this, byId, merge](const RecordedRequest& r) {
        const std::string id = r.RouteParams.at("id");
        const Json body = ParseBody(r);
        if (!body.is_object()) {
            return JsonReply(Json{{"message", "An image record is required"}, {"status", 400}}, 400);
        }
        std::lock_guard lock(mMutex);
        // Noted before the lookup, so LegacyImageUpdates also shows updates for images that were
        // not known. The parameters of the query are kept with it, for tests that check them.
        mLegacyUpdates.push_back({id, r.QueryParams, body});
        Json* i = byId(mImages, "Id", id);
        if (i) {
            merge(*i, body);
            return JsonReply(*i);
        }
        // An unknown id creates the image. It is stored just as sent, with the id from the path:
        // unlike AddImage, this fills in no default location, and it adds no activity row.
        Json added = body;
        added["Id"] = id;
        mImages.push_back(added);
        return JsonReply(added);
    });
    Route("GET", "/tables/Img", [this](const RecordedRequest& r) {
        const std::string patient = Lower(r.QueryValue("patientid").value_or(""));
        std::lock_guard lock(mMutex);
        // Each query is noted, even one that finds nothing. The list itself is chosen as in GET
        // /Image.
        mLegacyQueries.push_back(r.QueryParams);
        Json out = Json::array();
        for (const auto& i : mImages) {
            if (Lower(Text(i, "PatientId")) == patient) {
                out.push_back(i);
            }
        }
        return JsonReply(out);
    });
    Route("PUT", "/Image/thumbnails", [](const RecordedRequest&) { return JsonReply(Json(true)); });

    // Unsaved images.
    Route("POST", "/UnsavedImage", [this](const RecordedRequest& r) {
        const Json body = ParseBody(r);
        const Json* list = Find(body, "UnsavedImages");
        if (!list || !list->is_array() || list->empty()) {
            return JsonReply(Json{{"message", "UnsavedImages is required"}, {"status", 400}}, 400);
        }
        Json last;
        // Each image is copied, since body is const and the addresses are written into the record.
        // The lock is not held here because both calls take it. Of several images, the reply shows
        // only the last one stored.
        for (Json image : *list) {
            AddStoredBlobAddresses(image);
            last = AddUnsavedImage(image);
        }
        return JsonReply(last);
    });
    Route("POST", "/UnsavedImage/save", [this](const RecordedRequest& r) {
        const std::string id = Lower(Text(ParseBody(r), "ImageId"));
        std::lock_guard lock(mMutex);
        const auto it = std::find_if(mUnsaved.begin(), mUnsaved.end(),
                                     [&](const Json& i) { return Lower(Text(i, "Id")) == id; });
        if (it == mUnsaved.end()) {
            return NotFound("Unsaved image");
        }
        // Copied out first, because the erase below ends the life of the original.
        Json image = *it;
        const auto target = mUnsavedTargets.find(id);
        image["PatientId"] = target == mUnsavedTargets.end() ? "" : target->second;
        image["PatientName"] = nullptr;
        // Without a target the reply carries an empty PatientId and the image stays in the unsaved
        // list, so saving can be tried again. With one, the image moves to mImages even if that
        // patient is unknown; PatientName then stays null and no activity row is added.
        if (target != mUnsavedTargets.end()) {
            for (const auto& p : mPatients) {
                if (Lower(Text(p, "id")) == Lower(target->second)) {
                    image["PatientName"] = Text(p, "firstname") + " " + Text(p, "lastname");
                }
            }
            mUnsaved.erase(it);
            // Pushed directly, not through AddImage, because mMutex is already held here.
            mImages.push_back(image);
            NoteSavedImageLocked(image);
        }
        return JsonReply(image);
    });
    Route("GET", "/UnsavedImage", [this](const RecordedRequest&) {
        std::lock_guard lock(mMutex);
        Json out = Json::array();
        for (const auto& i : mUnsaved) {
            out.push_back(UnsavedListForm(i));
        }
        return JsonReply(out);
    });

    // DICOM tags and OCT frames.
    Route("GET", "/image/dicomtags", [this](const RecordedRequest& r) {
        std::lock_guard lock(mMutex);
        const auto it = mDicomTags.find(Lower(r.QueryValue("imageId").value_or("")));
        return it == mDicomTags.end() ? NotFound("Image") : JsonReply(it->second);
    });
    Route("GET", "/image/allframes", [this](const RecordedRequest& r) {
        std::lock_guard lock(mMutex);
        const auto it = mFrameUrls.find(Lower(r.QueryValue("imageId").value_or("")));
        return JsonReply(it == mFrameUrls.end() ? Json::array() : it->second);
    });

    // Activity and today's patients.
    Route("GET", "/Patient/v2/recent", [this](const RecordedRequest& r) {
        const std::string location = Lower(r.QueryValue("locationid").value_or(""));
        // A missing or unreadable bound becomes the lowest or highest possible value, which leaves
        // that side open. Both bounds are inclusive.
        const int64_t start = ToInt(r.QueryValue("utcStart").value_or(""), INT64_MIN);
        const int64_t end = ToInt(r.QueryValue("utcEnd").value_or(""), INT64_MAX);
        const bool allLocations = r.QueryValue("allLocations") == std::optional<std::string>("true");
        std::lock_guard lock(mMutex);
        Json out = Json::array();
        for (const auto& row : mActivity) {
            const int64_t at = ToInt(Text(row, "capturedate"), 0);
            if ((allLocations || location.empty() || Lower(Text(row, "locationid")) == location) && at >= start &&
                at <= end) {
                // The cap cuts in the order in which rows were added, not by date: with a cap of 2
                // and five matching rows, the two added first are sent. Only matching rows count,
                // and 0 means no cap.
                if (mActivityCap > 0 && out.size() >= mActivityCap) break;
                out.push_back(row);
            }
        }
        return JsonReply(out);
    });
    Route("GET", "/Patient/fullrecent", [this](const RecordedRequest& r) {
        const std::string location = Lower(r.QueryValue("locationid").value_or(""));
        std::lock_guard lock(mMutex);
        Json out = Json::array();
        for (const auto& row : mActivity) {
            // Neither the time bounds nor the cap apply to this route.
            if (location.empty() || Lower(Text(row, "locationid")) == location) {
                out.push_back(row);
            }
        }
        return JsonReply(out);
    });
    Route("GET", "/Patient/today", [this](const RecordedRequest& r) {
        const std::string location = Lower(r.QueryValue("locationid").value_or(""));
        std::lock_guard lock(mMutex);
        Json out = Json::array();
        for (const auto& p : mPatients) {
            if (mToday.count(Lower(Text(p, "id"))) &&
                (location.empty() || Lower(Text(p, "locationid")) == location)) {
                out.push_back(p);
            }
        }
        return JsonReply(out);
    });

    // Reference data.
    auto byLocation = [this](const std::vector<Json>& rows, const RecordedRequest& r) {
        const std::string location = Lower(r.QueryValue("locationid").value_or(""));
        std::lock_guard lock(mMutex);
        Json out = Json::array();
        for (const auto& row : rows) {
            if (Lower(Text(row, "locationid")) == location) {
                out.push_back(row);
            }
        }
        return JsonReply(out);
    };
    Route("GET", "/Modality", [this, byLocation](const RecordedRequest& r) { return byLocation(mModalities, r); });
    Route("GET", "/Device", [this, byLocation](const RecordedRequest& r) {
        // byLocation has given the lock up again when it returns, so it can be taken here for
        // mFollowSaves and mImages.
        ScriptedReply reply = byLocation(mDevices, r);
        std::lock_guard lock(mMutex);
        if (!mFollowSaves) return reply;
        // The counts are added to a copy parsed from the reply. The stored devices stay without
        // "imagecount", so it is worked out anew for each request.
        Json devices = Json::parse(reply.Body);
        for (auto& d : devices) {
            // A count that a test has given to the device is kept.
            if (Find(d, "imagecount")) continue;
            const std::string id = Lower(Text(d, "id"));
            // Counts the device's images except hidden ones: three images, one with IsHidden true,
            // give 2. Only a boolean true hides an image; a missing or null value, or text, leaves
            // it counted.
            d["imagecount"] = std::count_if(mImages.begin(), mImages.end(), [&](const Json& i) {
                const Json* hidden = Find(i, "IsHidden");
                return Lower(Text(i, "DeviceId")) == id && !(hidden && hidden->is_boolean() && hidden->get<bool>());
            });
        }
        return JsonReply(devices);
    });
    Route("GET", "/Modality/dicom", [this](const RecordedRequest&) {
        std::lock_guard lock(mMutex);
        return JsonReply(Array(mModalityTypes));
    });
    Route("POST", "/Device", [this](const RecordedRequest& r) {
        Json body = ParseBody(r);
        if (!body.is_object() || Text(body, "name").empty()) {
            return JsonReply(Json{{"message", "A device name is required"}, {"status", 400}}, 400);
        }
        return JsonReply(AddDevice(std::move(body)));
    });
    Route("GET", "/Location", [this](const RecordedRequest&) {
        std::lock_guard lock(mMutex);
        Json out = Json::array();
        for (const auto& l : mLocations) {
            // Compared as text, so a location seeded with tenant "1" matches like one with the
            // number 1. Locations of further tenants are left out.
            if (Text(l, "tenantid") == std::to_string(mTenantId)) {
                out.push_back(l);
            }
        }
        return JsonReply(out);
    });

    // Error log and the diagnostic probe: nothing but the status.
    Route("POST", "/TalError", [this](const RecordedRequest& r) {
        const Json body = ParseBody(r);
        if (!body.is_object()) {
            return JsonReply(Json{{"message", "An error record is required"}, {"status", 400}}, 400);
        }
        std::lock_guard lock(mMutex);
        mErrorLog.push_back(body);
        ScriptedReply reply;
        // The reply has a status but no body, so a client must not try to parse it as JSON.
        reply.Status = 201;
        return reply;
    });
    Route("GET", "/AuthTest/legacy", [](const RecordedRequest&) { return ScriptedReply::Text("ok"); });
}

// The store is borrowed, not owned. Pass nullptr before it is destroyed; the routes use the
// pointer only under mMutex, so once this returns no request is still using the old store.
void FakeCloud::SetBlobStore(const FakeBlobStore* store) {
    std::lock_guard lock(mMutex);
    mBlobStore = store;
}

// Checked by Dispatch against "X-ZUMO-AUTH" on the "/tables/" routes only; the token of
// SetAccessToken plays no part there.
void FakeCloud::SetMobileServiceToken(std::string token) {
    std::lock_guard lock(mMutex);
    mMobileToken = std::move(token);
}

// In the order in which the requests were handled. Requests that a fault or a 401 kept from the
// handler are not in it, nor are those whose body was not an object.
std::vector<FakeCloud::LegacyImageUpdate> FakeCloud::LegacyImageUpdates() const {
    std::lock_guard lock(mMutex);
    return mLegacyUpdates;
}

std::vector<std::vector<std::pair<std::string, std::string>>> FakeCloud::LegacyImageQueries() const {
    std::lock_guard lock(mMutex);
    return mLegacyQueries;
}

// Applies to GET /Patient/v2/recent only, from the next request on; 0 lifts the cap.
void FakeCloud::SetActivityFeedCap(size_t rows) {
    std::lock_guard lock(mMutex);
    mActivityCap = rows;
}

} // namespace TestKit
