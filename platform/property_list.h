// SPDX-License-Identifier: Apache-2.0
// Property lists (XML or binary) over libplist: one RAII owner and a few plain helpers.
// Edits and serialising return 0 or a negative errno; lookups and reads answer with a node,
// null, or true / false.
//
// Nodes handed out by lookups (DictGet, ArrayGet) are borrowed: they live as long as the
// owner of the tree that holds them. Every helper accepts a null node and then fails.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/c_owner.h"

namespace morv::platform {

/// Owner of one libplist node (and the tree below it): get(), reset(), release() as for any
/// unique_ptr.
using PropertyList = COwner<void, plist_free>;

/// Deepest nesting of arrays and dictionaries that ParsePropertyList accepts. libplist frees
/// (and parses binary lists) recursively, so a deeper list could overflow the stack; real
/// documents nest a handful of levels.
inline constexpr size_t kMaxPropertyListDepth = 256;
/// Most nodes a binary list may expand to: an object referred to from several places becomes
/// a node of its own at each place, so a small file could otherwise expand without bound.
inline constexpr size_t kMaxBinaryPropertyListNodes = size_t{1} << 20;

/// Parses the bytes of an XML or binary property list (told apart by the "bplist00" head).
/// An empty owner when the bytes are not a property list, are longer than 4 GiB - 1, or fail
/// PropertyListWithinLimits; the bytes are checked before libplist sees them.
PropertyList ParsePropertyList(const void* bytes, size_t length);

/// True when the bytes, tokenised as libplist does, nest arrays and dictionaries at most
/// `max_depth` deep (a binary list: and expand to at most kMaxBinaryPropertyListNodes nodes).
/// False also for bytes whose structure cannot be bounded: an XML construct whose end libplist
/// could find elsewhere (a quoted ">" in a tag, an internal DTD subset), a binary list whose
/// references are out of range or cyclic.
bool PropertyListWithinLimits(const void* bytes, size_t length,
                              size_t max_depth = kMaxPropertyListDepth);

/// Serialises `node` as an XML property list. 0; -EINVAL when there is no node, -ENOMEM when
/// libplist made no text.
int WritePropertyListXml(plist_t node, std::string* xml);

/// A deep copy of `node`; empty when there is no node.
PropertyList CopyPropertyList(plist_t node);

/// True when `node` is a dictionary / an array.
bool IsDictionary(plist_t node);
bool IsArray(plist_t node);

/// The value of `key` in dictionary `dict` (borrowed), or null when `dict` is not a dictionary
/// or has no such key.
plist_t DictGet(plist_t dict, std::string_view key);

/// The element at `index` of array `array` (borrowed), or null when `array` is not an array or
/// has no such element.
plist_t ArrayGet(plist_t array, size_t index);

/// Number of elements of an array, 0 for anything else.
size_t ArraySize(plist_t array);

/// Reads a number as a signed 32-bit integer without loss: an integer within range, or a real
/// whose value is a whole number within range. False for other values and other types.
bool GetInt32(plist_t node, int32_t* value);

/// Reads a string's text. False for other types, and for a string with a zero byte inside.
bool GetString(plist_t node, std::string* value);

/// Reads a boolean. False for other types.
bool GetBool(plist_t node, bool* value);

/// New, empty containers and new scalars.
PropertyList NewDictionary();
PropertyList NewArray();
PropertyList NewString(std::string_view text);
PropertyList NewInteger(int64_t value);
PropertyList NewBool(bool value);
PropertyList NewData(const void* bytes, size_t length);

/// Sets `key` of dictionary `dict` to `value`, taking it over (an old value is freed). 0;
/// -EINVAL, and `value` freed, when `dict` is not a dictionary, `value` is empty or `key`
/// holds a zero byte.
int DictSet(plist_t dict, std::string_view key, PropertyList value);

/// Appends `value` to array `array`, taking it over. 0; -EINVAL, and `value` freed, when
/// `array` is not an array or `value` is empty.
int ArrayAppend(plist_t array, PropertyList value);

}  // namespace morv::platform
