/*
 * Turns logind's sleep signal into two callbacks. Both Watch functions obtain a D-Bus connection
 * and pass it to State::Subscribe, which stores the handlers and registers OnSignal with the State
 * as its user data. The watcher owns that State, so destroying the watcher ends the subscription
 * and releases the connection. GLib delivers the signal in the thread-default main context of the
 * thread that subscribed, so the Watch call has to come from a thread whose context is being run.
 */
#include "platform/appmodel/SystemResumeWatcher.h"

#include <gio/gio.h>

namespace Platform::AppModel {

struct SystemResumeWatcher::State {
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    Handler onResumed;
    Handler onSuspending;

    ~State() {
        if (connection) {
            // Unsubscribing needs the connection, so it comes before the reference is dropped.
            if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
            g_object_unref(connection);
        }
    }

    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer self) {
        // g_variant_get needs a value of the type it is told; a signal with other contents is
        // ignored.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        // GLib writes a gboolean, which is an int; a bool here would be overrun.
        gboolean goingToSleep = TRUE;
        g_variant_get(parameters, "(b)", &goingToSleep);
        auto* state = static_cast<State*>(self);
        if (!goingToSleep && state->onResumed) state->onResumed();
        if (goingToSleep && state->onSuspending) state->onSuspending();
    }

    static std::unique_ptr<SystemResumeWatcher> Subscribe(GDBusConnection* connection, const char* sender,
                                                          Handler onResumed, Handler onSuspending) {
        // Takes over the caller's reference to connection. Null means that connecting failed.
        if (!connection) return nullptr;
        // A bus that goes away must not end the application, as GLib's shared connections
        // otherwise do.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        auto state = std::make_unique<State>();
        state->connection = connection;
        state->onResumed = std::move(onResumed);
        state->onSuspending = std::move(onSuspending);
        // The raw pointer stays valid when the unique_ptr is moved below, as the State itself does
        // not move. The handlers are set before this so that a signal finds them.
        state->subscription = g_dbus_connection_signal_subscribe(
            connection, sender, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1", nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &State::OnSignal, state.get(), nullptr);
        return std::unique_ptr<SystemResumeWatcher>(new SystemResumeWatcher(std::move(state)));
    }
};

SystemResumeWatcher::SystemResumeWatcher(std::unique_ptr<State> state) : mState(std::move(state)) {}
SystemResumeWatcher::~SystemResumeWatcher() = default;

std::unique_ptr<SystemResumeWatcher> SystemResumeWatcher::WatchSystemBus(Handler onResumed, Handler onSuspending) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (error) g_error_free(error);
    return State::Subscribe(connection, "org.freedesktop.login1", std::move(onResumed), std::move(onSuspending));
}

std::unique_ptr<SystemResumeWatcher> SystemResumeWatcher::WatchBusAddress(const std::string& address,
                                                                          Handler onResumed, Handler onSuspending) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return State::Subscribe(connection, nullptr, std::move(onResumed), std::move(onSuspending));
}

} // namespace Platform::AppModel
