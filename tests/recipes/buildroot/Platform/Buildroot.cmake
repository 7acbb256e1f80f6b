# SPDX-License-Identifier: Apache-2.0
# Buildroot's platform (support/misc/Buildroot.cmake): Linux under another system name.
include(Platform/Linux)
