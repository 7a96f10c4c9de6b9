/*
 * The footprint benchmark's control point on GUPnP 1.6 directly, as its
 * documentation shows one: a context manager for every interface, a
 * control point for MediaRenderer:1 on each context (HTTP with the proxy
 * resolver off), a subscription to AVTransport and RenderingControl of
 * every renderer found, and GetVolume to each once a second. After
 * SECONDS it prints one JSON line and ends:
 *
 *   fp_gupnp SECONDS
 *   {"found": N, "ok": N, "errors": N, "events": N}
 *
 * events counts the LastChange notifications: the sign that the
 * subscriptions took.
 */
#include <libgupnp/gupnp.h>
#include <stdio.h>
#include <stdlib.h>

#define MAX_RENDERERS 256
#define RC_TYPE "urn:schemas-upnp-org:service:RenderingControl:1"
#define AVT_TYPE "urn:schemas-upnp-org:service:AVTransport:1"

struct renderer {
    GUPnPDeviceProxy *device;
    GUPnPServiceProxy *rendering;
    GUPnPServiceProxy *transport;
};

static struct renderer renderers[MAX_RENDERERS];
static int found;
static long ok, errors, events;

static void on_last_change(GUPnPServiceProxy *proxy, const char *variable, GValue *value,
                           gpointer user) {
    (void)proxy;
    (void)variable;
    (void)value;
    (void)user;
    ++events;
}

static GUPnPServiceProxy *subscribe(GUPnPDeviceProxy *device, const char *type) {
    GUPnPServiceInfo *info = gupnp_device_info_get_service(GUPNP_DEVICE_INFO(device), type);
    if (!info) return NULL;
    GUPnPServiceProxy *proxy = GUPNP_SERVICE_PROXY(info);
    gupnp_service_proxy_add_notify(proxy, "LastChange", G_TYPE_STRING, on_last_change, NULL);
    gupnp_service_proxy_set_subscribed(proxy, TRUE);
    return proxy;
}

static void on_available(GUPnPControlPoint *cp, GUPnPDeviceProxy *device, gpointer user) {
    (void)cp;
    (void)user;
    for (int i = 0; i < MAX_RENDERERS; ++i) {
        if (renderers[i].device &&
            g_strcmp0(gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(renderers[i].device)),
                      gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(device))) == 0)
            return;  // the same renderer seen on another interface
    }
    for (int i = 0; i < MAX_RENDERERS; ++i)
        if (!renderers[i].device) {
            renderers[i].device = g_object_ref(device);
            renderers[i].rendering = subscribe(device, RC_TYPE);
            renderers[i].transport = subscribe(device, AVT_TYPE);
            ++found;
            return;
        }
}

static void on_unavailable(GUPnPControlPoint *cp, GUPnPDeviceProxy *device, gpointer user) {
    (void)cp;
    (void)user;
    for (int i = 0; i < MAX_RENDERERS; ++i)
        if (renderers[i].device == device) {
            g_clear_object(&renderers[i].rendering);
            g_clear_object(&renderers[i].transport);
            g_clear_object(&renderers[i].device);
        }
}

static void on_volume(GObject *source, GAsyncResult *result, gpointer user) {
    (void)user;
    GError *error = NULL;
    GUPnPServiceProxyAction *action =
        gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(source), result, &error);
    guint volume = 0;
    if (action && gupnp_service_proxy_action_get_result(action, &error, "CurrentVolume",
                                                        G_TYPE_UINT, &volume, NULL))
        ++ok;
    else
        ++errors;
    g_clear_error(&error);
    // The action stays the proxy's: finish hands it out without a reference.
}

static gboolean every_second(gpointer data) {
    (void)data;
    for (int i = 0; i < MAX_RENDERERS; ++i) {
        if (!renderers[i].rendering) continue;
        GUPnPServiceProxyAction *action = gupnp_service_proxy_action_new(
            "GetVolume", "InstanceID", G_TYPE_UINT, 0u, "Channel", G_TYPE_STRING, "Master", NULL);
        gupnp_service_proxy_call_action_async(renderers[i].rendering, action, NULL, on_volume,
                                              NULL);
        gupnp_service_proxy_action_unref(action);
    }
    return G_SOURCE_CONTINUE;
}

static void on_context(GUPnPContextManager *manager, GUPnPContext *context, gpointer user) {
    (void)user;
    GProxyResolver *direct = g_simple_proxy_resolver_new(NULL, NULL);
    soup_session_set_proxy_resolver(gupnp_context_get_session(context), direct);
    g_object_unref(direct);
    GUPnPControlPoint *cp =
        gupnp_control_point_new(context, "urn:schemas-upnp-org:device:MediaRenderer:1");
    g_signal_connect(cp, "device-proxy-available", G_CALLBACK(on_available), NULL);
    g_signal_connect(cp, "device-proxy-unavailable", G_CALLBACK(on_unavailable), NULL);
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(cp), TRUE);
    gupnp_context_manager_manage_control_point(manager, cp);
    g_object_unref(cp);
}

static gboolean time_up(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 30;
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    GUPnPContextManager *manager =
        gupnp_context_manager_create_full(GSSDP_UDA_VERSION_1_0, G_SOCKET_FAMILY_IPV4, 0);
    g_signal_connect(manager, "context-available", G_CALLBACK(on_context), NULL);
    g_timeout_add_seconds(1, every_second, NULL);
    g_timeout_add_seconds(seconds, time_up, loop);
    g_main_loop_run(loop);
    printf("{\"found\": %d, \"ok\": %ld, \"errors\": %ld, \"events\": %ld}\n", found, ok, errors,
           events);
    fflush(stdout);
    g_object_unref(manager);
    g_main_loop_unref(loop);
    return 0;
}
