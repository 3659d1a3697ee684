// SPDX-License-Identifier: Apache-2.0
// The distributed notification center on the D-Bus session bus.
#include "platform/notification_center.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/preview_notification.h"

namespace morv::platform {

namespace {

constexpr char kDictSignature[] = "{sv}";
constexpr char kDictVariant[] = "a{sv}";
/// Bound on one bus call (AddMatch, Hello) so a hung daemon cannot hang a caller.
constexpr uint64_t kMethodCallTimeoutUsec = 5'000'000;

/// Appends one match-rule key with its value in quotes.
void AppendRuleValue(std::string* rule, std::string_view key, std::string_view value) {
  rule->append(",").append(key).append("='").append(value).append("'");
}

/// True when `value` can stand in a quoted match-rule value for both sides that parse the
/// rule: sd-bus takes a backslash as an escape even inside quotes, dbus-daemon takes it
/// literally there and has no way to write an apostrophe inside quotes. A value with either
/// character is left out of the rule; the observer's own comparison then does the filtering.
bool QuotableInRule(std::string_view value) {
  return value.find_first_of("'\\") == std::string_view::npos;
}

int WriteDictionary(sd_bus_message* m, const NotificationDictionary& dict) {
  int r = sd_bus_message_open_container(m, 'a', kDictSignature);
  if (r < 0) return r;
  for (const auto& [key, value] : dict) {
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r < 0) return r;
    r = sd_bus_message_append_basic(m, 's', key.c_str());
    if (r < 0) return r;
    if (value.is_string()) {
      r = sd_bus_message_append(m, "v", "s", value.string().c_str());
      if (r < 0) return r;
    } else {
      r = sd_bus_message_open_container(m, 'v', kDictVariant);
      if (r < 0) return r;
      r = WriteDictionary(m, value.dictionary());
      if (r < 0) return r;
      r = sd_bus_message_close_container(m);
      if (r < 0) return r;
    }
    r = sd_bus_message_close_container(m);
    if (r < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

/// Reads an a{sv} at the read position; entries of other value types are skipped.
int ReadDictionary(sd_bus_message* m, NotificationDictionary* dict) {
  int r = sd_bus_message_enter_container(m, 'a', kDictSignature);
  if (r <= 0) return r < 0 ? r : -EBADMSG;
  for (;;) {
    r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r < 0) return r;
    if (r == 0) break;
    const char* key = nullptr;
    r = sd_bus_message_read_basic(m, 's', &key);
    if (r < 0) return r;
    const char* contents = nullptr;
    r = sd_bus_message_peek_type(m, nullptr, &contents);
    if (r < 0) return r;
    if (contents != nullptr && std::strcmp(contents, "s") == 0) {
      const char* text = nullptr;
      r = sd_bus_message_read(m, "v", "s", &text);
      if (r < 0) return r;
      dict->emplace(key, std::string(text));
    } else if (contents != nullptr && std::strcmp(contents, kDictVariant) == 0) {
      r = sd_bus_message_enter_container(m, 'v', kDictVariant);
      if (r < 0) return r;
      NotificationDictionary nested;
      r = ReadDictionary(m, &nested);
      if (r < 0) return r;
      r = sd_bus_message_exit_container(m);
      if (r < 0) return r;
      dict->emplace(key, std::move(nested));
    } else {
      r = sd_bus_message_skip(m, "v");
      if (r < 0) return r;
    }
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  return sd_bus_message_exit_container(m);
}

}  // namespace

std::string NotificationMatchRule(std::string_view name, std::string_view object) {
  std::string rule = "type='signal'";
  AppendRuleValue(&rule, "interface", preview::kInterface);
  AppendRuleValue(&rule, "member", preview::kMember);
  if (!name.empty() && QuotableInRule(name)) AppendRuleValue(&rule, "arg0", name);
  if (!object.empty() && QuotableInRule(object)) AppendRuleValue(&rule, "arg1", object);
  return rule;
}

std::unique_ptr<NotificationCenter> NotificationCenter::Distributed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return nullptr;
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return nullptr;
  BusPtr bus(raw);
  if (sd_bus_set_address(bus.get(), address) < 0 || sd_bus_set_bus_client(bus.get(), 1) < 0 ||
      sd_bus_set_method_call_timeout(bus.get(), kMethodCallTimeoutUsec) < 0 ||
      sd_bus_start(bus.get()) < 0) {
    return nullptr;
  }
  // The unique name comes with the bus's answer to Hello: proof that the bus is there.
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus.get(), &unique) < 0) return nullptr;
  return std::unique_ptr<NotificationCenter>(new NotificationCenter(std::move(bus)));
}

