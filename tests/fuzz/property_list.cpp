// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the property-list reader. The input is a property list (XML or binary) as a
// bundle's Info.plist or the printer-information file may hold it. Whatever it holds, parsing
// and reading every node must neither crash nor abort, and a string is read only whole: with
// no zero byte inside.
#include "platform/property_list.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

namespace pl = morv::platform;

// Reads `node` and everything below it through the reader's calls.
void ReadAll(plist_t node, size_t depth) {
  FUZZ_CHECK(depth <= pl::kMaxPropertyListDepth + 1);
  std::string text;
  if (pl::GetString(node, &text)) {
    FUZZ_CHECK(text.find('\0') == std::string::npos);
  }
  int32_t number = 0;
  (void)pl::GetInt32(node, &number);
  bool flag = false;
  (void)pl::GetBool(node, &flag);

  for (size_t i = 0; i < pl::ArraySize(node); ++i) ReadAll(pl::ArrayGet(node, i), depth + 1);
  if (pl::IsDictionary(node)) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, iter, &key, &value);
      if (value == nullptr) {
        std::free(key);
        break;
      }
      // Each key leads back to a value.
      FUZZ_CHECK(key != nullptr && pl::DictGet(node, key) != nullptr);
      std::free(key);
      ReadAll(value, depth + 1);
    }
    std::free(iter);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pl::PropertyList list = pl::ParsePropertyList(data, size);
  if (!list) return 0;
  ReadAll(list.get(), 0);
  // The keys a bundle's Info.plist is read for.
  std::string text;
  for (const char* key : {"CFBundleExecutable", "CFBundlePackageType", "CFBundleSignature"}) {
    if (pl::GetString(pl::DictGet(list.get(), key), &text)) {
      FUZZ_CHECK(text.find('\0') == std::string::npos);
    }
  }
  return 0;
}
