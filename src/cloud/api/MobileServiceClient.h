#pragma once

#include "appcore/App.h"
#include "appcore/AppValue.h"
#include "cloud/api/FormUrlEncoding.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Net {
class HttpClient;
}

namespace TalWinRT {
class Img;
}

namespace TalWinRT {

// The client of the legacy cloud data service, reduced to what the sign-in and the upload
// need of it: the service's address and application key (deployment settings), the
// current user whose token its requests carry, and the update of an image record.
class MobileServiceClient {
public:
    MobileServiceClient(std::string applicationUri, std::string applicationKey);

    // The process's client (App.aMobileService), made from the deployment on first use.
    static std::shared_ptr<MobileServiceClient> Instance();
    static void InstallInstance(std::shared_ptr<MobileServiceClient> client);

    const std::string& ApplicationUri() const { return mApplicationUri; }
    const std::string& ApplicationKey() const { return mApplicationKey; }

    AppValue<std::optional<MobileServiceUser>> CurrentUser;

    // Updates img in the service's image table: PATCH "tables/Img/<id>" with the image's
    // JSON, the parameters as the query, the application key in "X-ZUMO-APPLICATION" and
    // the user's token in "X-ZUMO-AUTH" (CurrentUser, else the signed-in App user). Raises
    // when no user is signed in, the request fails or the service answers other than 2xx.
    void UpdateImgAsync(const Img& img, const FormParameters& parameters);
    // The default query of the image table with the parameters added, in one request
    // without paging (GET "tables/Img"): the records the service returns, in its order.
    // Raises as UpdateImgAsync does, and when the reply is not a list of records.
    std::vector<Img> QueryImgTableAsync(const FormParameters& parameters);

    ~MobileServiceClient();

private:
    // The address of a table path with the signed-in user's headers; raises without a user
    // or an address.
    std::string SignedTableUri(const std::string& path, std::vector<std::pair<std::string, std::string>>& headers) const;

    std::unique_ptr<Platform::Net::HttpClient> mHttp;
    std::string mApplicationUri;
    std::string mApplicationKey;
};

} // namespace TalWinRT
