// SPDX-License-Identifier: Apache-2.0
#include "host/handoff_scripts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

namespace fs = std::filesystem;

// How one script is given: absent, as a file of a mode, as a link to a runnable file, or as
// a directory.
enum class given { absent, file, link, directory };

struct script {
  given as = given::file;
  mode_t mode = 0755;
};

void make_script(const std::string& path, script s) {
  if (s.as == given::absent) return;
  if (s.as == given::directory) return fs::create_directory(path), void();
  if (s.as == given::link) {
    test::write_file(path + ".real", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((path + ".real").c_str(), 0755), 0);
    return fs::create_symlink(path + ".real", path);
  }
  test::write_file(path, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(path.c_str(), s.mode), 0);
}

// Each way a script cannot run, for check and for patch, and what --no-patch lets pass.
TEST(HandoffScriptsTest, NamesEveryScriptTheDeviceCouldNotRun) {
  struct {
    script check;
    script patch;
    patch_script rule;
    std::vector<std::string> problems;  // after the package's path
  } cases[] = {
      {{}, {}, patch_script::required, {}},
      {{given::file, 0100}, {given::file, 0500}, patch_script::required, {}},
      {{given::absent},
       {},
       patch_script::required,
       {"/setup/check is missing: the device runs setup/check && setup/patch once it has "
        "decrypted the package"}},
      {{},
       {given::absent},
       patch_script::required,
       {"/setup/patch is missing: the device runs setup/check && setup/patch once it has "
        "decrypted the package (--no-patch if check does the whole upgrade)"}},
      {{}, {given::absent}, patch_script::absent_allowed, {}},
      {{given::file, 0644},
       {given::file, 0655},
       patch_script::absent_allowed,
       {"/setup/check is not executable by its owner (mode 0644): the device cannot run it; "
        "chmod u+x it",
        "/setup/patch is not executable by its owner (mode 0655): the device cannot run it; "
        "chmod u+x it"}},
      {{given::link},
       {given::directory},
       patch_script::required,
       {"/setup/check is a symbolic link, not a regular file: the device cannot run it",
        "/setup/patch is a directory, not a regular file: the device cannot run it"}},
  };
  for (const auto& c : cases) {
    test::temp_dir dir;
    fs::create_directory(dir / "setup");
    make_script(dir / "setup/check", c.check);
    make_script(dir / "setup/patch", c.patch);
    package_directory package;
    package.dir = dir.path().string();
    std::vector<std::string> expected;
    for (const std::string& problem : c.problems) expected.push_back(dir.path().string() + problem);
    EXPECT_EQ(test::failure_texts(handoff_problems(package, c.rule)), expected);
  }
}

// A flash image alone cannot install: the device has no setup tree to hand over to.
TEST(HandoffScriptsTest, APackageWithoutSetupTreeLacksBoth) {
  test::temp_dir dir;
  package_directory package;
  package.dir = dir.path().string();
  std::vector<std::string> problems =
      test::failure_texts(handoff_problems(package, patch_script::absent_allowed));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind(dir.path().string() + "/setup/check is missing", 0), 0u)
      << problems[0];
}

}  // namespace
}  // namespace fwdecrypt
