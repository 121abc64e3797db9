/*
 * Stores each credential as a keyring item through libsecret's synchronous calls, which block the
 * calling thread until the service answers. Items are found by the two attributes of Schema, so
 * reading and writing have to name them alike. TryOpen probes for the service first; after that,
 * failures surface as std::runtime_error through Fail, except for single items that cannot be read
 * while listing.
 */
#include "platform/security/SecretServiceCredentialStore.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace Platform::Security {

namespace {

// The entry with a null name ends the attribute list. With SECRET_SCHEMA_NONE the schema name
// takes part in matching, so renaming it or an attribute would hide the items stored before.
const SecretSchema* Schema() {
    static const SecretSchema schema = {
        "org.talvane.PasswordCredential",
        SECRET_SCHEMA_NONE,
        {
            {"resource", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes the error's message (never a secret) and frees it.
[[noreturn]] void Fail(const char* what, GError* error) {
    // The text is copied before the error is freed, and a null error still gives a usable message.
    std::string message = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
    if (error) g_error_free(error);
    throw std::runtime_error(message);
}

// Accepts either an explicit bus address or a socket named "bus" in the runtime directory. The
// error_code overload makes exists return false where it would otherwise throw.
bool HasSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

} // namespace

std::unique_ptr<SecretServiceCredentialStore> SecretServiceCredentialStore::TryOpen() {
    if (!HasSessionBus()) return nullptr;
    GError* error = nullptr;
    // Asking for an open session makes this a real test that the service answers. The reference is
    // released at once, as the calls below don't take a service object.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        if (error) g_error_free(error);
        return nullptr;
    }
    g_object_unref(service);
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<SecretServiceCredentialStore>(new SecretServiceCredentialStore());
}

void SecretServiceCredentialStore::Add(const PasswordCredential& credential) {
    GError* error = nullptr;
    // The label is what keyring programs display, such as "mail (anna)"; lookups go by the
    // attributes.
    const std::string label = credential.Resource + " (" + credential.UserName + ")";
    // The variable arguments are name and value pairs closed by a null pointer. An item with the
    // same attributes is replaced.
    const gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   credential.Password.c_str(), nullptr, &error, "resource",
                                                   credential.Resource.c_str(), "username",
                                                   credential.UserName.c_str(), nullptr);
    if (!ok) Fail("Unable to store the credential in the Secret Service", error);
}

void SecretServiceCredentialStore::Remove(const std::string& resource, const std::string& userName) {
    GError* error = nullptr;
    // The result is ignored because FALSE also means that nothing matched; a real failure sets
    // error.
    secret_password_clear_sync(Schema(), nullptr, &error, "resource", resource.c_str(), "username",
                               userName.c_str(), nullptr);
    if (error) Fail("Unable to remove the credential from the Secret Service", error);
}

std::optional<PasswordCredential> SecretServiceCredentialStore::Find(const std::string& resource,
                                                                     const std::string& userName) {
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(Schema(), nullptr, &error, "resource", resource.c_str(),
                                                  "username", userName.c_str(), nullptr);
    if (error) Fail("Unable to read the credential from the Secret Service", error);
    // Null without an error means that there is no such item.
    if (!password) return std::nullopt;
    PasswordCredential credential{resource, userName, password};
    // libsecret's buffer is released with its own function, after the credential has taken its
    // copy.
    secret_password_free(password);
    return credential;
}

std::vector<PasswordCredential> SecretServiceCredentialStore::FindAllByResource(const std::string& resource) {
    GError* error = nullptr;
    // Giving just the resource matches all its user names. The flags ask for all matches instead
    // of the first, unlock locked items and load the secrets along with them.
    GList* items = secret_password_search_sync(
        Schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error, "resource", resource.c_str(), nullptr);
    if (error) Fail("Unable to list the credentials of the Secret Service", error);
    std::vector<PasswordCredential> found;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretRetrievable*>(node->data);
        GHashTable* attributes = secret_retrievable_get_attributes(item);
        // user points into the attribute table, which therefore has to stay alive until the
        // credential has been built.
        const auto* user = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "username")) : nullptr;
        GError* readError = nullptr;
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &readError);
        // An item without a user name or with an unreadable secret is left out, and the rest are
        // still returned.
        if (user && value) {
            const gchar* text = secret_value_get_text(value);
            if (text) found.push_back(PasswordCredential{resource, user, text});
        }
        if (value) secret_value_unref(value);
        if (readError) g_error_free(readError);
        if (attributes) g_hash_table_unref(attributes);
    }
    // Frees the list nodes and drops the reference held on each item.
    g_list_free_full(items, g_object_unref);
    return found;
}

} // namespace Platform::Security
