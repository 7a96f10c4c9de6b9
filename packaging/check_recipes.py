#!/usr/bin/env python3
"""Checks the embedded build recipes against the CMake project they build.

The Yocto recipe (packaging/yocto/librendercli_<version>.bb) and the
Buildroot package (packaging/buildroot/librendercli/{Config.in,
librendercli.mk}, in a BR2_EXTERNAL tree) cannot be built here, so this
checks what those systems require of them and what must agree with the
project:

  - the fields each system needs (Yocto: SUMMARY, LICENSE, SRC_URI, S,
    inherit cmake and pkgconfig; Buildroot: the banner, _VERSION, _SITE,
    _LICENSE, the cmake-package eval, the config symbol with bool, help
    and its select lines; the external tree's external.desc, Config.in and
    external.mk);
  - the version: project(rendercli VERSION x.y.z) equals the .bb file name
    and LIBRENDERCLI_VERSION;
  - the dependencies: every pkg-config module that the release build asks
    for (pkg_check_modules in the CMake files outside tests/, bench/, fuzz/
    and examples/) maps to a Yocto recipe in DEPENDS and to a Buildroot
    package in _DEPENDENCIES and in a select line, and neither recipe names
    one that the build does not use.

usage: check_recipes.py [SOURCE_DIR]      exit status 0 when all holds
"""
import os
import re
import sys

# pkg-config module -> (Yocto recipe, Buildroot package, Buildroot symbol)
MODULES = {
    "glib-2.0": ("glib-2.0", "libglib2", "BR2_PACKAGE_LIBGLIB2"),
    "gio-2.0": ("glib-2.0", "libglib2", "BR2_PACKAGE_LIBGLIB2"),
    "gobject-2.0": ("glib-2.0", "libglib2", "BR2_PACKAGE_LIBGLIB2"),
    "gupnp-1.6": ("gupnp", "gupnp", "BR2_PACKAGE_GUPNP"),
    "gssdp-1.6": ("gssdp", "gssdp", "BR2_PACKAGE_GSSDP"),
    "libsoup-3.0": ("libsoup", "libsoup3", "BR2_PACKAGE_LIBSOUP3"),
    "libxml-2.0": ("libxml2", "libxml2", "BR2_PACKAGE_LIBXML2"),
    "expat": ("expat", "expat", "BR2_PACKAGE_EXPAT"),
    "json-glib-1.0": ("json-glib", "json-glib", "BR2_PACKAGE_JSON_GLIB"),
}
# Build tools a recipe may depend on without a pkg-config module.
BUILD_TOOLS_BUILDROOT = {"host-pkgconf"}
NOT_IN_RELEASE_BUILD = ("tests", "bench", "fuzz", "examples", "build")


class Report:
    def __init__(self):
        self.errors = []

    def check(self, ok, message):
        if not ok:
            self.errors.append(message)
        return ok


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def project_version(src):
    m = re.search(r"project\(\s*rendercli\s+VERSION\s+([0-9.]+)", read(os.path.join(src, "CMakeLists.txt")))
    return m.group(1) if m else None


def required_modules(src):
    """pkg-config modules of pkg_check_modules calls in the release build."""
    modules = set()
    for dirpath, dirnames, filenames in os.walk(src):
        rel = os.path.relpath(dirpath, src)
        top = rel.split(os.sep)[0]
        if rel != "." and (top in NOT_IN_RELEASE_BUILD or top.startswith((".", "build"))):
            dirnames[:] = []
            continue
        for name in filenames:
            if name != "CMakeLists.txt" and not name.endswith(".cmake"):
                continue
            text = re.sub(r"#[^\n]*", "", read(os.path.join(dirpath, name)))
            for call in re.finditer(r"pkg_check_modules\(([^)]*)\)", text):
                words = call.group(1).split()[1:]  # drop the prefix
                modules |= {w for w in words if w not in ("REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL", "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH")}
    return {re.split(r"[<>=]", m)[0] for m in modules}


def bitbake_value(text, name):
    m = re.search(r'^%s\s*\??=\s*"([^"]*)"' % re.escape(name), text, re.M)
    return m.group(1) if m else None


def make_value(text, name):
    m = re.search(r"^%s\s*=\s*(.*?)\s*$" % re.escape(name), text, re.M)
    return m.group(1) if m else None


def check_yocto(src, version, modules, r):
    folder = os.path.join(src, "packaging", "yocto")
    recipes = sorted(f for f in os.listdir(folder) if f.endswith(".bb"))
    if not r.check(len(recipes) == 1, "yocto: expected one .bb in %s, found %s" % (folder, recipes)):
        return
    name = recipes[0]
    m = re.match(r"librendercli_([0-9.]+)\.bb$", name)
    r.check(m is not None, "yocto: recipe file %s is not librendercli_<version>.bb" % name)
    if m:
        r.check(m.group(1) == version, "yocto: recipe version %s, project version %s" % (m.group(1), version))
    text = read(os.path.join(folder, name))
    for field in ("SUMMARY", "LICENSE", "SRC_URI", "S"):
        r.check(bitbake_value(text, field), "yocto: %s is missing or empty" % field)
    lic = bitbake_value(text, "LICENSE")
    if lic and lic != "CLOSED":
        r.check(bitbake_value(text, "LIC_FILES_CHKSUM"), "yocto: LICENSE %s needs LIC_FILES_CHKSUM" % lic)
    inherits = set()
    for line in re.findall(r"^inherit\s+(.*)$", text, re.M):
        inherits |= set(line.split())
    for cls in ("cmake", "pkgconfig"):
        r.check(cls in inherits, "yocto: does not inherit %s" % cls)
    depends = set((bitbake_value(text, "DEPENDS") or "").split())
    wanted = {MODULES[m][0] for m in modules if m in MODULES}
    for m in sorted(wanted - depends):
        r.check(False, "yocto: DEPENDS lacks %s" % m)
    for m in sorted(depends - wanted):
        r.check(False, "yocto: DEPENDS names %s, which the build does not use" % m)


