# SPDX-License-Identifier: Apache-2.0
# Written for Yocto 5.0 (scarthgap, cmake.bbclass with the Ninja generator); checked only by
# the replay of the suite's recipes stage (docs/build-systems.md), which passes CMake this
# recipe's EXTRA_OECMAKE, never by a BitBake build. The file name carries the project's
# version (project() in CMakeLists.txt; ctest's Recipes check holds them equal).
SUMMARY = "Decrypts a firmware upgrade package on the device"
DESCRIPTION = "fwdecrypt, the device's upgrade step, decrypts a firmware package in place \
with the provisioned key store after stopping the processes and services of the deployment. \
${PN}-tools holds the engineers' commands, fwdecrypt-package and fwdecrypt-keytool, which \
make and check packages and key stores; fwdecrypt-native and nativesdk-fwdecrypt give them \
to the build and to the SDK."
LICENSE = "Apache-2.0"
LIC_FILES_CHKSUM = "file://LICENSE;md5=3b83ef96387f14655fc854ddc3c6bd57"

# The project's tree (conf/layer.conf), built where it lies.
inherit cmake externalsrc
EXTERNALSRC ?= "${FWDECRYPT_TREE}"
EXTERNALSRC_BUILD ?= "${WORKDIR}/build"

DEPENDS = "openssl"

# The deployment data: where the key store is provisioned and which processes and services
# are stopped before decryption. Set them in a bbappend or local.conf.
FWDECRYPT_KEY_STORE ?= "/etc/fwdecrypt/keystore"
FWDECRYPT_EVENT_DAEMON ?= "eventd"
FWDECRYPT_SERVICES ?= "streamd;recordd;audiod;rtspd;onvifd;webd"
FWDECRYPT_FRONTENDS ?= "upgrade.cgi;pkgupdated"

# cmake.bbclass passes no BUILD_TESTING: the tests are the project's own suite's. The lists
# hold ';', which the configure step's shell would take as the end of a command: each value
# is quoted.
EXTRA_OECMAKE = " \
    -DFWDECRYPT_TESTS=OFF \
    -DFWDECRYPT_KEY_STORE='${FWDECRYPT_KEY_STORE}' \
    -DFWDECRYPT_EVENT_DAEMON='${FWDECRYPT_EVENT_DAEMON}' \
    -DFWDECRYPT_SERVICES='${FWDECRYPT_SERVICES}' \
    -DFWDECRYPT_FRONTENDS='${FWDECRYPT_FRONTENDS}' \
"

# ${PN} is the device tool (${sbindir}); the engineers' commands, with whatever else their
# install component holds outside the manual pages, are a package of their own.
PACKAGES =+ "${PN}-tools"
FILES:${PN}-tools = "${bindir}/fwdecrypt-* ${datadir}/bash-completion"

BBCLASSEXTEND = "native nativesdk"
