// SPDX-License-Identifier: Apache-2.0
#include "PPDAmender/installable_options.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/printer_info.h"
#include "platform/property_list.h"

namespace morv::ppd {

namespace {

namespace info = morv::printer_info;
namespace pl = morv::platform;

constexpr int32_t kAliasRollUnit = info::kTrayRoll1;
constexpr int32_t kAliasRollUnit2 = info::kTrayRoll2;
constexpr int32_t kAliasCassette2 = info::kTrayCassette2;
constexpr int32_t kAliasCassette3 = info::kTrayCassette3;
/// The alias of a position that the alias list does not have; it sets nothing.
constexpr int32_t kAliasMissing = std::numeric_limits<int32_t>::min();

/// The options used when the tray information cannot be had.
InstallableOptions FallbackOptions(int model) {
  InstallableOptions options;
  if (model == kModel520) {
    options.cassette2 = true;
  } else {
    options.roll_unit = true;
  }
  return options;
}

}  // namespace

InstallableOptions ScanTrays(const unsigned char* bytes, size_t length, int model) {
  if (length == 0) return FallbackOptions(model);

  const pl::PropertyList list = pl::ParsePropertyList(bytes, length);
  const plist_t input_trays = pl::DictGet(list.get(), info::kInputTrayListKey);
  if (!pl::IsDictionary(input_trays)) return FallbackOptions(model);

  /* The ticket's item-array layout keeps the tray dictionary in element 0; otherwise the
     input-tray item is itself the tray dictionary. */
  plist_t trays = input_trays;
  const plist_t items = pl::DictGet(input_trays, info::kItemArrayKey);
  if (pl::IsArray(items)) {
    const plist_t first = pl::ArrayGet(items, 0);
    if (first == nullptr) return FallbackOptions(model);
    trays = pl::DictGet(first, info::kInputTrayListKey);
    if (!pl::IsDictionary(trays)) return InstallableOptions();
  }

  int32_t tray_count = 0;
  if (!pl::GetInt32(pl::DictGet(trays, info::kTrayCountKey), &tray_count) || tray_count <= 0) {
    return InstallableOptions();
  }
  const plist_t aliases = pl::DictGet(trays, info::kTrayAliasKey);
  if (!pl::IsArray(aliases)) return FallbackOptions(model);

  /* Positions past the end of the alias list count as kAliasMissing, which sets nothing, so
     only the positions the list has are looked at. */
  InstallableOptions options;
  const size_t positions = std::min(static_cast<size_t>(tray_count), pl::ArraySize(aliases));
  for (size_t i = 0; i < positions; ++i) {
    int32_t alias = kAliasMissing;
    if (!pl::GetInt32(pl::ArrayGet(aliases, i), &alias)) alias = kAliasMissing;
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

}  // namespace morv::ppd
