/*
 * The in-memory UPnP stack used by the unit suites: the UpnpapiCli* calls
 * of upnpapi_cli.h plus the sd_* controls of stack_double.h. It records
 * each call with copies of its arguments, answers with scripted results,
 * and plays the network only when a test says so: announcements, losses,
 * action completions, events, stop completions.
 *
 * Everything here uses the plain heap, never the tracked allocator, so that
 * the leak check sees only the core's blocks. Misuse is counted with the
 * last message kept; sd_reset() drops every object and may be called at
 * any moment, even from a handler the double is running (a generation
 * number tells the running call not to touch what was dropped).
 */
#include "stack_double.h"
#include "double_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls the core makes through the stack contract land in one process-wide Double, which keeps
// copies of the arguments and answers from scripted results; the sd_* queries read those records
// back. Control flows the other way when a test plays an announcement, loss or event: it goes
// through the handlers the latest start registered, so a start must come first. Action and stop
// completions instead use the handler and cookie stored with their own record, found by index.
// Misuse does not interrupt a run; it is counted for the test to check. The shared state has no
// lock, so one thread must make all the calls.
constexpr const char *kServiceIds[] = {
    "urn:upnp-org:serviceId:AVTransport",
    "urn:upnp-org:serviceId:RenderingControl",
    "urn:upnp-org:serviceId:ConnectionManager",
};
constexpr const char *kServiceTypes[] = {
    "urn:schemas-upnp-org:service:AVTransport:1",
    "urn:schemas-upnp-org:service:RenderingControl:1",
    "urn:schemas-upnp-org:service:ConnectionManager:1",
};
// The two arrays are paired by index, and sd_device_new walks both with the length of the first; a
// missing type would make it read past the end of the second.
static_assert(sizeof kServiceIds == sizeof kServiceTypes, "one type per id");

// The copy comes from strdup, so its owner must release it with std::free, not delete. Null stays
// null, which lets the records show that an argument was missing rather than empty.
char *copy_or_null(const char *text) { return text ? strdup(text) : nullptr; }

// A string that remembers whether it was given at all.
struct Text {
    // Tells a null argument from an empty one: after assign(nullptr) get() returns null, after
    // assign("") it returns an empty string, although value is empty in both cases.
    bool set = false;
    std::string value;
    void assign(const char *text) {
        set = text != nullptr;
        value = text ? text : "";
    }
    // The pointer leads into value, so it holds only until the next assign or until the Text is
    // destroyed.
    const char *get() const { return set ? value.c_str() : nullptr; }
};

// One service of a device. The entry and info records are what the core walks; id and type own the
// strings that info merely points to, and free_device releases them.
struct ServiceEntry {
    UpnpapiCliServiceEntry entry{};
    UpnpapiCliServiceInfo info{};
    char *id = nullptr;
    char *type = nullptr;
};

// The device handle: the contract's record first, so that the core's view
// of the handle and the double's coincide.
struct Device {
    UpnpapiCliDevice base{};
    // Owns the entries in the same order as the linked list in base. Holding pointers matters: the
    // list links point into the entries, which must not move when the vector grows.
    std::vector<ServiceEntry *> services;
    bool actions_known = false;  // sd_device_set_actions was called
    std::vector<std::string> actions;
};
static_assert(offsetof(Device, base) == 0, "the handle is the record");

struct ActionRecord {
    sd_action pub{};
    ~ActionRecord() {
        std::free(pub.action);
        std::free(pub.service_type);
        for (size_t i = 0; i < pub.argc; ++i) {
            std::free(pub.names[i]);
            std::free(pub.values[i]);
        }
        delete[] pub.names;
        delete[] pub.values;
    }
};

// One stop request. Whether it was refused is settled when it is made; finished is set later by
// sd_finish_stop, so a stop is pending while both flags are false.
struct Stop {
    void *stack;
    UpnpapiCliStopDone done;
    void *cookie;
    bool refused;
    bool finished;
};

struct Double {
    // Raised by each sd_reset and carried over into the fresh state. A control that calls a
    // handler notes it before and compares after, to learn whether the handler reset the double.
    uint64_t generation = 0;

    // scripts
    int start_status = 0;
    // Counts down with each refusal, unlike the other scripted results, which stay in force until
    // they are set again or the double is reset.
    int refuse_actions = 0;
    int renew_result = 0;
    int search_urls_result = 0;
    int stop_result = 0;
    void (*start_hook)(void *) = nullptr;
    void *start_hook_ctx = nullptr;

