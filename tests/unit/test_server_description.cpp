/*
 * Media servers read from device descriptions (server_description.cpp):
 * each NAME.xml of tests/data/server_descriptions/ with NAME.expect beside
 * it, which gives the location and announced UDN it is read for (and the
 * document, when another file's), then either "refused" or every field
 * the reader must give. Real captures of minidlna and Rygel's media-export
 * and made-up trees: an embedded server with an escaped name, icons of
 * every kind and URLs relative to URLBase; event URL off the host; no
 * ContentDirectory; the renderer's UDN announced.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "upnp_description.h"

namespace {

using namespace upnp_description;

const std::string kDir = std::string(RC_TEST_DATA_DIR) + "/server_descriptions";

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The recorded descriptions, each NAME.xml (or the document its
// NAME.expect names) with NAME.expect beside it. Listed by name: a 32-bit
// build under emulation cannot always list a directory of the host.
std::vector<std::string> cases() {
    return {"embedded_escaped_name", "event_url_off_host",     "minidlna_1.3",
            "no_content_directory",  "renderer_udn_announced", "rygel_media_export"};
}

class ServerDescription : public ::testing::TestWithParam<std::string> {};

TEST_P(ServerDescription, ReadsAsExpected) {
    std::map<std::string, std::string> expect;
    bool refused = false;
    std::istringstream lines(slurp(kDir + "/" + GetParam() + ".expect"));
    for (std::string line; std::getline(lines, line);) {
        if (line == "refused") {
            refused = true;
            continue;
        }
        const size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        expect[line.substr(0, colon)] = value;
    }
    const std::string file = expect.count("document") ? expect["document"] : GetParam() + ".xml";
    const std::string text = slurp(kDir + "/" + file);
    ASSERT_FALSE(text.empty()) << file;
    const rcxml::Document doc = read_document(text.data(), text.size());
    ASSERT_NE(doc.root(), nullptr);
    server_fields f;
    f.udn = "untouched";
    const bool read = read_server(doc, expect["location"].c_str(), expect["udn"], &f);
    if (refused) {
        EXPECT_FALSE(read);
        EXPECT_EQ(f.udn, "untouched");
        return;
    }
    ASSERT_TRUE(read);
    const std::pair<const char *, const std::string *> fields[] = {
        {"device_type", &f.device_type},
        {"friendly_name", &f.friendly_name},
        {"manufacturer", &f.manufacturer},
        {"model_name", &f.model_name},
        {"model_number", &f.model_number},
        {"icon_url", &f.icon_url},
        {"directory_type", &f.directory_type},
        {"control_url", &f.control_url},
        {"event_url", &f.event_url}};
    EXPECT_EQ(f.udn, expect["udn"]);
    for (const auto &field : fields) {
        ASSERT_TRUE(expect.count(field.first)) << field.first;
        EXPECT_EQ(*field.second, expect[field.first]) << field.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Recorded, ServerDescription, ::testing::ValuesIn(cases()),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Bounds: a name past kServerTextMax is cut on a character boundary, and
// a server nested deeper than the reader walks is not found.
TEST(ServerDescriptionBounds, LongNameCutAndDeepTreeRefused) {
    std::string name;
    while (name.size() < kServerTextMax + 10) name += "é";
    auto server = [](const std::string &udn, const std::string &inner) {
        return "<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
               "<UDN>" +
               udn + "</UDN>" + inner +
               "<serviceList><service><serviceType>urn:schemas-upnp-org:service:"
               "ContentDirectory:1</serviceType><controlURL>/c</controlURL>"
               "<eventSubURL>/e</eventSubURL></service></serviceList></device>";
    };
    const std::string flat =
        "<root>" + server("uuid:a", "<friendlyName>" + name + "</friendlyName>") + "</root>";
    const rcxml::Document doc = read_document(flat.data(), flat.size());
    server_fields f;
    ASSERT_TRUE(read_server(doc, "http://192.0.2.1/d.xml", "uuid:a", &f));
    EXPECT_LE(f.friendly_name.size(), kServerTextMax);
    EXPECT_EQ(f.friendly_name.size() % 2, 0u);  // whole two-byte characters only
    EXPECT_EQ(name.compare(0, f.friendly_name.size(), f.friendly_name), 0);

    std::string deep = server("uuid:deep", "");
    for (int i = 0; i < 12; i++)
        deep = "<device><deviceType>x</deviceType><UDN>uuid:" + std::to_string(i) +
               "</UDN><deviceList>" + deep + "</deviceList></device>";
    deep = "<root>" + deep + "</root>";
    const rcxml::Document deep_doc = read_document(deep.data(), deep.size());
    EXPECT_FALSE(read_server(deep_doc, "http://192.0.2.1/d.xml", "uuid:deep", &f));
}

}  // namespace
