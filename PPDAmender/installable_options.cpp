#include "PPDAmender/installable_options.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/printer_info.h"
#include "platform/property_list.h"

namespace {

using morv::printer_info::kInputTrayListKey;
using morv::printer_info::kItemArrayKey;
using morv::printer_info::kTrayAliasKey;
using morv::printer_info::kTrayCountKey;

constexpr int32_t kAliasRollUnit = morv::printer_info::kTrayRoll1;
constexpr int32_t kAliasRollUnit2 = morv::printer_info::kTrayRoll2;
constexpr int32_t kAliasCassette2 = morv::printer_info::kTrayCassette2;
constexpr int32_t kAliasCassette3 = morv::printer_info::kTrayCassette3;
/// The alias of a position that the alias list does not have; it sets nothing.
constexpr int32_t kAliasMissing = std::numeric_limits<int32_t>::min();

/// The options used when the tray information cannot be had.
InstallableOptions z_fallbackOptions(int model) {
  InstallableOptions options;
  if (model == kModel520) {
    options.cassette2 = true;
  } else {
    options.roll_unit = true;
  }
  return options;
}

}  // namespace

InstallableOptions z_scanTrays(const unsigned char* bytes, size_t length, int model) {
  if (length == 0) return z_fallbackOptions(model);

  const morv::platform::PropertyList list = morv::platform::ParsePropertyList(bytes, length);
  const plist_t input_trays = morv::platform::DictGet(list.get(), kInputTrayListKey);
  if (!morv::platform::IsDictionary(input_trays)) return z_fallbackOptions(model);

  /* The ticket's item-array layout keeps the tray dictionary in element 0; otherwise the
     input-tray item is itself the tray dictionary. */
  plist_t trays = input_trays;
  const plist_t items = morv::platform::DictGet(input_trays, kItemArrayKey);
  if (morv::platform::IsArray(items)) {
    const plist_t first = morv::platform::ArrayGet(items, 0);
    if (first == nullptr) return z_fallbackOptions(model);
    trays = morv::platform::DictGet(first, kInputTrayListKey);
    if (!morv::platform::IsDictionary(trays)) return InstallableOptions();
  }

  int32_t tray_count = 0;
  if (!morv::platform::GetInt32(morv::platform::DictGet(trays, kTrayCountKey), &tray_count) ||
      tray_count <= 0) {
    return InstallableOptions();
  }
  const plist_t aliases = morv::platform::DictGet(trays, kTrayAliasKey);
  if (!morv::platform::IsArray(aliases)) return z_fallbackOptions(model);

  /* Positions past the end of the alias list count as kAliasMissing, which sets nothing, so
     only the positions the list has are looked at. */
  InstallableOptions options;
  const size_t positions =
      std::min(static_cast<size_t>(tray_count), morv::platform::ArraySize(aliases));
  for (size_t i = 0; i < positions; ++i) {
    int32_t alias = kAliasMissing;
    if (!morv::platform::GetInt32(morv::platform::ArrayGet(aliases, i), &alias))
      alias = kAliasMissing;
    switch (alias) {
      case kAliasCassette2:
        options.cassette2 = true;
        break;
      case kAliasCassette3:
        options.cassette3 = true;
        break;
      case kAliasRollUnit:
        options.roll_unit = true;
        break;
      case kAliasRollUnit2:
        if (model == kModel520) {
          options.roll_unit = true;
        } else {
          options.roll_unit2 = true;
        }
        break;
      default:
        break;
    }
  }
  return options;
}
