# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# What the scripts share, one concern a file under scripts/lib/ (Debian 12, as root):
#   common.sh         splitting ARGS -- REST, reading '|' tables
#   install.sh        the Debian packages the scripts install, and installing them
#   architectures.sh  the architecture table, and what a build for each needs
#   build.sh          building the project, running a build's tests
#   private_apt.sh    other Debian releases' and architectures' packages, downloaded and kept
#   unpack.sh         unpacking them as device roots and SDKs
# Callers source this file from the repository's top directory.
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/install.sh
source scripts/lib/install.sh
# shellcheck source=scripts/lib/architectures.sh
source scripts/lib/architectures.sh
# shellcheck source=scripts/lib/build.sh
source scripts/lib/build.sh
# shellcheck source=scripts/lib/private_apt.sh
source scripts/lib/private_apt.sh
# shellcheck source=scripts/lib/unpack.sh
source scripts/lib/unpack.sh
