// SPDX-License-Identifier: Apache-2.0
// The platform pieces the launcher stands on: notification center (against a private session
// bus), bundles, the process list and the detached start.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/bundle.h"
#include "platform/launch.h"
#include "platform/notification_center.h"
#include "platform/process_list.h"
#include "platform/property_list.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/session_bus.h"

namespace {

using morv::platform::NotificationCenter;
using morv::platform::NotificationDictionary;
using morv::test::TempDir;

// Record of what one registration has heard. Both vectors grow together in Collect, so index i of
// each belongs to the same notification, in order of arrival.
struct Received {
  std::vector<std::string> names;
  std::vector<NotificationDictionary> infos;
};

// Shared callback for the tests below. The observer pointer given to AddObserver comes back here
// and is cast without a check, so it must point to a Received that outlives dispatching. The
// object argument is ignored, and tests that need to tell registrations apart give each its own
// Received.
void Collect(NotificationCenter*, void* observer, const std::string& name, const std::string&,
             const NotificationDictionary& user_info) {
  auto* received = static_cast<Received*>(observer);
  received->names.push_back(name);
  received->infos.push_back(user_info);
}

/// Dispatches on `center` until `pred` holds or about five seconds pass.
template <typename Pred>
bool PumpUntil(NotificationCenter* center, Pred pred) {
  // 300 waits of up to 17 ms give a ceiling of about 5.1 s. Testing pred before each wait means
  // that nothing is waited for once it holds, and the last call after the loop catches a delivery
  // made in the final wait.
  for (int i = 0; i < 300 && !pred(); ++i) center->WaitAndDispatch(std::chrono::milliseconds(17));
  return pred();
}

// GoogleTest builds a new fixture for each test, so no test sees another's bus, observers or
// queued notifications. Posting and observing use separate centers, which makes every notification
// cross the bus.
class NotificationCenterTest : public ::testing::Test {
 protected:
  // The address has to be in the environment before Distributed() is called, since that call takes
  // no argument and finds the bus there. A failed assertion here keeps the test body from running
  // with null centers.
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    poster_ = NotificationCenter::Distributed();
    observer_ = NotificationCenter::Distributed();
    ASSERT_TRUE(poster_ && observer_);
  }

  // Declaration order matters: bus_ is built from dir_.path(), so dir_ comes first. Destruction
  // runs in reverse, so the centers go before the bus, and the bus goes before its folder.
  TempDir dir_;
  morv::test::SessionBus bus_{dir_.path()};
  std::unique_ptr<NotificationCenter> poster_, observer_;
};

TEST_F(NotificationCenterTest, NestedUserInfoRoundTrip) {
  Received received;
  ASSERT_EQ(observer_->AddObserver(&received, Collect, "Job", "Owner"), 0);
  // Covers the values most easily lost in encoding: non-ASCII text (C3 A9 is one two-byte UTF-8
  // character), an empty string, an empty dictionary and a dictionary two levels below the top.
  // The final comparison with info demands that each comes back with the same type and content.
  const NotificationDictionary info = {
      {"Name", "Report \xC3\xA9t\xC3\xA9"},
      {"Options", NotificationDictionary{{"copies", "2"}, {"media", "A4 Roll"}, {"empty", ""}}},
      {"Deeper", NotificationDictionary{{"inner", NotificationDictionary{{"k", "v"}}}}},
      {"NoOptions", NotificationDictionary{}},
  };
  ASSERT_EQ(poster_->Post("Job", "Owner", info), 0);
  ASSERT_TRUE(PumpUntil(observer_.get(), [&] { return !received.infos.empty(); }));
  EXPECT_EQ(received.names, std::vector<std::string>{"Job"});
  EXPECT_EQ(received.infos.front(), info);
}

