/*
 * Giving freed heap back once discovery settles, for the long-running
 * commands (watch). Finding renderers parses descriptions and service
 * documents and frees most of what it parsed; the holes it leaves in the
 * middle of the heap stay resident until the process hands them back. This
 * is renderctl's own process, so it may: a library never trims its
 * application's heap.
 */
#ifndef RENDERCTL_HEAP_TRIM_H
#define RENDERCTL_HEAP_TRIM_H

namespace renderctl {

class HeapTrim {
public:
    HeapTrim() = default;
    ~HeapTrim();
    HeapTrim(const HeapTrim &) = delete;
    HeapTrim &operator=(const HeapTrim &) = delete;

    // Something was found or lost: trim once things have been quiet for a
    // moment (later calls before then move the moment on).
    void after_quiet();

private:
    unsigned source_ = 0;
};

}  // namespace renderctl

#endif