    // handlers of the latest start
    UpnpapiCliDeviceFound found = nullptr;
    UpnpapiCliDeviceLost lost = nullptr;
    UpnpapiCliEvent event = nullptr;
    bool running = false;

    // records
    size_t start_calls = 0;
    Text start_device_type;
    Text start_family;
    int start_flags = 0;
    bool start_reserved_null = false;
    void *stack_handle = nullptr;
    std::vector<Stop> stops;
    size_t renew_calls = 0;
    Text renew_target;
    size_t search_urls_calls = 0;
    std::vector<Text> search_urls;
    // Records are allocated one by one, so a pointer handed out by sd_action_at stays valid while
    // further actions are recorded, until sd_reset deletes them.
    std::vector<ActionRecord *> actions;
    std::vector<Device *> devices;

    size_t misuse = 0;
    std::string last_misuse;
};

Double &dbl() {
    static Double instance;
    return instance;
}

void misuse(const std::string &what) { sd_internal::misuse(what); }

// Stack handles are addresses inside this array: distinct per start, never
// dereferenced by the core, and never null.
char g_stack_tokens[64];

// Looks the handle up by address and does not read through it, so a freed or foreign pointer can
// be checked. Null is returned for a handle not in the list.
Device *live_device(void *handle) {
    for (Device *dev : dbl().devices)
        if (dev == handle) return dev;
    return nullptr;
}

// The info records borrow id and type, so the strings go together with their entry; the caller
// must drop the device from the list as well, as sd_reset does by replacing the whole state.
void free_device(Device *dev) {
    for (ServiceEntry *s : dev->services) {
        std::free(s->id);
        std::free(s->type);
        delete s;
    }
    delete dev;
}

// Appends `s` at the tail of the device's service list; `with_info` gives
// the entry its information record.
void append_entry(Device *dev, ServiceEntry *s, bool with_info) {
    s->entry.info = with_info ? &s->info : nullptr;
    // The first entry becomes the list head in the record the core sees; later ones are linked
    // behind the current tail. The vector must be extended last, since back() has to be the old
    // tail here.
    if (dev->services.empty())
        dev->base.services = &s->entry;
    else
        dev->services.back()->entry.next = &s->entry;
    dev->services.push_back(s);
}

void add_service(Device *dev, const char *id, const char *type) {
    auto *s = new ServiceEntry;
    s->id = copy_or_null(id);
    s->type = copy_or_null(type);
    s->info.service_id = s->id;
    s->info.service_type = s->type;
    append_entry(dev, s, true);
}

// Compares addresses, not text: SD_NULL stands for a null name or value inside a result list,
// where a real null would end the list.
const char *decode(const char *text) { return text == SD_NULL ? nullptr : text; }

}  // namespace

namespace sd_internal {

void misuse(const std::string &what) {
    Double &d = dbl();
    ++d.misuse;
    d.last_misuse = what;
}

uint64_t generation() { return dbl().generation; }

bool refuse_next() {
    Double &d = dbl();
    if (d.refuse_actions <= 0) return false;
    --d.refuse_actions;
    return true;
}

sd_action &record_action(void *handle, const char *service_type, const char *action,
                         const varstruct *args, UpnpapiCliActionDone done, void *cookie) {
    auto *rec = new ActionRecord;
    sd_action &a = rec->pub;
    a.device = handle;
    a.service_type = copy_or_null(service_type);
    a.action = copy_or_null(action);
    a.done = done;
    a.cookie = cookie;
    for (const varstruct *v = args; v; v = v->next) ++a.argc;
    a.names = new char *[a.argc ? a.argc : 1]();
    a.values = new char *[a.argc ? a.argc : 1]();
    size_t i = 0;
    for (const varstruct *v = args; v; v = v->next, ++i) {
        a.names[i] = copy_or_null(v->name);
        a.values[i] = copy_or_null(v->value);
    }
    dbl().actions.push_back(rec);
    return a;
}

}  // namespace sd_internal

