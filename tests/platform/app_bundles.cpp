// SPDX-License-Identifier: Apache-2.0
#include "tests/platform/app_bundles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace morv::test {

// Builds bundle parts on disk and as text for the tests; body goes into the dictionary unescaped,
// so callers pass finished plist elements.
std::string XmlInfoPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
         "</dict></plist>\n";
}

// A failed assertion returns from this helper only; the calling test goes on.
void MakeExecutable(const std::string& path, const std::string& text) {
  ASSERT_TRUE(WriteFile(path, text));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

std::string MakeSleeperBundle(const TempDir& dir, const std::string& name) {
  const std::string bundle_path = dir / (name + ".app");
  MakeDirs(bundle_path + "/Contents/MacOS");
  WriteFile(bundle_path + "/Contents/PkgInfo", "APPLSlp1");
  // Without an Info.plist, the executable carries the bundle's name.
  MakeExecutable(bundle_path + "/Contents/MacOS/" + name, "#!/bin/sh\nexec sleep 30\n");
  return bundle_path;
}

}  // namespace morv::test