TEST_F(NotificationCenterTest, DeliversOnlyMatchingNameAndObject) {
  // One record per registration, so that a delivery to the wrong one shows up as an extra name in
  // its list.
  Received exact, any_name, quoted, backslash;
  ASSERT_EQ(observer_->AddObserver(&exact, Collect, "Job", "Owner"), 0);
  // An empty name matches every name, while the object must still be "Owner".
  ASSERT_EQ(observer_->AddObserver(&any_name, Collect, "", "Owner"), 0);
  // Names that a match rule cannot carry are still observed exactly.
  ASSERT_EQ(observer_->AddObserver(&quoted, Collect, "it's \"it\"", "Owner"), 0);
  // Neither the name nor the object can be put in a match rule here, so the bus cannot narrow the
  // delivery and the exact comparison has to happen on the receiving side.
  ASSERT_EQ(observer_->AddObserver(&backslash, Collect, "a\\b", "O'wner"), 0);

  // Near misses surround each expected hit: "Jobs" and "job" test for prefix and case-blind
  // matching, "ab" for a lost backslash, and "a\\b" sent to "Owner" for an ignored object.
  for (const auto& [name, object] :
       std::vector<std::pair<std::string, std::string>>{{"Job", "Other"},
                                                        {"Jobs", "Owner"},
                                                        {"job", "Owner"},
                                                        {"it's \"it\"", "Owner"},
                                                        {"a\\b", "Owner"},
                                                        {"a\\b", "O'wner"},
                                                        {"ab", "O'wner"},
                                                        {"Job", "Owner"},
                                                        {"End", "Owner"}}) {
    ASSERT_EQ(poster_->Post(name, object, {}), 0);
  }
  // Six of the nine posts go to "Owner", and "End" is the last of them. D-Bus keeps the order of
  // messages from one sender, so once "End" has arrived, all earlier posts have been handled and
  // the other lists are final.
  ASSERT_TRUE(PumpUntil(observer_.get(), [&] { return any_name.names.size() == 6; }));
  EXPECT_EQ(exact.names, std::vector<std::string>{"Job"});
  EXPECT_EQ(quoted.names, std::vector<std::string>{"it's \"it\""});
  EXPECT_EQ(backslash.names, std::vector<std::string>{"a\\b"});
  EXPECT_EQ(any_name.names,
            (std::vector<std::string>{"Jobs", "job", "it's \"it\"", "a\\b", "Job", "End"}));
}

TEST_F(NotificationCenterTest, RemovedObserverHearsNothing) {
  Received removed, kept;
  ASSERT_EQ(observer_->AddObserver(&removed, Collect, "Job", "Owner"), 0);
  ASSERT_EQ(observer_->AddObserver(&kept, Collect, "Job", "Owner"), 0);
  // Both registrations share callback, name and object, so only the observer pointer tells them
  // apart. Removal must not take `kept` along.
  observer_->RemoveObserver(&removed, "Job", "Owner");
  ASSERT_EQ(poster_->Post("Job", "Owner", {}), 0);
  // Silence cannot be waited for directly. The arrival at `kept` proves that the notification was
  // dispatched, which gives the empty `removed` list its meaning.
  ASSERT_TRUE(PumpUntil(observer_.get(), [&] { return !kept.names.empty(); }));
  EXPECT_TRUE(removed.names.empty());
}

TEST_F(NotificationCenterTest, RefusesTextThatIsNotUtf8) {
  // FF never occurs in UTF-8, and the C3 in the next call opens a two-byte sequence that never
  // ends. D-Bus strings must be valid UTF-8, so Post has to report a negative result for bad text
  // in the name as well as in a user info value.
  EXPECT_LT(poster_->Post("Bad\xFF", "Owner", {}), 0);
  EXPECT_LT(poster_->Post("Job", "Owner", {{"key", "\xC3"}}), 0);
}

// Uses no fixture, because it must run without a bus. It tries an unset address, an empty one and
// one naming a socket that does not exist. The changed environment outlasts the test, and the
// fixture above sets its own address each time.
TEST(NotificationCenterBus, NoSessionBusMeansNoCenter) {
  TempDir dir;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(NotificationCenter::Distributed(), nullptr);
  setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  EXPECT_EQ(NotificationCenter::Distributed(), nullptr);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir / "nobus").c_str(), 1);
  EXPECT_EQ(NotificationCenter::Distributed(), nullptr);
}

