/*
 * Error values in messages: UPnP codes by service, the library's codes and
 * the adapter's.
 */
#include <gtest/gtest.h>

#include "rendercli.h"
#include "upnp_error_names.h"
#include "upnpapi_gupnp.h"

using namespace renderctl;

// Pins the texts shown for error and operation numbers. Codes in the 700s are looked up together
// with the service, since 701 means one thing for transport and another for rendering; 402, 501
// and 602 are checked with one service each. A code without a name yields an empty string, which
// the full description then has to cope with.
TEST(ErrorNames, SevenHundredsDependOnTheService) {
    EXPECT_EQ(upnp_error_name(701, Service::AVTransport), "Transition not available");
    EXPECT_EQ(upnp_error_name(701, Service::RenderingControl), "Invalid Name");
    EXPECT_EQ(upnp_error_name(714, Service::AVTransport), "Illegal MIME-type");
    EXPECT_EQ(upnp_error_name(718, Service::AVTransport), "Invalid InstanceID");
    EXPECT_EQ(upnp_error_name(702, Service::RenderingControl), "Invalid InstanceID");
    EXPECT_EQ(upnp_error_name(714, Service::RenderingControl), "");
    EXPECT_EQ(upnp_error_name(719, Service::AVTransport), "");
    EXPECT_EQ(upnp_error_name(402, Service::RenderingControl), "Invalid Args");
    EXPECT_EQ(upnp_error_name(501, Service::AVTransport), "Action Failed");
    EXPECT_EQ(upnp_error_name(602, Service::AVTransport), "Optional Action Not Implemented");
}

TEST(ErrorNames, OperationsMapToTheirService) {
    // Operation numbers arrive with either sign, and both must lead to the right service.
    EXPECT_EQ(service_of_operation(-RENDERCLI_OP_SET_VOLUME), Service::RenderingControl);
    EXPECT_EQ(service_of_operation(RENDERCLI_OP_GET_MUTE), Service::RenderingControl);
    EXPECT_EQ(service_of_operation(-RENDERCLI_OP_SEEK), Service::AVTransport);
    EXPECT_EQ(operation_label(-RENDERCLI_OP_SET_URL), "set the media URI");
}

TEST(ErrorNames, DescriptionsOfEveryKindOfValue) {
    const std::pair<int, const char *> cases[] = {
        {714, "UPnP error 714 (Illegal MIME-type)"},
        {799, "UPnP error 799"},
        {RENDERCLI_E_FAILED,
         "library not running, or the action could not be sent (RENDERCLI_E_FAILED, -52)"},
        {RENDERCLI_E_NORENDERER, "no such renderer (RENDERCLI_E_NORENDERER, -50)"},
        {UPNPAPI_GUPNP_E_TIMEOUT,
         "no reply within the action timeout (RENDERCLI_APP_E_NOREPLY, -1001)"},
        {UPNPAPI_GUPNP_E_TRANSPORT,
         "connection failed or reply unreadable (RENDERCLI_APP_E_TRANSPORT, -1002)"},
        {-7, "error -7"},
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(describe_error(code, Service::AVTransport), text) << code;
}
