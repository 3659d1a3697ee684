// SPDX-License-Identifier: Apache-2.0
// Reference-counted objects that cross the printer-communication library boundary:
// strings (connection type, device URI, messages) and byte data (printer address, XML).
//
// Each object starts with one reference; MORVRelease drops one and frees the object with the
// last. Each object carries its type (MORVGetTypeID): the calls that read a string or data give
// nothing for an object of the other type, and the library's calls refuse one with -50. This is "the ordinary release call" for everything the library hands out except a
// printer ticket, which only QLX_Utl_PMTicketRelease releases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#define MORV_EXPORT __attribute__((visibility("default")))

extern "C" {

/// Any object of this family.
typedef const struct MORVObject* MORVTypeRef;
/// The type of an object of this family.
typedef enum MORVTypeID : uint32_t {
  kMORVNoTypeID = 0,  ///< no object (null)
  kMORVStringTypeID = 0x4d535452,
  kMORVDataTypeID = 0x4d444154,
} MORVTypeID;

/// An immutable UTF-8 string.
typedef const struct MORVString* MORVStringRef;
/// Immutable bytes.
typedef const struct MORVData* MORVDataRef;

/// The object's type; kMORVNoTypeID for null.
MORV_EXPORT MORVTypeID MORVGetTypeID(MORVTypeRef object);

/// A new string from NUL-terminated text; null when `text` is null or not valid UTF-8.
MORV_EXPORT MORVStringRef MORVStringCreateWithCString(const char* text);
/// A new string from `length` bytes; null when they are not valid UTF-8 or contain a NUL.
MORV_EXPORT MORVStringRef MORVStringCreateWithBytes(const char* bytes, size_t length);
/// The string's NUL-terminated UTF-8 text, valid while the string lives; null for null or an
/// object that is no string.
MORV_EXPORT const char* MORVStringGetCStringPtr(MORVStringRef string);
/// The string's length in bytes, without the NUL; 0 for anything but a string.
MORV_EXPORT size_t MORVStringGetLength(MORVStringRef string);

/// New data holding a copy of `length` bytes (`bytes` may be null when `length` is 0).
MORV_EXPORT MORVDataRef MORVDataCreate(const void* bytes, size_t length);
/// The data's bytes, valid while the data lives (never null, even for no bytes); null for null
/// or an object that is no data.
MORV_EXPORT const uint8_t* MORVDataGetBytePtr(MORVDataRef data);
/// The number of bytes; 0 for anything but data.
MORV_EXPORT size_t MORVDataGetLength(MORVDataRef data);

/// Adds a reference; returns its argument. Null is passed through.
MORV_EXPORT MORVTypeRef MORVRetain(MORVTypeRef object);
/// Drops a reference, freeing the object with the last one. Null is ignored.
MORV_EXPORT void MORVRelease(MORVTypeRef object);

}  // extern "C"

namespace morv {

/// True when `object` is a string (a null pointer is none).
inline bool IsMORVString(MORVTypeRef object) {
  return MORVGetTypeID(object) == kMORVStringTypeID;
}
/// True when `object` is data (a null pointer is none).
inline bool IsMORVData(MORVTypeRef object) {
  return MORVGetTypeID(object) == kMORVDataTypeID;
}
/// Any object of the family as the family's type.
inline MORVTypeRef AsMORVType(MORVTypeRef object) {
  return object;
}
inline MORVTypeRef AsMORVType(MORVStringRef object) {
  return reinterpret_cast<MORVTypeRef>(object);
}
inline MORVTypeRef AsMORVType(MORVDataRef object) {
  return reinterpret_cast<MORVTypeRef>(object);
}

/// `object` as data; null when it is none.
inline MORVDataRef AsMORVData(MORVTypeRef object) {
  return IsMORVData(object) ? reinterpret_cast<MORVDataRef>(object) : nullptr;
}

/// Owns one reference to a MORV object and drops it when it goes.
template <typename T>
class Ref {
  static_assert(std::is_same_v<T, MORVTypeRef> || std::is_same_v<T, MORVStringRef> ||
                    std::is_same_v<T, MORVDataRef>,
                "Ref owns objects of the MORV family only");

 public:
  Ref() = default;
  explicit Ref(T object) : object_(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~Ref() { reset(); }

  T get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  /// Place for an out-parameter; drops what was held first.
  T* out() {
    reset();
    return &object_;
  }
  void reset(T object = nullptr) {
    if (object_ != nullptr) MORVRelease(AsMORVType(object_));
    object_ = object;
  }
  [[nodiscard]] T release() { return std::exchange(object_, nullptr); }

 private:
  T object_ = nullptr;
};

}  // namespace morv