extern "C" {

/* ---- the stack contract ---- */

void *UpnpapiCliInitializeEx2(const char *device_type, const char *family, int flags,
                              UpnpapiCliDeviceFound found, UpnpapiCliDeviceLost lost,
                              UpnpapiCliEvent event, void *reserved, int *status) {
    Double &d = dbl();
    // Counted but not refused: the start goes on and replaces the handlers and the recorded
    // arguments of the one before.
    if (d.running) misuse("UpnpapiCliInitializeEx2: started again without a stop");
    ++d.start_calls;
    d.start_device_type.assign(device_type);
    d.start_family.assign(family);
    d.start_flags = flags;
    d.start_reserved_null = reserved == nullptr;
    d.found = found;
    d.lost = lost;
    d.event = event;
    int result = d.start_status;
    // The call count picks the token: the first start gets index 1, the 64th wraps round to index
    // 0. A failed start yields null and leaves the double not running.
    d.stack_handle = result == 0 ? &g_stack_tokens[d.start_calls % sizeof g_stack_tokens] : nullptr;
    d.running = result == 0;
    if (status)
        *status = result;
    else
        misuse("UpnpapiCliInitializeEx2: null status address");

    // Runs after the status and handlers are in place, so the hook can already play announcements
    // before the core has its stack handle. The hook is cleared before it is called, so it fires
    // once and may arm another for the next start.
    if (d.start_hook) {
        auto hook = d.start_hook;
        void *ctx = d.start_hook_ctx;
        d.start_hook = nullptr;
        d.start_hook_ctx = nullptr;
        hook(ctx);
    }
    // The hook may have reset the double; the handle then is gone too.
    return dbl().stack_handle;
}

int UpnpapiCliDeinitializeAsync(void *stack, UpnpapiCliStopDone done, void *cookie) {
    Double &d = dbl();
    bool refused = d.stop_result != 0;
    // Refused requests are recorded too, so sd_stop_calls and the stop indexes count them. The
    // handler is not called from here; completion waits for sd_finish_stop.
    d.stops.push_back(Stop{stack, done, cookie, refused, false});
    // An accepted stop ends the running state at once, so a new start is legal while the
    // completion is still pending. After a refused stop the stack still runs, and another start
    // counts as misuse.
    if (!refused) d.running = false;
    return d.stop_result;
}

int UpnpapiCliRenewDevices(const char *search_target) {
    Double &d = dbl();
    ++d.renew_calls;
    d.renew_target.assign(search_target);
    return d.renew_result;
}

int UpnpapiCliSetAdditionalSearchURLs(void *stack, const char *const *urls) {
    (void)stack;
    Double &d = dbl();
    ++d.search_urls_calls;
    // Each call replaces the list, so sd_search_urls_count gives the size of the latest one, not a
    // total. A null array leaves it empty.
    d.search_urls.clear();
    for (size_t i = 0; urls && urls[i]; ++i) {
        d.search_urls.emplace_back();
        d.search_urls.back().assign(urls[i]);
    }
    return d.search_urls_result;
}

int UpnpapiCliActionAsync(void *device, const char *action, const varstruct *args,
                          UpnpapiCliActionDone done, void *cookie) {
    return UpnpapiCliServiceActionAsync(device, nullptr, action, args, done, cookie);
}

// A null service type is the routed submission of UpnpapiCliActionAsync.
int UpnpapiCliServiceActionAsync(void *device, const char *service_type, const char *action,
                                 const varstruct *args, UpnpapiCliActionDone done, void *cookie) {
    sd_action &a = sd_internal::record_action(device, service_type, action, args, done, cookie);
    Double &d = dbl();

    bool valid = true;
    if (!live_device(device)) {
        misuse("UpnpapiCliActionAsync: device handle not made by the double, or freed");
        valid = false;
    }
    if (!action) {
        misuse("UpnpapiCliActionAsync: null action name");
        valid = false;
    }
    if (!done) {
        misuse("UpnpapiCliActionAsync: null completion handler");
        valid = false;
    }
    if (!valid) return -1;
    if (d.refuse_actions > 0) {
        --d.refuse_actions;
        return -1;
    }
    a.accepted = 1;
    return 0;
}

/* ---- reset and scripts ---- */

void sd_reset(void) {
    Double &d = dbl();
    uint64_t generation = d.generation + 1;
    for (ActionRecord *a : d.actions) delete a;
    for (Device *dev : d.devices) free_device(dev);
    d = Double();
    d.generation = generation;
    sd_internal::reset_servers();
}

void sd_set_start_status(int status) { dbl().start_status = status; }
void sd_refuse_actions(int count) { dbl().refuse_actions = count; }
void sd_set_renew_result(int result) { dbl().renew_result = result; }
void sd_set_search_urls_result(int result) { dbl().search_urls_result = result; }
void sd_set_stop_result(int result) { dbl().stop_result = result; }

// A second call before the start replaces the hook, and a null hook disarms it.
void sd_on_next_start(void (*hook)(void *ctx), void *ctx) {
    dbl().start_hook = hook;
    dbl().start_hook_ctx = ctx;
}

/* ---- what was called ---- */

size_t sd_start_calls(void) { return dbl().start_calls; }
const char *sd_start_device_type(void) { return dbl().start_device_type.get(); }
const char *sd_start_family(void) { return dbl().start_family.get(); }
int sd_start_flags(void) { return dbl().start_flags; }
int sd_start_reserved_was_null(void) { return dbl().start_reserved_null ? 1 : 0; }
void *sd_stack_handle(void) { return dbl().stack_handle; }
size_t sd_stop_calls(void) { return dbl().stops.size(); }

// Reports the handle passed with the latest stop request, refused or not; null can mean that no
// stop was requested or that null was passed.
void *sd_stop_stack_handle(void) {
    const Double &d = dbl();
    return d.stops.empty() ? nullptr : d.stops.back().stack;
}

size_t sd_renew_calls(void) { return dbl().renew_calls; }
const char *sd_renew_target(void) { return dbl().renew_target.get(); }
size_t sd_search_urls_calls(void) { return dbl().search_urls_calls; }
size_t sd_search_urls_count(void) { return dbl().search_urls.size(); }

const char *sd_search_url(size_t index) {
    const Double &d = dbl();
    return index < d.search_urls.size() ? d.search_urls[index].get() : nullptr;
}

size_t sd_action_count(void) { return dbl().actions.size(); }

const sd_action *sd_action_at(size_t index) {
    const Double &d = dbl();
    return index < d.actions.size() ? &d.actions[index]->pub : nullptr;
}

const sd_action *sd_last_action(void) {
    const Double &d = dbl();
    return d.actions.empty() ? nullptr : &d.actions.back()->pub;
}

// The first argument with that exact name wins. Null is returned for a missing argument as well as
// for one whose value was null; the names and argc in the record tell them apart.
const char *sd_action_arg(size_t index, const char *name) {
    const sd_action *a = sd_action_at(index);
    if (!a || !name) return nullptr;
    for (size_t i = 0; i < a->argc; ++i)
        if (a->names[i] && std::strcmp(a->names[i], name) == 0) return a->values[i];
    return nullptr;
}

size_t sd_complete_outstanding(int error) {
    size_t done = 0;
    for (size_t i = 0; i < sd_action_count(); ++i) {
        const sd_action *a = sd_action_at(i);
        if (a->accepted && !a->completed) {
            sd_complete(i, error, nullptr);
            ++done;
        }
    }
    return done;
}

const char *sd_action_name(size_t index) {
    const sd_action *a = sd_action_at(index);
    return a ? a->action : nullptr;
}

/* ---- playing the network ---- */

void *sd_device_new(void) {
    // Builds on the bare device and adds the three standard services in array order, so
    // AVTransport comes first in the list the core walks.
    auto *dev = static_cast<Device *>(sd_device_new_bare());
    for (size_t i = 0; i < sizeof kServiceIds / sizeof kServiceIds[0]; ++i)
        add_service(dev, kServiceIds[i], kServiceTypes[i]);
    return dev;
}

// The handle starts with an empty service list and unknown actions. The double owns it until
// sd_reset; there is no call to release a single device.
void *sd_device_new_bare(void) {
    auto *dev = new Device;
    dbl().devices.push_back(dev);
    return dev;
}

void sd_device_add_service(void *device, const char *service_id, const char *service_type) {
    Device *dev = live_device(device);
    if (!dev) {
        misuse("sd_device_add_service: unknown device");
        return;
    }
    add_service(dev, service_id, service_type);
}

void sd_device_set_actions(void *device, const char *const *names) {
    Device *dev = live_device(device);
    if (!dev) {
        misuse("sd_device_set_actions: unknown device");
        return;
    }
    dev->actions.clear();
    // A null array puts the device back to unknown, while an empty one means that it is known to
    // offer nothing.
    dev->actions_known = names != nullptr;
    for (const char *const *n = names; n && *n; ++n) dev->actions.emplace_back(*n);
}

int UpnpapiCliDeviceOffersAction(void *device, const char *action) {
    Device *dev = live_device(device);
    // Gives -1 when the answer is not known, 1 for an offered action and 0 for one missing from a
    // known list. An unknown device or null name is answered with -1 and not counted as misuse.
    if (!dev || !action || !dev->actions_known) return -1;
    for (const std::string &name : dev->actions)
        if (name == action) return 1;
    return 0;
}

void sd_device_add_empty_entry(void *device, int with_info) {
    Device *dev = live_device(device);
    if (!dev) {
        misuse("sd_device_add_empty_entry: unknown device");
        return;
    }
    auto *s = new ServiceEntry;
    if (with_info) {
        // Information with a type but no id: a lookup by id must skip it
        // without reading the missing id.
        s->type = strdup(kServiceTypes[0]);
        s->info.service_type = s->type;
    }
    append_entry(dev, s, with_info != 0);
}

// Fills in the usual fields and marks the description accepted; a test that needs other values
// passes its own record to sd_announce_desc.
void sd_announce(void *device, const char *udn, const char *friendly_name, const char *location,
                 void *passthrough) {
    UpnpapiCliDeviceDesc desc{};
    desc.passthrough = passthrough;
    desc.udn = udn;
    desc.friendly_name = friendly_name;
    desc.location = location;
    desc.accepted = 1;
    sd_announce_desc(device, &desc);
}

void sd_announce_desc(void *device, const UpnpapiCliDeviceDesc *desc) {
    Double &d = dbl();
    if (!d.found) {
        misuse("sd_announce: no found handler registered");
        return;
    }
    // The record and its strings are the stack's and valid for this call
    // only: hand the core copies, and drop them as soon as it returns.
    UpnpapiCliDeviceDesc copy = desc ? *desc : UpnpapiCliDeviceDesc{};
    char *udn = copy_or_null(copy.udn);
    char *name = copy_or_null(copy.friendly_name);
    char *location = copy_or_null(copy.location);
    copy.udn = udn;
    copy.friendly_name = name;
    copy.location = location;
    // Only locals are touched after this call, so the handler may reset the double.
    d.found(device, desc ? &copy : nullptr);
    std::free(udn);
    std::free(name);
    std::free(location);
}

void sd_lose(void *device) {
    Double &d = dbl();
    if (!d.lost) {
        misuse("sd_lose: no lost handler registered");
        return;
    }
    // The device stays in the double's list, so its handle still passes the checks and late
    // actions on it are accepted.
    d.lost(device, nullptr);
}

void sd_complete(size_t index, int error, const char *const *results) {
    Double &d = dbl();
    if (index >= d.actions.size()) {
        misuse("sd_complete: no action " + std::to_string(index));
        return;
    }
    sd_action &a = d.actions[index]->pub;
    std::string name = a.action ? a.action : "(null)";
    // The status is checked before the handler is looked at, since a refused record may hold a
    // null one.
    if (!a.accepted) {
        misuse("sd_complete: action " + std::to_string(index) + " (" + name + ") was refused");
        return;
    }
    if (a.completed) {
        misuse("sd_complete: action " + std::to_string(index) + " (" + name +
               ") already completed");
        return;
    }
    // Set before the handler runs, so that completing the same action again from inside it is
    // caught as misuse.
    a.completed = 1;

    // Build the result list with writable copies, and keep a second copy
    // of each value to check that the handler restored what it wrote.
    std::vector<varstruct *> nodes;
    std::vector<Text> originals;
    // Names and values alternate up to a null name: "A", "1", "B", SD_NULL, null gives A with
    // value 1 and B with a null value.
    for (size_t i = 0; results && results[i]; i += 2) {
        auto *node = static_cast<varstruct *>(std::calloc(1, sizeof(varstruct)));
        node->name = copy_or_null(decode(results[i]));
        node->value = copy_or_null(decode(results[i + 1]));
        if (!nodes.empty()) nodes.back()->next = node;
        nodes.push_back(node);
        originals.emplace_back();
        originals.back().assign(node->value);
        // With "A", "1", "B", null the second pass takes the terminator as the value of B; going
        // on would step over it and read beyond the array.
        if (!results[i + 1]) break;  // an odd list: the last name has no value
    }
    varstruct *head = nodes.empty() ? nullptr : nodes.front();
    // Copied out of the record because the handler may call sd_reset, which deletes it. The nodes
    // belong to this call and survive a reset.
    void *device = a.device;
    void *cookie = a.cookie;
    UpnpapiCliActionDone done = a.done;
    uint64_t generation = d.generation;

    done(device, cookie, error, head);

    for (size_t i = 0; i < nodes.size(); ++i) {
        varstruct *node = nodes[i];
        const char *want = originals[i].get();
        // Checks the link and the value, not the name. A handler that cuts "a,b" at the comma and
        // leaves it so is caught, because the value then compares as "a".
        bool same = (node->next == (i + 1 < nodes.size() ? nodes[i + 1] : nullptr)) &&
                    ((!want && !node->value) ||
                     (want && node->value && std::strcmp(want, node->value) == 0));
        // After a reset the message would be charged to the fresh state, so it is dropped; the
        // nodes are freed either way.
        if (!same && dbl().generation == generation)
            misuse("sd_complete: result " + std::to_string(i) + " of " + name +
                   " changed by the completion handler");
        std::free(node->name);
        std::free(node->value);
        std::free(node);
    }
}

// Takes the newest record even if it was refused, which sd_complete then reports. The empty case
// is caught first, as count - 1 would wrap round.
void sd_complete_last(int error, const char *const *results) {
    size_t count = sd_action_count();
    if (count == 0) {
        misuse("sd_complete_last: no action recorded");
        return;
    }
    sd_complete(count - 1, error, results);
}

void sd_event(void *device, const char *service_id, const char *variable, const char *value) {
    Double &d = dbl();
    if (!d.event) {
        misuse("sd_event: no event handler registered");
        return;
    }
    // The handler gets the value as const: hand it a private copy and check
    // that it stayed as it was.
    char *sid = copy_or_null(service_id);
    char *var = copy_or_null(variable);
    char *val = copy_or_null(value);
    uint64_t generation = d.generation;
    d.event(device, sid, var, val);
    // Compares with the caller's originals, which must therefore stay valid and unchanged while
    // the handler runs. Arguments given as null are skipped.
    bool same = (!value || std::strcmp(value, val) == 0) &&
                (!service_id || std::strcmp(service_id, sid) == 0) &&
                (!variable || std::strcmp(variable, var) == 0);
    if (!same && dbl().generation == generation)
        misuse("sd_event: the event handler wrote into its const arguments");
    std::free(sid);
    std::free(var);
    std::free(val);
}

void sd_finish_stop(size_t index) {
    Double &d = dbl();
    if (index >= d.stops.size()) {
        misuse("sd_finish_stop: no stop " + std::to_string(index));
        return;
    }
    Stop &stop = d.stops[index];
    if (stop.refused) {
        misuse("sd_finish_stop: stop " + std::to_string(index) + " was refused");
        return;
    }
    if (stop.finished) {
        misuse("sd_finish_stop: stop " + std::to_string(index) + " already finished");
        return;
    }
    stop.finished = true;
    // Copied before the call because the handler may reset the double or request another stop;
    // either can invalidate the reference into the vector.
    UpnpapiCliStopDone done = stop.done;
    void *cookie = stop.cookie;
    // The status passed is 0 here; a scripted stop result affects the request itself, not its
    // completion. A stop requested without a handler is just marked finished.
    if (done) done(cookie, 0);
}

size_t sd_pending_stops(void) {
    size_t pending = 0;
    for (const Stop &stop : dbl().stops)
        if (!stop.refused && !stop.finished) ++pending;
    return pending;
}

// An index past the end counts as not pending and is not reported as misuse, unlike in
// sd_finish_stop.
int sd_stop_pending(size_t index) {
    const Double &d = dbl();
    return index < d.stops.size() && !d.stops[index].refused && !d.stops[index].finished ? 1 : 0;
}

/* ---- checks ---- */

size_t sd_misuse_count(void) { return dbl().misuse; }

// Null until something has been reported; the text is replaced by the next misuse, so a caller
// that needs it longer must copy it.
const char *sd_last_misuse(void) {
    const Double &d = dbl();
    return d.last_misuse.empty() ? nullptr : d.last_misuse.c_str();
}

}  // extern "C"
