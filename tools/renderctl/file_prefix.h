/*
 * The start of a small text file (the config file, a playlist), read with
 * plain read(2) and bounded. Kept off iostreams: a file stream sets up
 * libstdc++'s locale machinery, which pages in half a megabyte of it in
 * every command that merely looks for its config file.
 */
#ifndef RENDERCTL_FILE_PREFIX_H
#define RENDERCTL_FILE_PREFIX_H

#include <cstddef>
#include <string>

namespace renderctl {

// At most `max_bytes` from the start of the file at `path` into `out`.
// False when the file cannot be opened or read (then `out` is empty).
bool read_file_prefix(const std::string &path, size_t max_bytes, std::string &out);

}  // namespace renderctl

#endif
