// Property lists over libplist.
#include "property_list.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace platform {

namespace {

/// Frees memory that libplist allocated with malloc.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

bool HasType(plist_t node, plist_type type) {
  return node != nullptr && plist_get_node_type(node) == type;
}

/// libplist 2.2 keeps every integer in one 64-bit field: a negative number as its two's
/// complement, an unsigned one above INT64_MAX with the same bits. Only the XML writer tells
/// them apart (it prints the first with a sign), so a value that looks negative is checked
/// there.
bool IsNegativeInteger(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  std::unique_ptr<char, FreeDeleter> owner(xml);
  if (xml == nullptr) return false;
  constexpr std::string_view kNegative = "<integer>-";
  return std::string_view(xml, length).find(kNegative) != std::string_view::npos;
}

}  // namespace

PropertyList ParsePropertyList(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0 || length > std::numeric_limits<uint32_t>::max()) {
    return PropertyList();
  }
  plist_t node = nullptr;
  plist_from_memory(static_cast<const char*>(bytes), static_cast<uint32_t>(length), &node);
  return PropertyList(node);
}

bool WritePropertyListXml(plist_t node, std::string* xml) {
  if (node == nullptr) return false;
  char* text = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &text, &length);
  std::unique_ptr<char, FreeDeleter> owner(text);
  if (text == nullptr) return false;
  xml->assign(text, length);
  return true;
}

PropertyList CopyPropertyList(plist_t node) {
  return PropertyList(node != nullptr ? plist_copy(node) : nullptr);
}

bool IsDictionary(plist_t node) {
  return HasType(node, PLIST_DICT);
}

bool IsArray(plist_t node) {
  return HasType(node, PLIST_ARRAY);
}

plist_t DictGet(plist_t dict, std::string_view key) {
  if (!IsDictionary(dict) || key.find('\0') != std::string_view::npos) return nullptr;
  return plist_dict_get_item(dict, std::string(key).c_str());
}

plist_t ArrayGet(plist_t array, size_t index) {
  if (index >= ArraySize(array)) return nullptr;
  return plist_array_get_item(array, static_cast<uint32_t>(index));
}

size_t ArraySize(plist_t array) {
  return IsArray(array) ? plist_array_get_size(array) : 0;
}

bool GetInt32(plist_t node, int32_t* value) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  if (HasType(node, PLIST_UINT)) {
    uint64_t bits = 0;
    plist_get_uint_val(node, &bits);
    if (bits <= static_cast<uint64_t>(kMax)) {
      *value = static_cast<int32_t>(bits);
      return true;
    }
    const auto as_signed = static_cast<int64_t>(bits);
    if (as_signed < 0 && as_signed >= kMin && IsNegativeInteger(node)) {
      *value = static_cast<int32_t>(as_signed);
      return true;
    }
    return false;
  }
  if (HasType(node, PLIST_REAL)) {
    double real = 0;
    plist_get_real_val(node, &real);
    if (!std::isfinite(real) || std::trunc(real) != real || real < kMin || real > kMax) {
      return false;
    }
    *value = static_cast<int32_t>(real);
    return true;
  }
  return false;
}

bool GetString(plist_t node, std::string* value) {
  if (!HasType(node, PLIST_STRING)) return false;
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::unique_ptr<char, FreeDeleter> owner(text);
  if (text == nullptr) return false;
  value->assign(text);
  return true;
}

bool GetBool(plist_t node, bool* value) {
  if (!HasType(node, PLIST_BOOLEAN)) return false;
  uint8_t flag = 0;
  plist_get_bool_val(node, &flag);
  *value = flag != 0;
  return true;
}

PropertyList NewDictionary() {
  return PropertyList(plist_new_dict());
}

PropertyList NewArray() {
  return PropertyList(plist_new_array());
}

PropertyList NewString(std::string_view text) {
  return PropertyList(plist_new_string(std::string(text).c_str()));
}

PropertyList NewInteger(int64_t value) {
  return PropertyList(plist_new_uint(static_cast<uint64_t>(value)));
}

PropertyList NewBool(bool value) {
  return PropertyList(plist_new_bool(value ? 1 : 0));
}

PropertyList NewData(const void* bytes, size_t length) {
  return PropertyList(plist_new_data(static_cast<const char*>(bytes), length));
}

bool DictSet(plist_t dict, std::string_view key, PropertyList value) {
  if (!IsDictionary(dict) || !value || key.find('\0') != std::string_view::npos) return false;
  plist_dict_set_item(dict, std::string(key).c_str(), value.release());
  return true;
}

bool ArrayAppend(plist_t array, PropertyList value) {
  if (!IsArray(array) || !value) return false;
  plist_array_append_item(array, value.release());
  return true;
}

}  // namespace platform
