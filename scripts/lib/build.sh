# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Building the project and running a build's tests. Sourced after common.sh.

# What the tree holds: the commit and a digest of every change to it, tracked or not (the test
# sources are found, not listed); nothing outside a git checkout.
source_state() {
  git rev-parse HEAD 2>/dev/null || return 0
  {
    git diff HEAD
    git ls-files -z --others --exclude-standard | xargs -0 -r sha256sum
  } | sha256sum | cut -d' ' -f1
}

# How many jobs a build or a test run starts: FWDECRYPT_JOBS, by default one per processor.
build_jobs() { echo "${FWDECRYPT_JOBS:-$(nproc)}"; }

# The compiler and linker flags Debian builds its packages with (dpkg-buildflags: -O2, -g,
# the hardening flags; for DEB_HOST_ARCH where it is set), with -Werror: an SDK that builds
# so must meet no warning. CPPFLAGS are folded into the C++ flags, as debhelper does for
# CMake, which reads no CPPFLAGS: without them -D_FORTIFY_SOURCE=2 never reaches the compiler.
hardened_cxxflags() { echo "$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS) -Werror"; }
hardened_ldflags() { dpkg-buildflags --get LDFLAGS; }

# What a build of the suite adds to its cmake arguments, the native stage's aside: each test
# program compiled as one unit (tests/CMakeLists.txt), a quarter of the tests' compile time. The
# native stage compiles each test file on its own, which shows a file that needs another's
# includes.
# shellcheck disable=SC2034  # for the scripts that source this file
SUITE_BUILD=(-DFWDECRYPT_UNITY_TESTS=ON)

# The one value of a cache entry of a build directory.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# build_fwdecrypt [--log] DIR [CMAKE_ARG...] [-- TARGET...]: configures a RelWithDebInfo
# build in DIR with the cmake arguments and builds the TARGETs (all without any). With --log
# the build's output goes to DIR.log, and only its tail is shown, on failure.
build_fwdecrypt() {
  local log=
  [ "$1" != --log ] || {
    log=1
    shift
  }
  local dir=$1 cmake_args targets
  shift
  split_at_dashes cmake_args targets "$@"
  local build=(cmake --build "$dir" -j"$(build_jobs)")
  [ ${#targets[@]} -eq 0 ] || build+=(--target "${targets[@]}")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
  if [ -z "$log" ]; then
    "${build[@]}"
  else
    "${build[@]}" >"$dir.log" 2>&1 || {
      tail -n 40 "$dir.log"
      return 1
    }
  fi
}

# Runs a build's tests: a suite that finds no tests fails, and so does any test that hangs.
run_suite() {
  (cd "$1" && ctest --output-on-failure --no-tests=error --timeout 600 -j"$(build_jobs)")
}
