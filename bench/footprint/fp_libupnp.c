/*
 * The footprint benchmark's control point on libupnp 1.8, written the way
 * its sample control point is: UpnpInit2 on one interface,
 * UpnpRegisterClient, UpnpSearchAsync for MediaRenderer:1, the
 * description read with UpnpDownloadXmlDoc in the search callback,
 * UpnpSubscribeAsync to AVTransport and RenderingControl, and
 * UpnpSendActionAsync GetVolume to every renderer once a second from the
 * main thread. Callbacks run on the library's thread pool, so the table
 * of renderers is under a mutex. After SECONDS it prints one JSON line:
 *
 *   fp_libupnp INTERFACE SECONDS
 *   {"found": N, "ok": N, "errors": N, "events": N}
 *
 * events counts UPNP_EVENT_RECEIVED: the sign that the subscriptions took.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#define MAX_RENDERERS 256
#define RENDERER_TYPE "urn:schemas-upnp-org:device:MediaRenderer:1"
#define RC_TYPE "urn:schemas-upnp-org:service:RenderingControl:1"
#define AVT_TYPE "urn:schemas-upnp-org:service:AVTransport:1"

struct renderer {
    char udn[256];
    char rc_control[512];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct renderer renderers[MAX_RENDERERS];
static int found;
static long ok, errors, events;
static UpnpClient_Handle handle = -1;

static char *child_text(IXML_Element *parent, const char *name) {
    IXML_NodeList *list = ixmlElement_getElementsByTagName(parent, name);
    char *text = NULL;
    if (list) {
        IXML_Node *child = ixmlNode_getFirstChild(ixmlNodeList_item(list, 0));
        if (child) text = strdup(ixmlNode_getNodeValue(child));
        ixmlNodeList_free(list);
    }
    return text;
}

static int on_subscribed(Upnp_EventType type, const void *event, void *cookie) {
    (void)type;
    (void)event;
    (void)cookie;
    return 0;
}

/* Reads the description, subscribes to both services and keeps the
 * RenderingControl control URL. */
static void add_renderer(const char *location) {
    IXML_Document *doc = NULL;
    if (UpnpDownloadXmlDoc(location, &doc) != UPNP_E_SUCCESS) return;
    IXML_NodeList *udns = ixmlDocument_getElementsByTagName(doc, "UDN");
    IXML_Node *udn_text = udns ? ixmlNode_getFirstChild(ixmlNodeList_item(udns, 0)) : NULL;
    const char *udn = udn_text ? ixmlNode_getNodeValue(udn_text) : NULL;
    char rc_control[512] = "";
    pthread_mutex_lock(&lock);
    int known = 0, slot = -1;
    for (int i = 0; udn && i < MAX_RENDERERS; ++i) {
        if (strcmp(renderers[i].udn, udn) == 0) known = 1;
        if (slot < 0 && renderers[i].udn[0] == '\0') slot = i;
    }
    if (udn && !known && slot >= 0)
        snprintf(renderers[slot].udn, sizeof renderers[slot].udn, "%s", udn);
    pthread_mutex_unlock(&lock);
    if (!udn || known || slot < 0) goto done;

    IXML_NodeList *services = ixmlDocument_getElementsByTagName(doc, "service");
    const unsigned long n = services ? ixmlNodeList_length(services) : 0;
    for (unsigned long i = 0; i < n; ++i) {
        IXML_Element *service = (IXML_Element *)ixmlNodeList_item(services, i);
        char *type = child_text(service, "serviceType");
        char *control = child_text(service, "controlURL");
        char *event = child_text(service, "eventSubURL");
        char url[512];
        if (type && control && event &&
            (strcmp(type, RC_TYPE) == 0 || strcmp(type, AVT_TYPE) == 0)) {
            if (strcmp(type, RC_TYPE) == 0 && strlen(location) + strlen(control) < sizeof url &&
                UpnpResolveURL(location, control, url) == UPNP_E_SUCCESS)
                snprintf(rc_control, sizeof rc_control, "%s", url);
            if (strlen(location) + strlen(event) < sizeof url &&
                UpnpResolveURL(location, event, url) == UPNP_E_SUCCESS)
                UpnpSubscribeAsync(handle, url, 1800, on_subscribed, NULL);
        }
        free(type);
        free(control);
        free(event);
    }
    if (services) ixmlNodeList_free(services);
    pthread_mutex_lock(&lock);
    snprintf(renderers[slot].rc_control, sizeof renderers[slot].rc_control, "%s", rc_control);
    ++found;
    pthread_mutex_unlock(&lock);
done:
    if (udns) ixmlNodeList_free(udns);
    ixmlDocument_free(doc);
}

