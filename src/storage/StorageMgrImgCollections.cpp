/*
 * Maintains the working image lists: the dirty and print lists take an image once by id, the type
 * list takes names, and the fundus list is derived from Imgs anew when asked for.
 */
#include "storage/StorageMgr.h"

#include "model/Img.h"
#include "platform/runtime/Text.h"

namespace TalWinRT {

namespace {

// When the id is already listed, the object listed first stays and the new one is dropped, even if
// its fields differ.
void AppendUnlessIdListed(StorageMgr::ImgCollection& list, const std::shared_ptr<Img>& img) {
    if (!img) return;
    const auto listed = list.FirstOrNone([&](const std::shared_ptr<Img>& i) { return i && i->Id == img->Id; });
    if (!listed) list.Append(img);
}

bool IsFundusModality(const std::optional<std::string>& modalityName) {
    if (!modalityName) return false;
    // Case is ignored but the whole name must match: "Fundus" passes, "Fundus Photo" does not.
    const std::string upper = Platform::Runtime::Text::ToUpper(*modalityName);
    return upper == "FUNDUS" || upper == "PHOTOGRAPHY" || upper == "POSTERIOR PHOTOGRAPHY";
}

} // namespace

void StorageMgr::AddDirtyImg(const std::shared_ptr<Img>& img) { AppendUnlessIdListed(*DirtyImgs(), img); }
void StorageMgr::AddPrintImg(const std::shared_ptr<Img>& img) { AppendUnlessIdListed(*PrintImgs(), img); }
void StorageMgr::ClearDirtyImgs() { DirtyImgs()->Clear(); }
void StorageMgr::ClearPrintImgs() { PrintImgs()->Clear(); }
void StorageMgr::ClearSelectedImgs() { SelectedImgs()->Clear(); }

void StorageMgr::AddImgType(const std::optional<std::string>& name) {
    const std::string value = name.value_or("");
    const auto types = ImgTypes();
    const auto found = types->FirstOrNone([&](const std::string& entry) { return entry == value; });
    // Blank names are exempt from the duplicate check: "OCT" added twice gives one entry, two null
    // names give two empty ones.
    if (!found || Platform::Runtime::Text::IsBlank(*found)) types->Append(value);
}

std::shared_ptr<StorageMgr::ImgCollection> StorageMgr::FundusImgs() {
    const auto imgs = Imgs();
    if (!imgs) return Get(mFundusImgs);
    std::vector<std::shared_ptr<Img>> fundus;
    for (const auto& img : imgs->Snapshot()) {
        if (img && IsFundusModality(img->ModalityName)) fundus.push_back(img);
    }
    auto rebuilt = std::make_shared<ImgCollection>(std::move(fundus));
    // The filtering is done before the lock is taken; only the pointer swap needs it.
    std::lock_guard lock(mListsMutex);
    mFundusImgs = rebuilt;
    return rebuilt;
}

} // namespace TalWinRT