NotificationCenter::~NotificationCenter() {
  // Slots go before the bus they belong to.
  observers_.clear();
}

int NotificationCenter::AddObserver(void* observer, NotificationCallback callback, std::string name,
                                    std::string object) {
  if (callback == nullptr) return -EINVAL;
  auto& entry = observers_.emplace_back(
      Observer{this, observer, callback, std::move(name), std::move(object), nullptr});
  const std::string rule = NotificationMatchRule(entry.name, entry.object);
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_add_match(bus_.get(), &slot, rule.c_str(), &NotificationCenter::OnSignal, &entry);
  if (r < 0) {
    observers_.pop_back();
    return r;
  }
  entry.slot.reset(slot);
  return 0;
}

void NotificationCenter::RemoveObserver(void* observer, std::string_view name,
                                        std::string_view object) {
  observers_.remove_if([&](const Observer& entry) {
    return entry.observer == observer && entry.name == name && entry.object == object;
  });
}

int NotificationCenter::Post(std::string_view name, std::string_view object,
                             const NotificationDictionary& user_info) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_signal(bus_.get(), &raw, preview::kPath, preview::kInterface,
                                    preview::kMember);
  if (r < 0) return r;
  BusMessagePtr message(raw);
  const std::string name_text(name), object_text(object);
  r = sd_bus_message_append(message.get(), "ss", name_text.c_str(), object_text.c_str());
  if (r < 0) return r;
  r = WriteDictionary(message.get(), user_info);
  if (r < 0) return r;
  r = sd_bus_send(bus_.get(), message.get(), nullptr);
  if (r < 0) return r;
  r = sd_bus_flush(bus_.get());
  return r < 0 ? r : 0;
}

int NotificationCenter::WaitAndDispatch(std::chrono::microseconds timeout) {
  int r = sd_bus_wait(bus_.get(), static_cast<uint64_t>(timeout.count()));
  if (r < 0 && r != -EINTR) return r;
  for (;;) {
    r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) return r;
    if (r == 0) return 0;
  }
}

int NotificationCenter::fd() const {
  return sd_bus_get_fd(bus_.get());
}

int NotificationCenter::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const auto* entry = static_cast<const Observer*>(userdata);
  // Several observers may see the same message: each reads it from the start.
  if (sd_bus_message_rewind(message, 1) < 0) return 0;
  if (!sd_bus_message_is_signal(message, preview::kInterface, preview::kMember) ||
      !sd_bus_message_has_signature(message, preview::kSignature)) {
    return 0;
  }
  const char* path = sd_bus_message_get_path(message);
  if (path == nullptr || std::strcmp(path, preview::kPath) != 0) return 0;
  const char* name = nullptr;
  const char* object = nullptr;
  if (sd_bus_message_read(message, "ss", &name, &object) < 0) return 0;
  // The bus filters by the match rule; the observer's own test is the one that counts.
  if ((!entry->name.empty() && entry->name != name) ||
      (!entry->object.empty() && entry->object != object)) {
    return 0;
  }
  NotificationDictionary user_info;
  if (ReadDictionary(message, &user_info) < 0) return 0;
  // Copied first: the callback may remove this very observer.
  NotificationCenter* center = entry->center;
  void* observer = entry->observer;
  NotificationCallback callback = entry->callback;
  const std::string name_text(name), object_text(object);
  callback(center, observer, name_text, object_text, user_info);
  return 0;
}

}  // namespace morv::platform
