// SPDX-License-Identifier: Apache-2.0
// The builder's refusals of a source or an output that changed between the look taken before
// the build and the build itself: the end-to-end tests can only reach these by holding the
// tool's reads (fanotify), here the change is made between the calls.
#include "host/package_builder.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decrypt/crypto_setup.h"
#include "host/interruption.h"
#include "host/package_output.h"
#include "support/captured_run.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "system/failure.h"

namespace fwdecrypt {
namespace {

namespace fs = std::filesystem;

class PackageBuilderTest : public ::testing::Test {
 protected:
  PackageBuilderTest() {
    EXPECT_EQ(crypto_begin(), 0);
    test::set_key_material(key_);
    fs::create_directories(src_ + "/setup");
    test::write_file(src_ + "/setup/app", "application");
    test::write_file(src_ + "/flash.bin", std::string(100, 'f'));
  }

  package_directory examined() const {
    package_directory package;
    EXPECT_EQ(test::failure_texts(examine_package(src_, flash_trailer::absent, package)),
              std::vector<std::string>{});
    return package;
  }

  // The temporary build_package made (none when it failed), and what it printed.
  test::captured_run<std::optional<std::string>> build(const package_directory& package) {
    build_summary summary;
    return test::run_captured([&] {
      return build_package(package, out_, key_, package_direction::encrypt, report_, summary);
    });
  }

  std::vector<std::string> names_beside_source() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::temp_dir dir_;
  std::string src_ = dir_ / "src";
  std::string out_ = dir_ / "out";
  key_material key_;
  text_package_report report_{package_command::encrypt};  // prints what the tool prints
};

// A source whose flash image, or whose directory, was replaced after it was examined is
// refused by name, and nothing is left beside the output. (The flash image is taken as it is
// when it is read: only its identity is examined beforehand.)
TEST_F(PackageBuilderTest, ASourceReplacedAfterItWasExaminedIsRefused) {
  struct {
    const char* name;
    void (*replace)(const std::string& src);
    std::string message;  // after src
  } cases[] = {
      {"flash image",
       [](const std::string& src) {
         test::write_file(src + "/flash.new", std::string(100, 'f'));
         fs::rename(src + "/flash.new", src + "/flash.bin");
       },
       "/flash.bin was replaced by another file after it was examined\n"},
      {"directory, its entries moved into the new one",
       [](const std::string& src) {
         fs::rename(src, src + ".old");
         fs::create_directory(src);
         fs::rename(src + ".old/setup", src + "/setup");
         fs::rename(src + ".old/flash.bin", src + "/flash.bin");
         fs::remove(src + ".old");
       },
       " changed while it was read\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    package_directory package = examined();
    c.replace(src_);
    auto built = build(package);
    EXPECT_EQ(built.status, std::nullopt);
    EXPECT_EQ(built.err, src_ + c.message);
    EXPECT_EQ(built.out, "");
    EXPECT_EQ(names_beside_source(), std::vector<std::string>{"src"});
  }
}

// An output that appeared after the build began is never replaced: the publish fails by
// name, the other's files stay as they were, and the built package is taken away.
TEST_F(PackageBuilderTest, AnOutputThatAppearedMeanwhileIsLeftAlone) {
  auto built = build(examined());
  ASSERT_TRUE(built.status) << built.err;
  fs::create_directory(out_);
  test::write_file(out_ + "/theirs", "another run's file");
  auto published =
      test::run_captured([&] { return publish_package(*built.status, out_, report_); });
  EXPECT_EQ(published.status, -1);
  EXPECT_EQ(published.err, "Rename fail " + out_ + " (17:File exists)\n");
  EXPECT_EQ(names_beside_source(), (std::vector<std::string>{"out", "src"}));
  EXPECT_EQ(test::read_file(out_ + "/theirs"), "another run's file");
}

// A package built while an interruption came is not published: it is taken away without a
// word (the tool then ends by the signal).
TEST_F(PackageBuilderTest, AnInterruptedBuildIsNotPublished) {
  auto built = build(examined());
  ASSERT_TRUE(built.status) << built.err;
  int published = test::in_child([&] {
    catch_interruptions();
    ::raise(SIGINT);
    return publish_package(*built.status, out_, report_) == -1 ? 0 : 1;  // never released: exits
  });
  EXPECT_EQ(published, 0);
  EXPECT_EQ(names_beside_source(), std::vector<std::string>{"src"});
}

}  // namespace
}  // namespace fwdecrypt