TEST(NotificationMatchRule, UnquotableAndEmptyArgumentsLeftOut) {
  const std::string head =
      "type='signal',interface='org.morv.DistributedNotificationCenter',member='Notification'";
  // The name becomes arg0 and the object arg1.
  EXPECT_EQ(morv::platform::NotificationMatchRule("N", "O"), head + ",arg0='N',arg1='O'");
  // The apostrophe would end the quoted value early, so arg0 is dropped. The object stays arg1
  // instead of moving up, and its comma is harmless inside the quotes.
  EXPECT_EQ(morv::platform::NotificationMatchRule("a'b", "o,b"), head + ",arg1='o,b'");
  // With both arguments left out the rule matches every notification of this interface, so it is
  // wider than what was asked for and the receiver has to filter.
  EXPECT_EQ(morv::platform::NotificationMatchRule("", "a\\b"), head);
}

// --- Bundles -------------------------------------------------------------------------------

std::string XmlInfoPlist(const std::string& body) {
  // The body goes in unescaped, so callers pass finished markup. Joining std::string values keeps
  // embedded zero bytes, which one of the cases below depends on.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
         "</dict></plist>\n";
}

std::string BinaryInfoPlist(const std::string& executable, const std::string& signature) {
  morv::platform::PropertyList dict = morv::platform::NewDictionary();
  morv::platform::DictSet(dict.get(), "CFBundleExecutable", morv::platform::NewString(executable));
  morv::platform::DictSet(dict.get(), "CFBundlePackageType", morv::platform::NewString("APPL"));
  morv::platform::DictSet(dict.get(), "CFBundleSignature", morv::platform::NewString(signature));
  char* bytes = nullptr;
  uint32_t length = 0;
  // libplist allocates the buffer and reports its length. The copy uses that length because binary
  // data may contain zero bytes, and the buffer is freed only after the copy.
  plist_to_bin(dict.get(), &bytes, &length);
  std::string out(bytes, length);
  std::free(bytes);
  return out;
}

