/*
 * Gives tests of the remote source list the steps they share: storing a registry, reading it back
 * from its file, and selecting rows and typing on the open page. Store has to run before the page
 * opens for its load to see the entries. Comparing Stored with Titles tells what was saved from
 * what is merely shown.
 */
#pragma once

#include "pages/configuration/ConfigPageFixture.h"

#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ConfigPageTest {

using RemoteAe = TalWinRT::Entities::DicomRemoteApplicationEntity;

// The configuration page with a registry of remote sources stored before it opens.
class RemoteConsoleFixture : public ConfigPageFixture {
protected:
    static RemoteAe Source(const std::string& name, const std::string& ae, const std::string& host, int port) {
        RemoteAe e;
        e.FriendlyName = name;
        e.AETitle = ae;
        e.Host = host;
        e.Port = port;
        return e;
    }
    static void Store(const std::vector<RemoteAe>& sources) {
        DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities(sources);
    }
    // The registry as stored in its file now.
    static std::vector<RemoteAe> Stored() { return DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true); }
    // Reads the file anew on each call and returns the first entry whose title matches without
    // regard to case; entries without a title are skipped.
    static std::optional<RemoteAe> StoredEntry(const std::string& ae) {
        for (const auto& e : Stored()) {
            if (e.AETitle && Platform::Runtime::Text::EqualsIgnoreCase(*e.AETitle, ae)) return e;
        }
        return std::nullopt;
    }
    static std::vector<std::string> Titles(const ConfigPage& page) {
        std::vector<std::string> titles;
        if (page.mRemoteSourceRows) {
            for (const auto& r : page.mRemoteSourceRows->Snapshot()) titles.push_back(r->AETitle.value_or("(none)"));
        }
        return titles;
    }
    // The title must match in exact case here, unlike in StoredEntry, and the page must already
    // have its rows. A failed ASSERT leaves only this method, so the calling test goes on.
    void Select(ConfigPage& page, const std::string& ae) {
        const auto rows = page.mRemoteSourceRows->Snapshot();
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r->AETitle == ae; });
        ASSERT_NE(it, rows.end()) << ae;
        page.listViewRemoteScuSources->SelectedIndex(static_cast<int>(it - rows.begin()));
        Settle(page);
    }
    // Types into an editor box as the user does and lets its change report arrive.
    void Type(ConfigPage& page, const std::shared_ptr<Platform::Xaml::TextBox>& box, const std::string& text) {
        box->TypeText(text);
        Settle(page);
    }
    static std::string Status(const ConfigPage& page) { return page.txtRemoteScuOperationStatus->Text(); }
    std::vector<std::string> DialogTitles() const {
        std::vector<std::string> titles;
        for (const auto& d : Dialogs()) titles.push_back(d.Title);
        return titles;
    }
};

} // namespace ConfigPageTest
