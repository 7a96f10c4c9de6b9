/*
 * A Browse or Search result as the public records of rendercli_servers.h:
 * the DIDL-Lite document read by the content reader under the module's
 * bounds, each object given its numbers, its res and its own document.
 * The page owns everything its records point at.
 */
#ifndef RENDERCLI_SERVERS_OBJECT_PAGE_H
#define RENDERCLI_SERVERS_OBJECT_PAGE_H

#include <string>
#include <string_view>
#include <vector>

#include "rendercli_content/didl_objects.h"
#include "rendercli_servers.h"

namespace servers {

class object_page {
public:
    // False when `document` holds no DIDL-Lite root.
    bool read(std::string_view document);
    const std::vector<rendercli_object> &objects() const { return objects_; }
    const std::vector<content::didl_object> &decoded() const { return result_.objects; }
    const std::string &document_of(size_t index) const { return documents_[index]; }
    bool cut() const;

private:
    content::didl_result result_;
    std::vector<std::string> documents_;
    std::vector<std::vector<rendercli_res>> res_;
    std::vector<rendercli_object> objects_;
};

// The reader's bounds, from the header's.
content::didl_limits page_limits();

// A decimal text as a number no larger than `max`; `fallback` for
// anything else (empty, signs, other bytes, too large).
long long parse_number(std::string_view text, long long max, long long fallback);

}  // namespace servers

#endif