/// Makes an executable file.
void MakeExecutable(const std::string& path, const std::string& text = "#!/bin/sh\n") {
  // A failed ASSERT leaves only this helper, not the calling test, which carries on with the
  // failure recorded.
  ASSERT_TRUE(morv::test::WriteFile(path, text));
  // An explicit chmod gives exactly 0755 whatever the umask. The missing group and world write
  // bits matter, because Bundle refuses executables that others can write.
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

TEST(Bundle, PackageInfoAndExecutableFromEachSource) {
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
    // The folder name supplies the fallback: without a usable CFBundleExecutable, "Sample.app"
    // leads to an executable called "Sample".
    const std::string bundle_path = dir / "Sample.app";
    ASSERT_TRUE(morv::test::MakeDirs(bundle_path + "/Contents/MacOS"));
    if (!c.info_plist.empty()) {
      ASSERT_TRUE(morv::test::WriteFile(bundle_path + "/Contents/Info.plist", c.info_plist));
    }
    if (!c.pkg_info.empty()) {
      ASSERT_TRUE(morv::test::WriteFile(bundle_path + "/Contents/PkgInfo", c.pkg_info));
    }
    // Only the expected executable is created, so choosing any other name makes ExecutablePath
    // fail.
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
  // This bundle has no Info.plist, so the name "Linked" comes from the folder. The link may lead
  // out of the bundle, and the result is the target's path, not the link's.
  ASSERT_EQ(symlink((dir / "real-exe").c_str(), (bundle_path + "/Contents/MacOS/Linked").c_str()),
            0);
  std::string path;
  ASSERT_TRUE(morv::platform::Bundle::Open(bundle_path)->ExecutablePath(&path));
  EXPECT_EQ(path, dir / "real-exe");

  // A name that leaves Contents/MacOS, a missing file and a folder are no executable.
  for (const char* name : {"../../../real-exe", "Missing", "Folder"}) {
    SCOPED_TRACE(name);
    // From Contents/MacOS, "../../../real-exe" climbs to the temporary folder and reaches the
    // executable made above. It is therefore refused for its form, not because the file is
    // missing.
    const std::string other = dir / "Other.app";
    // The three rounds share one temporary folder, so the bundle of the previous round has to go
    // first.
    morv::test::RemoveAll(other);
    ASSERT_TRUE(morv::test::MakeDirs(other + "/Contents/MacOS/Folder"));
    ASSERT_TRUE(morv::test::WriteFile(
        other + "/Contents/Info.plist",
        XmlInfoPlist(std::string("<key>CFBundleExecutable</key><string>") + name + "</string>")));
    // The bundle itself still opens in all three rounds; only the lookup of its executable fails.
    EXPECT_FALSE(morv::platform::Bundle::Open(other)->ExecutablePath(&path));
  }
  EXPECT_FALSE(morv::platform::Bundle::Open(dir / "Absent.app"));
}

// Only bundles no other user can change open: owner and write bits of the bundle's parts and
// of every folder above it. Each case changes one node of a fresh bundle in a private folder.
TEST(Bundle, OnlyTrustedBundlesOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* what;
    const char* node;  // relative to the private folder
    int mode;          // -1: unchanged
    bool other_owner;
    // Whether Bundle::Open succeeds.
    bool opens;
    // Whether ExecutablePath and StartApplicationBundle succeed. It can be false while `opens` is
    // true, but not the other way round.
    bool executable;
  };
  // Opening depends on the bundle folder, Contents and the folders above. MacOS and the executable
  // are judged only when the executable is asked for, so those cases open but do not start. A
  // sticky folder above is accepted when root owns it, since the sticky bit stops other users from
  // renaming entries they do not own. It does not restrain the folder's owner, and it does not
  // stop new files from being added to Contents.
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
    // The files are created by root, so without this step every node belongs to the user running
    // the test.
    if (c.other_owner) {
      ASSERT_EQ(lchown(node.c_str(), kOther, kOther), 0);
    }
    if (c.mode >= 0) {
      ASSERT_EQ(chmod(node.c_str(), static_cast<mode_t>(c.mode)), 0);
    }

    std::optional<morv::platform::Bundle> bundle = morv::platform::Bundle::Open(bundle_path);
    ASSERT_EQ(bundle.has_value(), c.opens);
    // Runs for bundles that do not open as well, so starting must apply the same checks by itself.
    // In the accepted cases the script really runs, and it ends at once because it holds nothing
    // but its first line.
    EXPECT_EQ(morv::platform::StartApplicationBundle(bundle_path) == 0, c.executable);
    if (!bundle) continue;
    std::string path;
    EXPECT_EQ(bundle->ExecutablePath(&path), c.executable);
    // The package codes stay readable when the executable is refused.
    EXPECT_EQ(morv::platform::FourCharCodeText(bundle->package_info().creator), "Trst");
  }

  // Links are followed to what they name, and that is checked: a bundle reached through a
  // link opens under its real path; an executable linking to another user's file does not.
  TempDir dir;
  const std::string real = dir / "real/A.app";
  ASSERT_TRUE(morv::test::MakeDirs(real + "/Contents/MacOS"));
  MakeExecutable(dir / "foreign");
  // Only the target belongs to the other user. The link to it, made next, is root's, so a check of
  // the link alone would let it pass.
  ASSERT_EQ(lchown((dir / "foreign").c_str(), kOther, kOther), 0);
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
  ASSERT_EQ(mkfifo((bundle_path + "/Contents/Info.plist").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((bundle_path + "/Contents/PkgInfo").c_str(), 0644), 0);
  MakeExecutable(bundle_path + "/Contents/MacOS/Fifo");
  std::optional<morv::platform::Bundle> bundle = morv::platform::Bundle::Open(bundle_path);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(morv::platform::FourCharCodeText(bundle->package_info().creator), "????");
  std::string path;
  EXPECT_TRUE(bundle->ExecutablePath(&path));
}

TEST(Bundle, EnclosingApplicationBundle) {
  // The innermost bundle wins, as the nested case shows. A folder called just ".app" has no name
  // before the suffix and does not count, and "/x.app" is the executable itself, not a folder
  // around one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/My App.app/Contents/MacOS/My App", "/a/My App.app"},
      {"/a/Outer.app/Contents/Inner.app/Contents/MacOS/x", "/a/Outer.app/Contents/Inner.app"},
      {"/usr/bin/sleep", ""},
      {"/a/.app/x", ""},
      {"/x.app", ""},
  };
  for (const auto& [exe, expected] : cases) {
    std::string found;
    EXPECT_EQ(morv::platform::EnclosingApplicationBundle(exe, &found), !expected.empty()) << exe;
    if (!expected.empty()) {
      EXPECT_EQ(found, expected) << exe;
    }
  }
}

// --- Process list and detached start ---------------------------------------------------------

