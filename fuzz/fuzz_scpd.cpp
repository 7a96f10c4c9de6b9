/*
 * Fuzz target: what the stack takes from a service's SCPD, the table of
 * its actions and Volume's allowed range. The input is the SCPD's bytes.
 *
 * Read or not, nothing but an SCPD gives a table; every named action of
 * its actionList is found in the table; the range is either none (-1/-1)
 * or within 0..65535 with a maximum above zero, and none at all for a
 * service other than RenderingControl.
 */
#include <cstring>
#include <string>

#include "description_records.h"
#include "fuzz_support.h"
#include "upnp_description.h"

using namespace upnp_description;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string body(reinterpret_cast<const char *>(data), size);
    gupnp_adapter::scpd_facts rendering, other;
    const bool read = gupnp_adapter::read_scpd(body, "http://192.0.2.1/scpd.xml", true, &rendering);
    FUZZ_CHECK(read == gupnp_adapter::read_scpd(body, "http://192.0.2.1/scpd.xml", false, &other));
    if (!read) return 0;
    FUZZ_CHECK(other.volume_min == -1 && other.volume_max == -1);
    FUZZ_CHECK(other.actions == rendering.actions);
    const int lo = rendering.volume_min, hi = rendering.volume_max;
    FUZZ_CHECK((lo == -1 && hi == -1) || (lo >= 0 && lo <= hi && hi > 0 && hi <= 65535));

    const rcxml::Document doc = read_document(body.data(), body.size());
    const rcxml::Node *root = doc.root();
    FUZZ_CHECK(root && rcxml::local_name(root) == "scpd");
    const rcxml::Node *list = child_element(root, "actionList");
    for (const rcxml::Node *a = list ? list->first_child : nullptr; a; a = a->next) {
        if (rcxml::local_name(a) != "action") continue;
        const std::string name = child_text(a, "name");
        if (!name.empty()) FUZZ_CHECK(find_action(rendering.actions, name.c_str()) != nullptr);
    }
    return 0;
}
