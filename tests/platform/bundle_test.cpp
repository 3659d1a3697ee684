// SPDX-License-Identifier: Apache-2.0
// Bundles: package information and executable from each source, the trust rules, special
// files, and the bundle around an executable.
#include "platform/bundle.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/launch.h"
#include "platform/property_list.h"
#include "tests/platform/app_bundles.h"
#include "tests/support/files.h"

namespace {

using morv::test::MakeExecutable;
using morv::test::TempDir;
using morv::test::XmlInfoPlist;

// Builds small bundles in temporary folders and checks what the bundle reader makes of them.
// Success has two stages: Open yields a bundle or an empty optional, and ExecutablePath can still
// fail on a bundle that opened. Property lists come in both encodings, binary from the helper here
// and XML from the shared one, and feed the same table of cases. The ownership test runs only as
// root, and the last test works on path text without making files.
std::string BinaryInfoPlist(const std::string& executable, const std::string& signature) {
  morv::platform::PropertyList dict = morv::platform::NewDictionary();
  morv::platform::DictSet(dict.get(), "CFBundleExecutable", morv::platform::NewString(executable));
  morv::platform::DictSet(dict.get(), "CFBundlePackageType", morv::platform::NewString("APPL"));
  morv::platform::DictSet(dict.get(), "CFBundleSignature", morv::platform::NewString(signature));
  char* bytes = nullptr;
  uint32_t length = 0;
  // plist_to_bin allocates the buffer and leaves it to the caller to free. Binary data can hold
  // zero bytes, so the copy goes by length.
  plist_to_bin(dict.get(), &bytes, &length);
  std::string out(bytes, length);
  std::free(bytes);
  return out;
}

TEST(Bundle, PackageInfoAndExecutableFromEachSource) {
  // The executable field is both the file that gets made and the answer expected from
  // ExecutablePath.
  struct Case {
    const char* what;
    std::string info_plist;  // empty: none
    std::string pkg_info;    // empty: none
    const char* type;
    const char* creator;
    const char* executable;  // file made in Contents/MacOS
  };
  const std::vector<Case> cases = {
      {"xml",
       XmlInfoPlist("<key>CFBundleExecutable</key><string>Run Me</string>"
                    "<key>CFBundlePackageType</key><string>APPL</string>"
                    "<key>CFBundleSignature</key><string>XmlS</string>"),
       "APPLPkgS", "APPL", "XmlS", "Run Me"},
      {"binary", BinaryInfoPlist("bin", "BinS"), "", "APPL", "BinS", "bin"},
      {"pkginfo fallback, executable named after the bundle", "", "APPLPkgS", "APPL", "PkgS",
       "Sample"},
      {"plist without codes fills them from PkgInfo",
       XmlInfoPlist("<key>CFBundleExecutable</key><string>x</string>"
                    "<key>CFBundleSignature</key><string>toolong</string>"),
       "APPLPkgS", "APPL", "PkgS", "x"},
      {"neither", "", "short", "????", "????", "Sample"},
      {"unparsable plist", "not a plist", "", "????", "????", "Sample"},
      // A raw zero byte inside a string makes that key unreadable, nothing more.
      {"zero bytes inside strings",
       XmlInfoPlist(std::string("<key>CFBundleExecutable</key><string>Run\0Me</string>"
                                "<key>CFBundlePackageType</key><string>APPL</string>"
                                "<key>CFBundleSignature</key><string>X\0yz</string>",
                                152)),
       "APPLPkgS", "APPL", "PkgS", "Sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string bundle_path = dir / "Sample.app";
    ASSERT_TRUE(morv::test::MakeDirs(bundle_path + "/Contents/MacOS"));
    // An empty field leaves the file out altogether, so the reader meets a missing file and not an
    // empty one.
    if (!c.info_plist.empty()) {
      ASSERT_TRUE(morv::test::WriteFile(bundle_path + "/Contents/Info.plist", c.info_plist));
    }
    if (!c.pkg_info.empty()) {
      ASSERT_TRUE(morv::test::WriteFile(bundle_path + "/Contents/PkgInfo", c.pkg_info));
    }
    const std::string executable = bundle_path + "/Contents/MacOS/" + c.executable;
    MakeExecutable(executable);

    std::optional<morv::platform::Bundle> bundle = morv::platform::Bundle::Open(bundle_path);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(morv::platform::FourCharCodeText(bundle->package_info().type), c.type);
    EXPECT_EQ(morv::platform::FourCharCodeText(bundle->package_info().creator), c.creator);
    std::string path;
    ASSERT_TRUE(bundle->ExecutablePath(&path));
    EXPECT_EQ(path, executable);
  }
}

TEST(Bundle, ExecutablePathIsResolvedAndMustExist) {
  TempDir dir;
  const std::string bundle_path = dir / "Linked.app";
  ASSERT_TRUE(morv::test::MakeDirs(bundle_path + "/Contents/MacOS"));
  MakeExecutable(dir / "real-exe");
  ASSERT_EQ(symlink((dir / "real-exe").c_str(), (bundle_path + "/Contents/MacOS/Linked").c_str()),
            0);
  std::string path;
  ASSERT_TRUE(morv::platform::Bundle::Open(bundle_path)->ExecutablePath(&path));
  // The answer is the link's target, not the link inside Contents/MacOS.
  EXPECT_EQ(path, dir / "real-exe");

  // A name that leaves Contents/MacOS, a missing file and a folder are no executable.
  for (const char* name : {"../../../real-exe", "Missing", "Folder"}) {
    SCOPED_TRACE(name);
    const std::string other = dir / "Other.app";
    // The rounds share one bundle path, so the previous round's Info.plist and folders go first.
    morv::test::RemoveAll(other);
    ASSERT_TRUE(morv::test::MakeDirs(other + "/Contents/MacOS/Folder"));
    // From Other.app/Contents/MacOS, three steps up reach the private folder, where real-exe
    // exists and is executable. That name is therefore refused for leaving the folder, not for
    // lacking a file.
    ASSERT_TRUE(morv::test::WriteFile(
        other + "/Contents/Info.plist",
        XmlInfoPlist(std::string("<key>CFBundleExecutable</key><string>") + name + "</string>")));
    EXPECT_FALSE(morv::platform::Bundle::Open(other)->ExecutablePath(&path));
  }
  EXPECT_FALSE(morv::platform::Bundle::Open(dir / "Absent.app"));
}

// Only bundles no other user can change open: owner and write bits of the bundle's parts and
// of every folder above it. Each case changes one node of a fresh bundle in a private folder.
TEST(Bundle, OnlyTrustedBundlesOpen) {
  // As root, everything the test makes starts out root-owned, which is the baseline the rows
  // depart from.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  constexpr uid_t kOther = 65534;
  // Two outcomes per row, because a fault at or below Contents/MacOS leaves the bundle readable
  // but without a usable executable.
  struct Case {
    const char* what;
    const char* node;  // relative to the private folder
    int mode;          // -1: unchanged
    bool other_owner;
    bool opens;
    bool executable;
  };
  // The sticky bit helps only a folder above the bundle, since there it stops users from replacing
  // entries they do not own. So 01777 passes on a root-owned "apps", but fails on Contents and on
  // an "apps" whose owner is someone else; 0777 without it fails too.
  const std::vector<Case> cases = {
      {"as installed", "apps", -1, false, true, true},
      {"bundle owned by another user", "apps/A.app", -1, true, false, false},
      {"bundle group-writable", "apps/A.app", 0775, false, false, false},
      {"Contents world-writable", "apps/A.app/Contents", 0757, false, false, false},
      {"Contents sticky and world-writable", "apps/A.app/Contents", 01777, false, false, false},
      {"MacOS owned by another user", "apps/A.app/Contents/MacOS", -1, true, true, false},
      {"executable owned by another user", "apps/A.app/Contents/MacOS/A", -1, true, true, false},
      {"executable group-writable", "apps/A.app/Contents/MacOS/A", 0775, false, true, false},
      {"folder above world-writable", "apps", 0777, false, false, false},
      {"folder above owned by another user", "apps", -1, true, false, false},
      {"folder above sticky, world-writable, root-owned", "apps", 01777, false, true, true},
      {"folder above sticky, world-writable, another owner", "apps", 01777, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string bundle_path = dir / "apps/A.app";
    ASSERT_TRUE(morv::test::MakeDirs(bundle_path + "/Contents/MacOS"));
    ASSERT_TRUE(morv::test::WriteFile(bundle_path + "/Contents/PkgInfo", "APPLTrst"));
    MakeExecutable(bundle_path + "/Contents/MacOS/A");
    const std::string node = dir / c.node;
    if (c.other_owner) {
      ASSERT_EQ(lchown(node.c_str(), kOther, kOther), 0);
    }
    // Zero would be a valid mode, so -1 marks the rows that leave the mode alone.
    if (c.mode >= 0) {
      ASSERT_EQ(chmod(node.c_str(), static_cast<mode_t>(c.mode)), 0);
    }

    std::optional<morv::platform::Bundle> bundle = morv::platform::Bundle::Open(bundle_path);
    ASSERT_EQ(bundle.has_value(), c.opens);
    // This comes before the early continue so that refused bundles are also tried. Starting has to
    // agree with ExecutablePath in every row; the script that runs is empty and ends at once.
    EXPECT_EQ(morv::platform::StartApplicationBundle(bundle_path) == 0, c.executable);
    if (!bundle) continue;
    std::string path;
    EXPECT_EQ(bundle->ExecutablePath(&path), c.executable);
    // The creator stays readable even in rows where the executable is refused.
    EXPECT_EQ(morv::platform::FourCharCodeText(bundle->package_info().creator), "Trst");
  }

  // Links are followed to what they name, and that is checked: a bundle reached through a
  // link opens under its real path; an executable linking to another user's file does not.
  TempDir dir;
  const std::string real = dir / "real/A.app";
  ASSERT_TRUE(morv::test::MakeDirs(real + "/Contents/MacOS"));
  MakeExecutable(dir / "foreign");
  ASSERT_EQ(lchown((dir / "foreign").c_str(), kOther, kOther), 0);
  // The link itself belongs to root; only its target has the other owner, so a check of the link
  // alone would let it through.
  ASSERT_EQ(symlink((dir / "foreign").c_str(), (real + "/Contents/MacOS/A").c_str()), 0);
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  std::optional<morv::platform::Bundle> linked = morv::platform::Bundle::Open(dir / "link/A.app");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->path(), real);
  std::string path;
  EXPECT_FALSE(linked->ExecutablePath(&path));
}

// Bundle files are read only when they are regular files; a FIFO never blocks the open.
TEST(Bundle, SpecialFilesAreNotRead) {
  TempDir dir;
  const std::string bundle_path = dir / "Fifo.app";
  ASSERT_TRUE(morv::test::MakeDirs(bundle_path + "/Contents/MacOS"));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test.
  ASSERT_EQ(mkfifo((bundle_path + "/Contents/Info.plist").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((bundle_path + "/Contents/PkgInfo").c_str(), 0644), 0);
  MakeExecutable(bundle_path + "/Contents/MacOS/Fifo");
  std::optional<morv::platform::Bundle> bundle = morv::platform::Bundle::Open(bundle_path);
  ASSERT_TRUE(bundle);
  // With both files passed over, the code is unknown and the executable is found by the bundle's
  // name.
  EXPECT_EQ(morv::platform::FourCharCodeText(bundle->package_info().creator), "????");
  std::string path;
  EXPECT_TRUE(bundle->ExecutablePath(&path));
}

TEST(Bundle, EnclosingApplicationBundle) {
  // The innermost bundle wins when they nest. A folder called just ".app" has no name before the
  // suffix and does not count, and "/x.app" is the executable path itself, with no bundle around
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/My App.app/Contents/MacOS/My App", "/a/My App.app"},
      {"/a/Outer.app/Contents/Inner.app/Contents/MacOS/x", "/a/Outer.app/Contents/Inner.app"},
      {"/usr/bin/sleep", ""},
      {"/a/.app/x", ""},
      {"/x.app", ""},
  };
  for (const auto& [exe, expected] : cases) {
    std::string found;
    // An empty expectation means the call must return false, and the output is then not looked at.
    EXPECT_EQ(morv::platform::EnclosingApplicationBundle(exe, &found), !expected.empty()) << exe;
    if (!expected.empty()) {
      EXPECT_EQ(found, expected) << exe;
    }
  }
}

}  // namespace