/// A bundle whose executable sleeps, with creator 'Slp1'.
std::string MakeSleeperBundle(const TempDir& dir, const std::string& name) {
  const std::string bundle_path = dir / (name + ".app");
  morv::test::MakeDirs(bundle_path + "/Contents/MacOS");
  morv::test::WriteFile(bundle_path + "/Contents/PkgInfo", "APPLSlp1");
  // The exec replaces the shell with sleep under the same pid, so killing that pid leaves no
  // second process behind.
  MakeExecutable(bundle_path + "/Contents/MacOS/" + name, "#!/bin/sh\nexec sleep 30\n");
  return bundle_path;
}

TEST(StartApplicationBundle, StartsDetachedAndReportsFailures) {
  TempDir dir;
  // The space and the quotes in the name would break a start that pasted the path into a shell
  // command.
  const std::string bundle_path = MakeSleeperBundle(dir, "Sleeper 'q'");
  pid_t pid = 0;
  ASSERT_EQ(morv::platform::StartApplicationBundle(bundle_path, &pid), 0);
  ASSERT_GT(pid, 0);
  // A session of its own, standard streams on /dev/null, and not our child.
  EXPECT_NE(getsid(pid), getsid(0));
  for (int fd = 0; fd <= 2; ++fd) {
    // readlink does not terminate its result. The zeroed buffer, with one byte held back from the
    // call, keeps the target a valid C string.
    char target[PATH_MAX] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(),
                       target, sizeof target - 1),
              0);
    EXPECT_STREQ(target, "/dev/null");
  }
  // The result -1 with ECHILD means that the process is not a child of this one. errno has to be
  // checked before another call can change it.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // No zombie of the intermediate process either.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  kill(pid, SIGKILL);

  EXPECT_EQ(morv::platform::StartApplicationBundle(dir / "Absent.app"), -ENOENT);
  const std::string plain = dir / "Plain.app";
  // The file is written without MakeExecutable and so has no execute bit. The bundle is found, but
  // starting it gives -EACCES, in contrast to -ENOENT for the absent one.
  ASSERT_TRUE(morv::test::WriteFile(plain + "/Contents/MacOS/Plain", "not executable"));
  EXPECT_EQ(morv::platform::StartApplicationBundle(plain), -EACCES);
}

TEST(ProcessWalk, FindsBundleSignatureAndExecutable) {
  TempDir dir;
  const std::string bundle_path = MakeSleeperBundle(dir, "Walker");
  // Run the bundle's own copy of sleep so /proc/PID/exe lies inside the bundle.
  const std::string exe = bundle_path + "/Contents/MacOS/Walker";
  // A script would not do here: for scripts, /proc/PID/exe names the interpreter, which lies
  // outside the bundle.
  std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
  morv::test::ProcessOptions options;
  options.args = {"30"};
  morv::test::Process sleeper(exe, options);
  ASSERT_TRUE(sleeper.started());
  const std::string exe_link = "/proc/" + std::to_string(sleeper.pid()) + "/exe";
  // Until the child has called exec, its exe link still names the test program, and walking too
  // early would miss the bundle. The error_code overload turns an unreadable link into an empty
  // path, so the wait goes on instead of throwing.
  ASSERT_TRUE(morv::test::WaitUntil([&] {
    std::error_code ec;
    return std::filesystem::read_symlink(exe_link, ec) == exe;
  }));

  // The checks inside the loop run only for processes that turn up, so these flags make a walk
  // that skips either one fail.
  bool found = false, self_found = false;
  morv::platform::ProcessWalk walk;
  morv::platform::ProcessInfo info;
  while (walk.Next(&info)) {
    if (info.pid == sleeper.pid()) {
      found = true;
      EXPECT_EQ(info.executable_path, exe);
      // Has to be fatal, because the next line dereferences the optional.
      ASSERT_TRUE(info.signature);
      EXPECT_EQ(morv::platform::FourCharCodeText(*info.signature), "Slp1");
    }
    if (info.pid == getpid()) {
      self_found = true;
      EXPECT_FALSE(info.signature);  // not inside a bundle
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(self_found);
  // The sleeper is a direct child, so it must be waited for after the kill. Otherwise it would
  // stay a zombie and upset the check for leftover children in the start test if that ran later.
  sleeper.Signal(SIGKILL);
  sleeper.Wait();
}

}  // namespace
