#pragma once

#include "appcore/AppValue.h"
#include "model/INotifyPropertyChanged.h"
#include "platform/xaml/ObservableCollection.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

// The process-wide model of the DSLR camera connection that the gallery's camera flyout
// binds to. The companion camera program is driven through empty command files written
// into the inbox's camera/cmd folder and answers with result files that reach the working
// folder like any inbox file. Properties are read and changed on the UI thread; the
// result handlers post their work there.
class CameraMgr : public INotifyPropertyChanged {
public:
    enum class CameraAPIs { MAID3 = 0, EDSDK = 1, UNSUPPORTED = 2 };
    enum class ShootingModes { None = 0, RedFree = 1, Color = 2, FA = 3 };
    using TextList = Platform::Xaml::ObservableCollection<std::string>;

    static std::shared_ptr<CameraMgr> Instance();
    // A fresh model for each test.
    static void ResetForTests();

    // Relative to the inbox root; backslashes separate folders as the companion program
    // writes them.
    static constexpr const char* mCmdOutboxPath = "camera\\cmd";
    // The inbox root, looked up once and kept for the process.
    static inline AppValue<std::optional<std::filesystem::path>> mWatchFolder;

    // ---- Bound state
    std::shared_ptr<TextList> Cameras() const { return mCameras; }
    void Cameras(std::shared_ptr<TextList> value);
    std::shared_ptr<TextList> TvList() const { return mTvList; }
    void TvList(std::shared_ptr<TextList> value);
    std::shared_ptr<TextList> ISOList() const { return mISOList; }
    void ISOList(std::shared_ptr<TextList> value);
    std::shared_ptr<TextList> PictureStyleList() const { return mPictureStyleList; }
    void PictureStyleList(std::shared_ptr<TextList> value);

    int32_t CamerasSelectedIndex() const { return mCamerasSelectedIndex; }
    // Also derives CameraType and CameraAPI from the entry at that position.
    void CamerasSelectedIndex(int32_t value);
    const std::optional<std::string>& CameraType() const { return mCameraType; }
    CameraAPIs CameraAPI() const { return mCameraAPI; }
    void CameraAPI(CameraAPIs value) { SetAndNotify(mCameraAPI, value, "CameraAPI"); }
    const std::string& CamerasPlaceholderText() const { return mCamerasPlaceholderText; }
    void CamerasPlaceholderText(std::string value) {
        SetAndNotify(mCamerasPlaceholderText, std::move(value), "CamerasPlaceholderText");
    }
    bool IsBtnConnectEnabled() const { return mIsBtnConnectEnabled; }
    void IsBtnConnectEnabled(bool value) { SetAndNotify(mIsBtnConnectEnabled, value, "IsBtnConnectEnabled"); }
    const std::string& BtnConnectContent() const { return mBtnConnectContent; }
    void BtnConnectContent(std::string value) { SetAndNotify(mBtnConnectContent, std::move(value), "BtnConnectContent"); }

    // Owned by the gallery; read when camera images are stamped.
    ShootingModes ShootingMode = ShootingModes::None;
    int32_t FASecondsTotal = 0;
    int32_t FAMinutesTotal = 0;
    int32_t FASecondsInterval = 0;
    int32_t FAMinutesInterval = 0;

    int32_t TvSelectedIndex() const { return mTvSelectedIndex; }
    void TvSelectedIndex(int32_t value) { SetAndNotify(mTvSelectedIndex, value, "TvSelectedIndex"); }
    int32_t ISOSelectedIndex() const { return mISOSelectedIndex; }
    void ISOSelectedIndex(int32_t value) { SetAndNotify(mISOSelectedIndex, value, "ISOSelectedIndex"); }
    int32_t PictureStyleSelectedIndex() const { return mPictureStyleSelectedIndex; }
    void PictureStyleSelectedIndex(int32_t value) {
        SetAndNotify(mPictureStyleSelectedIndex, value, "PictureStyleSelectedIndex");
    }
    // Echo guards: off while a selection the camera reported is applied, so that the
    // gallery does not send it back.
    bool IsTvSelectedIndexHandlerEnabled = true;
    bool IsISOSelectedIndexHandlerEnabled = true;
    bool IsPictureStyleSelectedIndexHandlerEnabled = true;

    bool IsCameraConnected() const { return mIsCameraConnected; }
    void IsCameraConnected(bool value) { SetAndNotify(mIsCameraConnected, value, "IsCameraConnected"); }
    const std::string& StatusText() const { return mStatusText; }
    void StatusText(std::string value);

    // ---- Commands and results

    // Writes the command file(s); needs a selected camera for every command but
    // "RefreshCamera". Failures are logged, never raised. Blocks on the file system.
    void SendCommand(const std::string& cmd, const std::string& arg);
    // Hands a result file to its handler; a file of another device or an unknown result
    // word stays where it is.
    void ProcessCommand(const std::filesystem::path& cmdFile);

    // Handlers that read their file post that work to the UI thread and return.
    void RefreshCameraResult(const std::filesystem::path& cmdFile);
    void UpdateTvListResult(const std::filesystem::path& cmdFile);
    void UpdateISOListResult(const std::filesystem::path& cmdFile);
    void UpdatePictureStyleListResult(const std::filesystem::path& cmdFile);
    void UpdateTvSelectedIndexResult(const std::filesystem::path& cmdFile);
    void UpdateISOSelectedIndexResult(const std::filesystem::path& cmdFile);
    void UpdatePictureStyleSelectedIndexResult(const std::filesystem::path& cmdFile);
    // Done on the UI thread before they return.
    void OpenSessionResult();
    void CloseSessionResult();

    // Empties the three setting lists and their selections; the cameras stay.
    void ClearAllLists();

private:
    enum class SettingList { Tv, ISO, PictureStyle };
    void ApplyListResult(SettingList which, const std::filesystem::path& cmdFile);
    void ApplySelectedIndexResult(SettingList which, const std::filesystem::path& cmdFile);
    void ApplyRefresh(const std::filesystem::path& cmdFile);

    std::shared_ptr<TextList> mCameras = std::make_shared<TextList>();
    std::shared_ptr<TextList> mTvList = std::make_shared<TextList>();
    std::shared_ptr<TextList> mISOList = std::make_shared<TextList>();
    std::shared_ptr<TextList> mPictureStyleList = std::make_shared<TextList>();
    int32_t mCamerasSelectedIndex = -1;
    std::optional<std::string> mCameraType;
    CameraAPIs mCameraAPI = CameraAPIs::UNSUPPORTED;
    std::string mCamerasPlaceholderText = "No Cameras Found";
    bool mIsBtnConnectEnabled = false;
    std::string mBtnConnectContent = "Connect";
    int32_t mTvSelectedIndex = -1;
    int32_t mISOSelectedIndex = -1;
    int32_t mPictureStyleSelectedIndex = -1;
    bool mIsCameraConnected = false;
    std::string mStatusText;
};

} // namespace TalWinRT
