# OpenEmbedded/Yocto recipe for librendercli: the shared library, its
# development files (headers, rendercli.pc, CMake package) and the renderctl
# tool. Drop it into a layer that has meta-oe (libsoup, for renderctl) and
# point RENDERCLI_SRC_URI / SRCREV at the release to build.
SUMMARY = "UPnP AV control point library for media renderers"
DESCRIPTION = "librendercli lets an application on an embedded Linux device \
discover UPnP media renderers and drive them: set a URI with DIDL-Lite \
metadata, play, pause, stop, seek, volume and mute, with events and \
position reports through callbacks. Includes the renderctl tool."
SECTION = "libs/network"
LICENSE = "CLOSED"

RENDERCLI_SRC_URI ??= "git://git.example.invalid/librendercli.git;protocol=https;branch=main"
SRC_URI = "${RENDERCLI_SRC_URI}"
SRCREV ??= "${AUTOREV}"
S = "${WORKDIR}/git"

inherit cmake pkgconfig

DEPENDS = "glib-2.0 libsoup expat"

EXTRA_OECMAKE = "-DRENDERCLI_BUILD_TESTS=OFF -DRENDERCLI_WITH_GUPNP=ON"

PACKAGES =+ "renderctl"
FILES:renderctl = "${bindir}/renderctl ${mandir}/man1/renderctl.1"
FILES:${PN}-dev += "${libdir}/cmake/rendercli"

# mediaserve is a test helper of the project, not shipped.
do_install:append() {
    rm -f ${D}${bindir}/mediaserve
}
