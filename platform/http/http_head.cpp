/*
 * The resumable head parser of http_head.h. Each call looks for line ends
 * only past the bytes it has scanned, and takes each line once, when its
 * LF is in: the work for a head is linear in its size however it is split.
 */
#include "http_head.h"

#include <cstring>

namespace rc_http {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x" at the start of `s`; its minor digit in *minor.
head_error parse_version(std::string_view s, int *minor) {
    if (s.size() != 8 || s.compare(0, 5, "HTTP/") != 0 || !is_digit(s[5]) || s[6] != '.' ||
        !is_digit(s[7]))
        return head_error::bad_start_line;
    if (s[5] != '1') return head_error::bad_version;
    *minor = s[7] - '0';
    return head_error::none;
}

// A request target: visible ASCII, nothing else.
bool valid_target(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

struct error_name {
    head_error error;
    const char *name;
};
constexpr error_name kErrorNames[] = {
    {head_error::none, "none"},
    {head_error::head_too_large, "head too large"},
    {head_error::line_too_long, "line too long"},
    {head_error::too_many_fields, "too many fields"},
    {head_error::bad_start_line, "bad start line"},
    {head_error::bad_version, "bad version"},
    {head_error::bad_status, "bad status"},
    {head_error::bad_target, "bad target"},
    {head_error::bare_cr, "bare CR"},
    {head_error::obs_fold, "folded line"},
    {head_error::bad_field_name, "bad field name"},
    {head_error::bad_field_value, "bad field value"},
};

}  // namespace

const char *head_error_name(head_error e) {
    for (const auto &row : kErrorNames)
        if (row.error == e) return row.name;
    return "?";
}

head_parser::head_parser(head_kind kind, head_bounds bounds) : kind_(kind), bounds_(bounds) {}

void head_parser::reset() {
    const head_kind kind = kind_;
    const head_bounds bounds = bounds_;
    std::vector<field_span> fields = std::move(fields_);
    fields.clear();
    *this = head_parser(kind, bounds);
    fields_ = std::move(fields);
}

parse_status head_parser::fail(head_error e) {
    error_ = e;
    status_ = parse_status::error;
    return status_;
}

parse_status head_parser::parse(std::string_view data) {
    if (status_ != parse_status::incomplete) return status_;
    while (scanned_ < data.size()) {
        const void *lf = std::memchr(data.data() + scanned_, '\n', data.size() - scanned_);
        if (!lf) {
            examined_ += data.size() - scanned_;
            scanned_ = data.size();
            break;
        }
        const size_t end = size_t(static_cast<const char *>(lf) - data.data());
        examined_ += end + 1 - scanned_;
        // The head would end past its bound.
        if (end >= bounds_.head_bytes) return fail(head_error::head_too_large);
        const size_t begin = line_start_;
        line_start_ = scanned_ = end + 1;
        size_t content_end = end;
        if (content_end > begin && data[content_end - 1] == '\r') --content_end;
        if (content_end - begin > bounds_.line_bytes) return fail(head_error::line_too_long);
        if (std::memchr(data.data() + begin, '\r', content_end - begin))
            return fail(head_error::bare_cr);
        if (content_end == begin) {
            if (!have_start_line_) {
                // Empty lines before a request line are skipped.
                if (kind_ == head_kind::request) continue;
                return fail(head_error::bad_start_line);
            }
            finish(data, end + 1);
            return status_;
        }
        if (!take_line(data, begin, content_end)) return status_;
    }
    const size_t pending = data.size() - line_start_;
    // One byte more than a line may hold: its CR, with the LF to come.
    if (pending > bounds_.line_bytes + 1) return fail(head_error::line_too_long);
    if (data.size() >= bounds_.head_bytes) return fail(head_error::head_too_large);
    return status_;
}

bool head_parser::take_line(std::string_view data, size_t begin, size_t end) {
    const std::string_view line = data.substr(begin, end - begin);
    examined_ += line.size();
    if (!have_start_line_) {
        have_start_line_ = true;
        return kind_ == head_kind::request ? take_request_line(line, begin)
                                           : take_status_line(line, begin);
    }
    return take_field_line(line, begin);
}

bool head_parser::take_request_line(std::string_view line, size_t at) {
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return fail(head_error::bad_start_line), false;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (!is_token(method) || target.empty()) return fail(head_error::bad_start_line), false;
    if (!valid_target(target)) return fail(head_error::bad_target), false;
    const head_error e = parse_version(line.substr(sp2 + 1), &version_minor_);
    if (e != head_error::none) return fail(e), false;
    method_ = {at, sp1};
    target_ = {at + sp1 + 1, target.size()};
    return true;
}

bool head_parser::take_status_line(std::string_view line, size_t at) {
    if (line.size() < 12 || line[8] != ' ') return fail(head_error::bad_start_line), false;
    const head_error e = parse_version(line.substr(0, 8), &version_minor_);
    if (e != head_error::none) return fail(e), false;
    // Exactly three digits, then SP or the end of the line.
    const std::string_view code = line.substr(9, 3);
    if (!is_digit(code[0]) || !is_digit(code[1]) || !is_digit(code[2]) || code[0] == '0' ||
        (line.size() > 12 && line[12] != ' '))
        return fail(head_error::bad_status), false;
    status_code_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    if (line.size() > 13) {
        for (unsigned char c : line.substr(13))
            if (!is_field_value_char(c)) return fail(head_error::bad_start_line), false;
        reason_ = {at + 13, line.size() - 13};
    }
    return true;
}

bool head_parser::take_field_line(std::string_view line, size_t at) {
    if (is_ows(static_cast<unsigned char>(line[0]))) return fail(head_error::obs_fold), false;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
        return fail(head_error::bad_field_name), false;
    if (fields_.size() >= bounds_.field_count) return fail(head_error::too_many_fields), false;
    const std::string_view raw = line.substr(colon + 1);
    for (unsigned char c : raw)
        if (!is_field_value_char(c)) return fail(head_error::bad_field_value), false;
    size_t lead = 0;
    while (lead < raw.size() && is_ows(static_cast<unsigned char>(raw[lead]))) ++lead;
    const std::string_view value = trim_ows(raw);
    const size_t value_at = at + colon + 1 + lead;
    fields_.push_back({{at, colon}, {value_at, value.size()}});
    return true;
}

void head_parser::finish(std::string_view data, size_t end) {
    const auto view = [&](span s) { return data.substr(s.at, s.size); };
    head_ = message_head();
    head_.kind = kind_;
    head_.version_minor = version_minor_;
    head_.method = view(method_);
    head_.target = view(target_);
    head_.status = status_code_;
    head_.reason = view(reason_);
    head_.fields.reserve(fields_.size());
    for (const auto &f : fields_) head_.fields.push_back({view(f.name), view(f.value)});
    head_.size = end;
    status_ = parse_status::done;
}

}  // namespace rc_http
