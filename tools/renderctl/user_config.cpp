/*
 * Reading the default renderer. A missing or unreadable file is no error:
 * the commands then need their RENDERER argument, and say so.
 */
#include "user_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_prefix.h"

namespace renderctl {
namespace {

// Removing '\r' lets files with CRLF line ends work, since config_value() splits at '\n' alone.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> config_value(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        // The first '=' separates key and value, so later ones belong to the value: "renderer =
        // a=b" gives "a=b".
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
        std::string_view v = trim(line.substr(eq + 1));
        // One pair of quotes is removed after trimming, so quotes can protect outer spaces. The
        // size check keeps a lone quote from counting as both ends.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // The loop goes on so that a later line can replace this value, even with an empty one.
        value = std::string(v);
    }
    return value;
}

std::string config_path(const char *xdg_config_home, const char *home) {
    // The XDG rule: a relative XDG_CONFIG_HOME is ignored.
    if (xdg_config_home && xdg_config_home[0] == '/')
        return std::string(xdg_config_home) + "/renderctl/config";
    if (home && home[0] == '/') return std::string(home) + "/.config/renderctl/config";
    return {};
}

std::string user_config_path() {
    return config_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::string default_renderer() {
    if (const char *env = std::getenv("RENDERCTL_RENDERER"); env && *env) return env;
    const std::string path = user_config_path();
    if (path.empty()) return {};
    std::string text;
    if (!read_file_prefix(path, kMaxConfigBytes, text)) return {};
    return config_value(text, "renderer").value_or(std::string());
}

std::string with_config_value(std::string_view text, std::string_view key, std::string_view value) {
    std::string out;
    bool placed = false;
    const std::string line_of_key = std::string(key) + " = " + std::string(value) + "\n";
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const std::string_view line = trim(raw);
        const size_t eq = line.find('=');
        if (!line.empty() && line[0] != '#' && eq != std::string_view::npos &&
            trim(line.substr(0, eq)) == key) {
            if (!placed) out += line_of_key;
            placed = true;
            continue;
        }
        out += raw;
        out += '\n';
    }
    if (!placed) out += line_of_key;
    return out;
}

bool save_default_renderer(const std::string &name, std::string &error) {
    const std::string path = user_config_path();
    if (path.empty()) {
        error = "no config folder: neither XDG_CONFIG_HOME nor HOME is set";
        return false;
    }
    // Each missing folder on the way, private to the user.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    std::string old;
    read_file_prefix(path, kMaxConfigBytes, old);
    // Blanks at either end survive only in quotes, as config_value reads it.
    const bool quote =
        !name.empty() && (name.front() == ' ' || name.front() == '\t' || name.back() == ' ' ||
                          name.back() == '\t' || (name.front() == '"' && name.back() == '"'));
    const std::string text = with_config_value(old, "renderer", quote ? "\"" + name + "\"" : name);
    const std::string temp = path + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool written = done == text.size() && fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace renderctl
