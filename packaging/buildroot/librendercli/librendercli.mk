################################################################################
#
# librendercli
#
################################################################################

LIBRENDERCLI_VERSION = 1.0.0
LIBRENDERCLI_SITE = https://git.example.invalid/librendercli.git
LIBRENDERCLI_SITE_METHOD = git
LIBRENDERCLI_LICENSE = Proprietary
LIBRENDERCLI_INSTALL_STAGING = YES
LIBRENDERCLI_DEPENDENCIES = host-pkgconf libglib2 libsoup3 expat
LIBRENDERCLI_CONF_OPTS = -DRENDERCLI_BUILD_TESTS=OFF -DRENDERCLI_WITH_GUPNP=ON

$(eval $(cmake-package))