def check_buildroot(src, version, modules, r):
    ext = os.path.join(src, "packaging", "buildroot")
    folder = os.path.join(ext, "librendercli")
    try:
        desc, ext_config, ext_mk = (read(os.path.join(ext, f)) for f in ("external.desc", "Config.in", "external.mk"))
        config, mk = read(os.path.join(folder, "Config.in")), read(os.path.join(folder, "librendercli.mk"))
    except OSError as e:
        r.check(False, "buildroot: %s" % e)
        return
    m = re.search(r"^name:\s*(\w+)\s*$", desc, re.M)
    if r.check(m, "buildroot: external.desc has no name"):
        var = "$BR2_EXTERNAL_%s_PATH" % m.group(1)
        r.check('source "%s/librendercli/Config.in"' % var in ext_config,
                "buildroot: external Config.in does not source librendercli/Config.in")
        r.check("$(BR2_EXTERNAL_%s_PATH)/librendercli/" % m.group(1) in ext_mk,
                "buildroot: external.mk does not include librendercli/*.mk")

    r.check(re.match(r"#{80}\n#\n# librendercli\n#\n#{80}\n", mk), "buildroot: .mk lacks the standard banner")
    for field in ("VERSION", "SITE", "LICENSE"):
        r.check(make_value(mk, "LIBRENDERCLI_" + field), "buildroot: LIBRENDERCLI_%s is missing" % field)
    r.check(make_value(mk, "LIBRENDERCLI_VERSION") == version,
            "buildroot: LIBRENDERCLI_VERSION %s, project version %s" % (make_value(mk, "LIBRENDERCLI_VERSION"), version))
    r.check(make_value(mk, "LIBRENDERCLI_INSTALL_STAGING") == "YES",
            "buildroot: LIBRENDERCLI_INSTALL_STAGING must be YES for a library")
    r.check(re.search(r"^\$\(eval \$\(cmake-package\)\)\s*$", mk, re.M), "buildroot: no $(eval $(cmake-package))")

    r.check(re.match(r"config BR2_PACKAGE_LIBRENDERCLI\n\tbool \"librendercli\"\n", config),
            "buildroot: Config.in does not start with the bool symbol BR2_PACKAGE_LIBRENDERCLI")
    r.check(re.search(r"^\thelp\n\t  \S", config, re.M), "buildroot: Config.in has no help text (tab, two spaces)")
    r.check(re.search(r"^\tdepends on BR2_INSTALL_LIBSTDCPP", config, re.M), "buildroot: C++ library without BR2_INSTALL_LIBSTDCPP")

    deps = set((make_value(mk, "LIBRENDERCLI_DEPENDENCIES") or "").split())
    selects = set(re.findall(r"^\tselect (BR2_PACKAGE_\w+)", config, re.M))
    wanted = {MODULES[m][1] for m in modules if m in MODULES}
    wanted_sel = {MODULES[m][2] for m in modules if m in MODULES}
    r.check("host-pkgconf" in deps, "buildroot: _DEPENDENCIES lacks host-pkgconf (pkg_check_modules)")
    for d in sorted(wanted - deps):
        r.check(False, "buildroot: _DEPENDENCIES lacks %s" % d)
    for d in sorted(deps - wanted - BUILD_TOOLS_BUILDROOT):
        r.check(False, "buildroot: _DEPENDENCIES names %s, which the build does not use" % d)
    for s in sorted(wanted_sel - selects):
        r.check(False, "buildroot: Config.in does not select %s" % s)
    for s in sorted(selects - wanted_sel):
        r.check(False, "buildroot: Config.in selects %s, which the build does not use" % s)


def main():
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    r = Report()
    version = project_version(src)
    modules = required_modules(src)
    r.check(version, "CMakeLists.txt: no project(rendercli VERSION ...)")
    r.check(modules, "no pkg_check_modules found in the release build")
    for m in sorted(modules - set(MODULES)):
        r.check(False, "pkg-config module %s has no recipe mapping in %s" % (m, os.path.basename(__file__)))
    if version:
        check_yocto(src, version, modules, r)
        check_buildroot(src, version, modules, r)
    print("project version %s; pkg-config modules: %s" % (version, " ".join(sorted(modules))))
    for e in r.errors:
        print("recipe check:", e)
    print("recipes: %s" % ("consistent" if not r.errors else "%d problem(s)" % len(r.errors)))
    return 1 if r.errors else 0


if __name__ == "__main__":
    sys.exit(main())
