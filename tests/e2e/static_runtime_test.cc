// SPDX-License-Identifier: Apache-2.0
// What a static executable must never do at run time: load shared objects (provider or
// engine modules named by an OpenSSL configuration, which it does not read) or look names
// up through glibc's NSS. glibc warns of both when linking; the tools do not reach them.
// Each run is traced by qemu-user (-strace), for the host's own architecture too.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/sandbox.h"

namespace fwdecrypt::e2e {
namespace {

// Points the library at a provider module, which a configuration-reading build would try.
constexpr char MODULE_CONFIG[] =
    "openssl_conf = main\n[main]\nproviders = providers\n[providers]\nextra = extra\n"
    "[extra]\nmodule = /mnt/ramdisk/extra.so\nactivate = 1\n";

// Paths opened, as qemu's -strace prints them: open("PATH",...), openat(-100,"PATH",...) or
// openat(AT_FDCWD,"PATH",...).
std::vector<std::string> opened_paths(const std::string& trace) {
  std::vector<std::string> paths;
  std::regex open_call(R"(\bopen(?:at)?\((?:[^,"()]*,)?"([^"]*)\")");
  for (std::sregex_iterator it(trace.begin(), trace.end(), open_call), end; it != end; ++it) {
    paths.push_back((*it)[1]);
  }
  return paths;
}

void expect_no_library_configuration_or_name_service(const std::string& trace) {
  std::vector<std::string> paths = opened_paths(trace);
  EXPECT_FALSE(paths.empty()) << "no open calls traced:\n" << trace;
  std::regex refused(
      R"(\.so\b|\.cnf$|ossl-modules|engines-|nsswitch|/etc/hosts|resolv\.conf|gconv)");
  for (const std::string& path : paths) {
    EXPECT_FALSE(std::regex_search(path, refused)) << "opened " << path;
  }
  EXPECT_EQ(trace.find(" socket("), std::string::npos) << trace;
}

class StaticRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TOOLS_READ_CRYPTO_CONFIG) GTEST_SKIP() << "only a static build is held to this";
    REQUIRE_SANDBOX();
  }
};

TEST_F(StaticRuntimeTest, DeviceToolIgnoresTheConfigurationAndLoadsNothing) {
  sandbox box;
  box.plain("module.cnf", MODULE_CONFIG);
  box.plain("extra.so", "not a shared object");
  box.plain("setup/damaged", "fifteen bytes!!");
  box.plain("flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  box.env["OPENSSL_CONF"] = "/mnt/ramdisk/module.cnf";
  box.tool_runner = SYSCALL_TRACER;
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("wrong final block length"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("module initialization error"), std::string::npos) << r.err;
  EXPECT_EQ(r.ramdisk_file("flash.bin"), "flash image");
  expect_no_library_configuration_or_name_service(r.err);
}

TEST_F(StaticRuntimeTest, KeytoolIgnoresTheConfigurationAndLoadsNothing) {
  sandbox box;  // provisions its key store with the keytool
  test::temp_dir dir;
  test::write_file(dir / "module.cnf", MODULE_CONFIG);
  test::write_file(dir / "extra.so", "not a shared object");
  std::string trace =
      test::shell_output("OPENSSL_CONF='" + (dir / "module.cnf") + "' " + SYSCALL_TRACER + " " +
                         KEYTOOL_BINARY + " fingerprint '" + box.key_store_upper() + "' 2>&1");
  EXPECT_NE(trace.find("exit_group(0)"), std::string::npos) << trace;
  expect_no_library_configuration_or_name_service(trace);
}

}  // namespace
}  // namespace fwdecrypt::e2e
