// SPDX-License-Identifier: Apache-2.0
// The launcher's steps that need no bus or process: the bundle path made of argument 0, the
// job's user information, and the wake-up callback.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "YroPreviewLaunch/job_user_info.h"
#include "YroPreviewLaunch/launcher.h"

namespace morv::launcher {
namespace {

using platform::NotificationDictionary;

// The last component goes as dirname would drop it: trailing slashes are ignored first, so
// "/Applications//x//" gives "/Applications", a bare "Preview" gives "." and "/" stays the root
// without a doubled slash.
TEST(ApplicationBundlePath, FolderOfArgumentZeroAndTheBundleName) {
  struct Case {
    const char* argument0;
    const char* bundle_path;  // null: no path can be made
  };
  const std::vector<Case> cases = {
      {"/Applications/Torvi Yro/Preview", "/Applications/Torvi Yro/Torvi Yro Preview.app"},
      {"/Applications/Torvi Yro/x.app/", "/Applications/Torvi Yro/Torvi Yro Preview.app"},
      {"/Applications//x//", "/Applications/Torvi Yro Preview.app"},
      {"/Preview", "/Torvi Yro Preview.app"},
      {"/", "/Torvi Yro Preview.app"},
      {"Preview", "./Torvi Yro Preview.app"},
      {"apps/Preview", "apps/Torvi Yro Preview.app"},
      {"/Größe/x", "/Größe/Torvi Yro Preview.app"},
      {"", nullptr},
      {"/bad\xFF/x", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument0 != nullptr ? c.argument0 : "(null)");
    // A preset text shows that a failed call leaves the caller's string untouched.
    std::string path = "unchanged";
    EXPECT_EQ(ApplicationBundlePath(c.argument0, &path), c.bundle_path != nullptr);
    EXPECT_EQ(path, c.bundle_path != nullptr ? c.bundle_path : "unchanged");
  }
}

TEST(JobUserInfo, TextThatIsUtf8UnderItsKey) {
  // Each bad option is dropped alone: "bad" for its value, a lone lead byte, and "\xFF" for its
  // name. The options around them stay, and the quotes about the title are not part of its value.
  const NotificationDictionary info =
      JobUserInfo("Report", "copies=2 bad=\xC3 \xFF=x title='Größe'", "/a.pdf");
  const NotificationDictionary expected = {
      {"MORVExtraKitDocumentName", "Report"},
      {"MORVExtraKitCUPSOption", NotificationDictionary{{"copies", "2"}, {"title", "Größe"}}},
      {"MORVExtraKitPDFPath", "/a.pdf"},
  };
  EXPECT_EQ(info, expected);

  // No options, and texts that are not UTF-8 or missing, leave their keys out.
  EXPECT_EQ(JobUserInfo("Bad\xFF", "", nullptr), NotificationDictionary{});
  EXPECT_EQ(JobUserInfo(nullptr, "   ", "/p\xC3"), NotificationDictionary{});
  // One option was parsed here, though none could be kept, so the key stays with an empty
  // dictionary; blank text parses to no option and gives no key. The outer parentheses keep the
  // macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ(JobUserInfo(nullptr, "bad=\xC3", nullptr),
            (NotificationDictionary{{"MORVExtraKitCUPSOption", NotificationDictionary{}}}));
}

TEST(WakeupCallback, SetsTheFlagForTheWakeupOnly) {
  struct Case {
    const char* name;
    const char* object;
    bool wakes;
  };
  // Name and object must both match: the middle cases change only the object, the last only the
  // name.
  for (const Case& c : {Case{"MORVExtraKitNotification", "MORVExtraKitAddNestingAppWakeup", true},
                        Case{"MORVExtraKitNotification", "MORVExtraKitLaunchObserver", false},
                        Case{"MORVExtraKitNotification", "", false},
                        Case{"Other", "MORVExtraKitAddNestingAppWakeup", false}}) {
    SCOPED_TRACE(std::string(c.name) + " " + c.object);
    // Cleared for each case, so the first case's wake-up cannot show in a later one.
    uint8_t woken = 0;
    z_CFWaitWakeupCallback(nullptr, &woken, c.name, c.object, {});
    EXPECT_EQ(woken, c.wakes ? 1 : 0);
  }
  // No flag to set: nothing happens.
  z_CFWaitWakeupCallback(nullptr, nullptr, "MORVExtraKitNotification",
                         "MORVExtraKitAddNestingAppWakeup", {});
}

}  // namespace
}  // namespace morv::launcher
