// SPDX-License-Identifier: Apache-2.0
// Property lists over libplist.
#include "platform/property_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace morv::platform {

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

// ---- nesting bounds, checked before libplist parses ----------------------------------------

constexpr std::string_view kBinaryHead = "bplist00";

/// Number of '"' in [from, to).
size_t Quotes(std::string_view text, size_t from, size_t to) {
  return static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                        text.begin() + static_cast<std::ptrdiff_t>(to), '"'));
}

bool StartsWithAt(std::string_view text, size_t at, std::string_view what) {
  return text.substr(at, what.size()) == what;
}

/// The name of an element tag: up to the first blank, "/", "<" or ">".
std::string_view TagName(std::string_view body) {
  return body.substr(0, std::min(body.size(), body.find_first_of(" \t\r\n/<>")));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// XML: walks the tags as libplist's tokeniser does and counts open containers. Closing tags
// are counted only as exactly "</array>" or "</dict>", opening ones for any tag whose name
// starts with "array" or "dict" in any case (only "<array/>" and "<dict/>" count as empty),
// so the count never falls below the depth libplist builds. Where libplist could end a
// construct elsewhere than this walk does (a quote around a '>' or "?>", an internal DTD
// subset) the document is refused. A construct without its end stops the walk: libplist
// stops there as well.
bool XmlWithinLimits(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    if (StartsWithAt(text, at, "<!--")) {
      const size_t end = text.find("-->", at + 4);
      if (end == std::string_view::npos) return true;
      at = end + 3;
    } else if (StartsWithAt(text, at, "<![CDATA[")) {
      const size_t end = text.find("]]>", at + 9);
      if (end == std::string_view::npos) return true;
      at = end + 3;
    } else if (StartsWithAt(text, at, "<?")) {
      const size_t end = text.find("?>", at + 2);
      if (end == std::string_view::npos) return true;
      if (Quotes(text, at, end) % 2 != 0) return false;
      at = end + 2;
    } else if (StartsWithAt(text, at, "<!")) {
      const size_t end = text.find('>', at + 2);
      if (end == std::string_view::npos) return true;
      if (Quotes(text, at, end) % 2 != 0 ||
          text.substr(at, end - at).find('[') != std::string_view::npos) {
        return false;
      }
      at = end + 1;
    } else {
      const size_t end = text.find('>', at + 1);
      if (end == std::string_view::npos) return true;
      if (Quotes(text, at, end) % 2 != 0) return false;
      const std::string_view body = text.substr(at + 1, end - at - 1);
      at = end + 1;
      if (body == "/array" || body == "/dict") {
        if (depth > 0) --depth;
        continue;
      }
      if (body.starts_with('/')) continue;
      const std::string_view name = TagName(body);
      if (!StartsWithNoCase(name, "array") && !StartsWithNoCase(name, "dict")) continue;
      if (depth + 1 > max_depth) return false;
      if (body != "array/" && body != "dict/") ++depth;
    }
  }
  return true;
}