static int on_event(Upnp_EventType type, const void *event, void *cookie) {
    (void)cookie;
    switch (type) {
    case UPNP_DISCOVERY_SEARCH_RESULT:
    case UPNP_DISCOVERY_ADVERTISEMENT_ALIVE: {
        const UpnpDiscovery *d = event;
        if (UpnpDiscovery_get_ErrCode(d) == UPNP_E_SUCCESS &&
            strcmp(UpnpDiscovery_get_DeviceType_cstr(d), RENDERER_TYPE) == 0)
            add_renderer(UpnpDiscovery_get_Location_cstr(d));
        break;
    }
    case UPNP_CONTROL_ACTION_COMPLETE: {
        const UpnpActionComplete *a = event;
        const int failed = UpnpActionComplete_get_ErrCode(a) != UPNP_E_SUCCESS ||
                           !UpnpActionComplete_get_ActionResult(a);
        pthread_mutex_lock(&lock);
        if (failed)
            ++errors;
        else
            ++ok;
        pthread_mutex_unlock(&lock);
        break;
    }
    case UPNP_EVENT_RECEIVED:
        pthread_mutex_lock(&lock);
        ++events;
        pthread_mutex_unlock(&lock);
        break;
    default: break;
    }
    return 0;
}

static void get_volumes(void) {
    char urls[MAX_RENDERERS][512];
    int n = 0;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < MAX_RENDERERS; ++i)
        if (renderers[i].rc_control[0]) memcpy(urls[n++], renderers[i].rc_control, 512);
    pthread_mutex_unlock(&lock);
    for (int i = 0; i < n; ++i) {
        IXML_Document *action =
            UpnpMakeAction("GetVolume", RC_TYPE, 2, "InstanceID", "0", "Channel", "Master");
        if (UpnpSendActionAsync(handle, urls[i], RC_TYPE, NULL, action, on_event, NULL) !=
            UPNP_E_SUCCESS) {
            pthread_mutex_lock(&lock);
            ++errors;
            pthread_mutex_unlock(&lock);
        }
        ixmlDocument_free(action);
    }
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: fp_libupnp INTERFACE SECONDS\n");
        return 2;
    }
    const int seconds = atoi(argv[2]);
    if (UpnpInit2(argv[1], 0) != UPNP_E_SUCCESS ||
        UpnpRegisterClient(on_event, NULL, &handle) != UPNP_E_SUCCESS) {
        fprintf(stderr, "fp_libupnp: libupnp did not start\n");
        return 1;
    }
    UpnpSearchAsync(handle, 3, RENDERER_TYPE, NULL);
    for (int s = 1; s <= seconds; ++s) {
        sleep(1);
        if (s == 5) UpnpSearchAsync(handle, 3, RENDERER_TYPE, NULL);
        get_volumes();
    }
    pthread_mutex_lock(&lock);
    printf("{\"found\": %d, \"ok\": %ld, \"errors\": %ld, \"events\": %ld}\n", found, ok, errors,
           events);
    pthread_mutex_unlock(&lock);
    fflush(stdout);
    UpnpUnRegisterClient(handle);
    UpnpFinish();
    return 0;
}
