################################################################################
#
# fwdecrypt
#
################################################################################
# SPDX-License-Identifier: Apache-2.0
# Written for Buildroot 2025.02 LTS (pkg-cmake with the Ninja back end and cmake --install);
# checked only by the replay of the suite's recipes stage (docs/build-systems.md), which
# evaluates this file with GNU make, never by a Buildroot build.

# The project's version (project() in CMakeLists.txt; ctest's Recipes check holds them equal).
FWDECRYPT_VERSION = 2.0.0
# The external tree lies in the project's tree: contrib/buildroot.
FWDECRYPT_SITE = $(BR2_EXTERNAL_FWDECRYPT_PATH)/../..
FWDECRYPT_SITE_METHOD = local
FWDECRYPT_LICENSE = Apache-2.0
FWDECRYPT_LICENSE_FILES = LICENSE
FWDECRYPT_SUPPORTS_IN_SOURCE_BUILD = NO
FWDECRYPT_DEPENDENCIES = openssl
HOST_FWDECRYPT_DEPENDENCIES = host-openssl

# The deployment data from the configuration; the tests are the project's own suite's. A
# static Buildroot links everything statically, which is what FWDECRYPT_STATIC does.
FWDECRYPT_CONF_OPTS = \
	-DFWDECRYPT_TESTS=OFF \
	-DFWDECRYPT_STATIC=$(if $(BR2_STATIC_LIBS),ON,OFF) \
	-DFWDECRYPT_KEY_STORE="$(call qstrip,$(BR2_PACKAGE_FWDECRYPT_KEY_STORE))" \
	-DFWDECRYPT_EVENT_DAEMON="$(call qstrip,$(BR2_PACKAGE_FWDECRYPT_EVENT_DAEMON))" \
	-DFWDECRYPT_SERVICES="$(call qstrip,$(BR2_PACKAGE_FWDECRYPT_SERVICES))" \
	-DFWDECRYPT_FRONTENDS="$(call qstrip,$(BR2_PACKAGE_FWDECRYPT_FRONTENDS))"
HOST_FWDECRYPT_CONF_OPTS = -DFWDECRYPT_TESTS=OFF

# The target gets the device tool and its page only (install component "device"); the host
# package the engineers' commands (component "host").
FWDECRYPT_BUILD_OPTS = --target fwdecrypt
FWDECRYPT_INSTALL_TARGET_OPTS = --component device
HOST_FWDECRYPT_BUILD_OPTS = --target fwdecrypt-keytool fwdecrypt-package
HOST_FWDECRYPT_INSTALL_OPTS = --component host

$(eval $(cmake-package))
$(eval $(host-cmake-package))
