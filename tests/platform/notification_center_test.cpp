// SPDX-License-Identifier: Apache-2.0
// The notification center: posting and observing against a private session bus, no bus, and
// the match rule an observer adds.
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/session_bus.h"

namespace {

using morv::platform::NotificationCenter;
using morv::platform::NotificationDictionary;
using morv::test::TempDir;

// Sends notifications between two centers on a private session bus and checks who receives what. A
// test registers a Received as observer with Collect as its callback, posts from the other center,
// then lets PumpUntil dispatch until the expected notifications are in. A Received is a local of
// its test and is passed by address, so it must not be dispatched to after the test body ends. The
// last two tests need no bus: they cover a center that cannot connect and the text of the match
// rule.
struct Received {
  std::vector<std::string> names;
  std::vector<NotificationDictionary> infos;
};

// The observer pointer comes back untyped, so this callback may be registered only with the
// address of a Received. Name and dictionary are added together, which keeps the same index in
// both lists for one notification.
void Collect(NotificationCenter*, void* observer, const std::string& name, const std::string&,
             const NotificationDictionary& user_info) {
  auto* received = static_cast<Received*>(observer);
  received->names.push_back(name);
  received->infos.push_back(user_info);
}

/// Dispatches on `center` until `pred` holds or about five seconds pass.
template <typename Pred>
bool PumpUntil(NotificationCenter* center, Pred pred) {
  // 300 turns of 17 ms give 5.1 seconds when nothing arrives. The condition is tested once more
  // after the loop, so a notification dispatched in the last turn still counts.
  for (int i = 0; i < 300 && !pred(); ++i) center->WaitAndDispatch(std::chrono::milliseconds(17));
  return pred();
}

class NotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty());
    // Has to come before the centers are made, since Distributed finds the bus through this
    // variable. Setting it for each test also replaces whatever an earlier test left in the
    // process.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    poster_ = NotificationCenter::Distributed();
    observer_ = NotificationCenter::Distributed();
    ASSERT_TRUE(poster_ && observer_);
  }

  TempDir dir_;
  // Declared after dir_, whose path it needs, and before the centers. Members are destroyed in
  // reverse order, so the centers go first, then the bus, then its folder.
  morv::test::SessionBus bus_{dir_.path()};
  std::unique_ptr<NotificationCenter> poster_, observer_;
};

TEST_F(NotificationCenterTest, NestedUserInfoRoundTrip) {
  Received received;
  ASSERT_EQ(observer_->AddObserver(&received, Collect, "Job", "Owner"), 0);
  // Covers what a conversion could lose: non-ASCII text, an empty string, an empty dictionary and
  // two levels of nesting. The whole dictionary is compared, so an empty one may be neither
  // dropped nor turned into a string.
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
  Received exact, any_name, quoted, backslash;
  ASSERT_EQ(observer_->AddObserver(&exact, Collect, "Job", "Owner"), 0);
  ASSERT_EQ(observer_->AddObserver(&any_name, Collect, "", "Owner"), 0);
  // Names that a match rule cannot carry are still observed exactly.
  ASSERT_EQ(observer_->AddObserver(&quoted, Collect, "it's \"it\"", "Owner"), 0);
  // Neither the backslash in the name nor the quote in the object can go into a match rule, so
  // nothing is left in it to narrow delivery. The exact result below therefore depends on
  // comparing name and object on receipt.
  ASSERT_EQ(observer_->AddObserver(&backslash, Collect, "a\\b", "O'wner"), 0);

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
  // Six of the nine posts have the object "Owner", and the empty name accepts them all. "End" is
  // posted last, and the bus keeps one sender's order, so once it is in, the earlier posts have
  // been delivered too.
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
  observer_->RemoveObserver(&removed, "Job", "Owner");
  ASSERT_EQ(poster_->Post("Job", "Owner", {}), 0);
  // Both observers share name and object and differ only by pointer. Waiting for the kept one
  // proves that the notification arrived, so an empty list for the other is not just a late
  // delivery.
  ASSERT_TRUE(PumpUntil(observer_.get(), [&] { return !kept.names.empty(); }));
  EXPECT_TRUE(removed.names.empty());
}

TEST_F(NotificationCenterTest, RefusesTextThatIsNotUtf8) {
  // The byte 0xFF never occurs in UTF-8, and 0xC3 below is a lead byte without its continuation.
  // Both the name and the dictionary values are covered.
  EXPECT_LT(poster_->Post("Bad\xFF", "Owner", {}), 0);
  EXPECT_LT(poster_->Post("Job", "Owner", {{"key", "\xC3"}}), 0);
}

TEST(NotificationCenterBus, NoSessionBusMeansNoCenter) {
  TempDir dir;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(NotificationCenter::Distributed(), nullptr);
  setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  EXPECT_EQ(NotificationCenter::Distributed(), nullptr);
  // The variable is well formed here but no socket exists at that path, so this is a failed
  // connection, where the two cases above have no address at all.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir / "nobus").c_str(), 1);
  EXPECT_EQ(NotificationCenter::Distributed(), nullptr);
}

TEST(NotificationMatchRule, UnquotableAndEmptyArgumentsLeftOut) {
  const std::string head =
      "type='signal',interface='org.morv.DistributedNotificationCenter',member='Notification'";
  EXPECT_EQ(morv::platform::NotificationMatchRule("N", "O"), head + ",arg0='N',arg1='O'");
  // The quote drops only arg0, while the comma stays because the value is quoted. Leaving an
  // argument out makes the rule wider, never narrower, so no wanted notification is lost.
  EXPECT_EQ(morv::platform::NotificationMatchRule("a'b", "o,b"), head + ",arg1='o,b'");
  EXPECT_EQ(morv::platform::NotificationMatchRule("", "a\\b"), head);
}

}  // namespace
