// The installer's packer (tools/installer/make-installer pack) on a small
// staged build: the signature it writes is the one the updater accepts,
// under the key setting it prints; without a key it says the installer is
// unsigned and leaves no signature behind; a key of another kind is refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/unique_fd.hpp"
#include "support/test_env.hpp"
#include "updater/installer_fixture.hpp"
#include "updater/test_signing_key.hpp"
#include "updater/update_signature.hpp"

namespace zem::test {
namespace make_installer_test {
namespace {

namespace fs = std::filesystem;

struct Packing {
  TempDir dir;
  std::map<std::string, std::string> env = isolated_env(dir.path());
  fs::path stage = dir / "stage";
  fs::path out = dir / "out" / "Zemora-Setup-3.1.0.run";

  Packing() {
    fs::create_directories(stage);
    write_file(stage / "zemora", "#!/bin/sh\necho zemora\n");
    ::chmod((stage / "zemora").c_str(), 0755);
    write_file(stage / "VERSION", "3.1.0\n");
  }
  ProcessOutput pack(const std::vector<std::string>& key_args) {
    std::vector<std::string> argv{make_installer().string(), "pack", "--complevel", "1"};
    argv.insert(argv.end(), key_args.begin(), key_args.end());
    argv.push_back(stage.string());
    argv.push_back(out.string());
    return run_program(argv, env);
  }
};

TEST(MakeInstaller, TheSignatureIsTheOneTheUpdaterAcceptsUnderThePrintedKeySetting) {
  Packing p;
  TestSigningKey key;
  write_file(p.dir / "key.pem", key.private_key_pem());
  // The key comes from the environment as well as from --key.
  p.env["ZEM_INSTALLER_SIGNING_KEY"] = (p.dir / "key.pem").string();
  auto out = p.pack({});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  const std::string marker = "update_public_key: ";
  const auto at = out.out.find(marker);
  ASSERT_NE(at, std::string::npos) << out.out;
  const std::string setting = out.out.substr(at + marker.size(), out.out.find('\n', at) - at - marker.size());

  auto public_key = updater::decode_update_public_key(setting);
  ASSERT_TRUE(public_key) << public_key.message();
  auto signature = updater::decode_update_signature(read_file(p.out.string() + ".sig"));
  ASSERT_TRUE(signature) << signature.message();
  UniqueFd fd(::open(p.out.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(updater::verify_file_signature(fd.get(), *signature, *public_key));
  // The same as the test key's own form of it.
  EXPECT_EQ(*public_key, *updater::decode_update_public_key(key.public_key_base64()));

  // The installer runs by itself and says what it carries.
  auto listed = run_program({p.out.string(), "--list"}, p.env);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("./payload/zemora"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("./setup.sh"), std::string::npos) << listed.out;
}

TEST(MakeInstaller, WithoutAKeyItSaysSoAndAKeyOfAnotherKindIsRefused) {
  Packing p;
  fs::create_directories(p.out.parent_path());
  write_file(p.out.string() + ".sig", "an old signature");
  auto out = p.pack({});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "make-installer: " + p.out.string() +
                         " is NOT signed (no signing key: set ZEM_INSTALLER_SIGNING_KEY to an Ed25519 private key in "
                         "PEM); the updater refuses to run it\n");
  EXPECT_TRUE(fs::exists(p.out));
  EXPECT_FALSE(fs::exists(p.out.string() + ".sig")) << "an old signature does not stay beside a new installer";

  shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + quoted(p.dir / "ec.pem") +
        " 2>/dev/null");
  out = p.pack({"--key", (p.dir / "ec.pem").string()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err, "make-installer: pack: " + (p.dir / "ec.pem").string() +
                         " holds no Ed25519 private key in PEM (openssl genpkey -algorithm ED25519 makes one)\n");
}

}  // namespace
}  // namespace make_installer_test
}  // namespace zem::test
