// SPDX-License-Identifier: Apache-2.0
// The distributed notification center on the D-Bus session bus (sd-bus).
//
// A notification is the broadcast signal of common/preview_notification.h (path, interface,
// member), body (s name, s object, a{sv} userInfo). In userInfo a string travels as "s" and a
// dictionary as "a{sv}", recursively; other value types are skipped on receipt.
//
// An observer adds the bus match rule
//   type='signal',interface='...',member='Notification',arg0='NAME',arg1='OBJECT'
// (arg0/arg1 left out when the name/object is empty, meaning "any", or cannot be quoted
// safely); its callback still compares name and object itself, so the rule is only a filter
// that saves traffic.
//
// The session bus is the one named by DBUS_SESSION_BUS_ADDRESS only: no fallback to the
// runtime folder, so a process without that variable has no center.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/c_owner.h"

namespace morv::platform {

/// One value of a notification's user information: text or a nested dictionary.
struct NotificationValue;
/// A notification's user information: keys in byte order, each key once.
using NotificationDictionary = std::map<std::string, NotificationValue>;
struct NotificationValue {
  std::variant<std::string, NotificationDictionary> value;

  NotificationValue() = default;
  NotificationValue(std::string text) : value(std::move(text)) {}
  NotificationValue(const char* text) : value(std::string(text)) {}
  NotificationValue(NotificationDictionary dict) : value(std::move(dict)) {}

  bool is_string() const { return std::holds_alternative<std::string>(value); }
  bool is_dictionary() const { return std::holds_alternative<NotificationDictionary>(value); }
  const std::string& string() const { return std::get<std::string>(value); }
  const NotificationDictionary& dictionary() const {
    return std::get<NotificationDictionary>(value);
  }
  bool operator==(const NotificationValue&) const = default;
};

/// Owner of one sd_bus connection (flushed and closed on release).
using BusPtr = COwner<sd_bus, sd_bus_flush_close_unref>;
/// Owner of one sd_bus_slot (a match or other registration; freeing it unregisters).
using BusSlotPtr = COwner<sd_bus_slot, sd_bus_slot_unref>;
/// Owner of one sd_bus_message reference.
using BusMessagePtr = COwner<sd_bus_message, sd_bus_message_unref>;

class NotificationCenter;

/// Called for a notification whose name and object match an observer's (empty = any).
/// `observer` is the identity the observer was added with.
using NotificationCallback = void (*)(NotificationCenter* center, void* observer,
                                      const std::string& name, const std::string& object,
                                      const NotificationDictionary& user_info);

/// The match rule an observer of `name` and `object` adds. An empty value, or one holding an
/// apostrophe or a backslash (which sd-bus and dbus-daemon quote differently), is left out of
/// the rule: the bus then delivers more, and the observer's own comparison filters.
std::string NotificationMatchRule(std::string_view name, std::string_view object);

/// The distributed notification center of one process. Not thread-safe.
class NotificationCenter {
 public:
  /// Connects to the session bus; null when there is none (variable unset or empty, or the
  /// bus cannot be reached).
  static std::unique_ptr<NotificationCenter> Distributed();

  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  /// Registers `callback` for notifications with `name` and `object` under the identity
  /// `observer`. Returns once the bus has accepted the match rule, so a notification posted
  /// after this returns is seen. Negative errno on failure.
  int AddObserver(void* observer, NotificationCallback callback, std::string name,
                  std::string object);

  /// Removes the observers registered with the same `observer`, `name` and `object`.
  void RemoveObserver(void* observer, std::string_view name, std::string_view object);

  /// Broadcasts one notification and flushes it to the bus. Negative errno on failure
  /// (text that is not UTF-8 included).
  int Post(std::string_view name, std::string_view object, const NotificationDictionary& user_info);

  /// One tick of the event wait: waits on the bus for up to `timeout`, then dispatches every
  /// message that has arrived. Negative errno when the connection is lost.
  int WaitAndDispatch(std::chrono::microseconds timeout);

  /// The bus connection's file descriptor, for callers that poll themselves.
  int fd() const;

 private:
  struct Observer {
    NotificationCenter* center;
    void* observer;
    NotificationCallback callback;
    std::string name;
    std::string object;
    BusSlotPtr slot;
  };

  explicit NotificationCenter(BusPtr bus) : bus_(std::move(bus)) {}
  static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* error);

  BusPtr bus_;
  std::list<Observer> observers_;  // stable addresses: each is its slot's userdata
};

}  // namespace morv::platform