/// A big-endian unsigned number of `size` (1 to 8) bytes.
uint64_t BigEndian(const unsigned char* bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

// A binary list's objects and their references, read from its trailer and offset table.
class BinaryObjects {
 public:
  /// False when the trailer or the offset table is out of range.
  bool Open(const unsigned char* data, size_t length) {
    constexpr size_t kTrailerSize = 32;
    if (length < kBinaryHead.size() + kTrailerSize) return false;
    data_ = data;
    const unsigned char* trailer = data + length - kTrailerSize;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    count_ = BigEndian(trailer + 8, 8);
    root_ = BigEndian(trailer + 16, 8);
    table_ = BigEndian(trailer + 24, 8);
    const uint64_t table_end = length - kTrailerSize;
    return offset_size_ >= 1 && offset_size_ <= 8 && ref_size_ >= 1 && ref_size_ <= 8 &&
           count_ >= 1 && root_ < count_ && table_ >= kBinaryHead.size() && table_ < table_end &&
           count_ <= (table_end - table_) / offset_size_;
  }

  uint64_t count() const { return count_; }
  uint64_t root() const { return root_; }

  // The references an object holds: `refs` of them from `first`; `container` for arrays (0xA),
  // sets (0xC) and dictionaries (0xD: keys, then values). False when the object or its
  // references lie outside the object area.
  bool References(uint64_t object, bool* container, uint64_t* first, uint64_t* refs) const {
    const uint64_t at = BigEndian(data_ + table_ + object * offset_size_, offset_size_);
    if (at >= table_) return false;
    const unsigned char marker = data_[at];
    const int type = marker >> 4;
    *container = type == 0xA || type == 0xC || type == 0xD;
    *first = at + 1;
    *refs = 0;
    if (!*container) return true;
    uint64_t count = marker & 0x0F;
    if (count == 0x0F) {
      if (*first >= table_ || (data_[*first] & 0xF0) != 0x10) return false;
      const size_t size = size_t{1} << (data_[*first] & 0x0F);
      if (size > 8 || *first + 1 + size > table_) return false;
      count = BigEndian(data_ + *first + 1, size);
      *first += 1 + size;
    }
    const uint64_t per_entry = type == 0xD ? 2 : 1;
    if (count > (table_ - *first) / ref_size_ / per_entry) return false;
    *refs = count * per_entry;
    return true;
  }

  uint64_t Reference(uint64_t first, uint64_t index) const {
    return BigEndian(data_ + first + index * ref_size_, ref_size_);
  }

 private:
  const unsigned char* data_ = nullptr;
  size_t offset_size_ = 0, ref_size_ = 0;
  uint64_t count_ = 0, root_ = 0, table_ = 0;
};

// Binary: the tree libplist builds from the root object, where every reference becomes a node
// of its own. Walked without recursion; each object's height and node count are worked out
// once, and checked again wherever the object is referred to.
bool BinaryWithinLimits(const unsigned char* data, size_t length, size_t max_depth) {
  BinaryObjects objects;
  if (!objects.Open(data, length) || objects.count() > kMaxBinaryPropertyListNodes) return false;
  // Per object: 0 unseen, kOpen while on the walk, else 1 + its height in containers.
  constexpr uint32_t kUnseen = 0;
  constexpr uint32_t kOpen = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> height(objects.count(), kUnseen);
  std::vector<uint32_t> nodes(objects.count(), 0);
  struct Frame {
    uint64_t object, first, refs, next;
    uint32_t deepest;  // largest stored height among the children so far, at least 1
    uint64_t nodes;
  };
  std::vector<Frame> walk;  // the containers from the root down to the one being read

  // A leaf is settled at once; a container joins the walk.
  auto visit = [&](uint64_t object) {
    bool container = false;
    uint64_t first = 0, refs = 0;
    if (!objects.References(object, &container, &first, &refs)) return false;
    if (!container) {
      height[object] = 1;
      nodes[object] = 1;
      return true;
    }
    if (walk.size() >= max_depth) return false;
    height[object] = kOpen;
    walk.push_back({object, first, refs, 0, 1, 1});
    return true;
  };
  // Adds a settled object below the container on top of the walk.
  auto adopt = [&](uint64_t child) {
    Frame& top = walk.back();
    if (walk.size() + height[child] - 1 > max_depth) return false;
    top.deepest = std::max(top.deepest, height[child]);
    top.nodes += nodes[child];
    return top.nodes <= kMaxBinaryPropertyListNodes;
  };

  if (!visit(objects.root())) return false;
  while (!walk.empty()) {
    Frame& top = walk.back();
    if (top.next < top.refs) {
      const uint64_t child = objects.Reference(top.first, top.next++);
      if (child >= objects.count() || height[child] == kOpen) return false;  // cycle
      if (height[child] == kUnseen) {
        if (!visit(child)) return false;
        if (height[child] == kOpen) continue;  // adopted once its own walk is done
      }
      if (!adopt(child)) return false;
      continue;
    }
    const Frame done = top;
    walk.pop_back();
    height[done.object] = done.deepest + 1;
    nodes[done.object] = static_cast<uint32_t>(done.nodes);
    if (!walk.empty() && !adopt(done.object)) return false;
  }
  return true;
}

}  // namespace

bool PropertyListWithinLimits(const void* bytes, size_t length, size_t max_depth) {
  if (bytes == nullptr) return length == 0;
  const auto* data = static_cast<const unsigned char*>(bytes);
  const std::string_view text(static_cast<const char*>(bytes), length);
  if (text.starts_with(kBinaryHead)) return BinaryWithinLimits(data, length, max_depth);
  return XmlWithinLimits(text, max_depth);
}

PropertyList ParsePropertyList(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0 || length > std::numeric_limits<uint32_t>::max() ||
      !PropertyListWithinLimits(bytes, length)) {
    return PropertyList();
  }
  plist_t node = nullptr;
  plist_from_memory(static_cast<const char*>(bytes), static_cast<uint32_t>(length), &node);
  return PropertyList(node);
}

int WritePropertyListXml(plist_t node, std::string* xml) {
  if (node == nullptr) return -EINVAL;
  char* text = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &text, &length);
  std::unique_ptr<char, FreeDeleter> owner(text);
  if (text == nullptr) return -ENOMEM;
  xml->assign(text, length);
  return 0;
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
  // Read with its stored length: libplist keeps a zero byte inside an XML string, and its
  // copying getter asserts that none is there.
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return false;
  const std::string_view read(text, static_cast<size_t>(length));
  // No text of ours has a zero byte inside: such a string is unreadable.
  if (read.find('\0') != std::string_view::npos) return false;
  value->assign(read);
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

int DictSet(plist_t dict, std::string_view key, PropertyList value) {
  if (!IsDictionary(dict) || !value || key.find('\0') != std::string_view::npos) return -EINVAL;
  plist_dict_set_item(dict, std::string(key).c_str(), value.release());
  return 0;
}

int ArrayAppend(plist_t array, PropertyList value) {
  if (!IsArray(array) || !value) return -EINVAL;
  plist_array_append_item(array, value.release());
  return 0;
}

}  // namespace morv::platform
