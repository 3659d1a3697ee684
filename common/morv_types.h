// SPDX-License-Identifier: Apache-2.0
// Reference-counted objects that cross the printer-communication library boundary:
// strings (connection type, device URI, messages) and byte data (printer address, XML).
//
// Each object starts with one reference; MORVRelease drops one and frees the object with the
// last. This is "the ordinary release call" for everything the library hands out except a
// printer ticket, which only QLX_Utl_PMTicketRelease releases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#define MORV_EXPORT __attribute__((visibility("default")))

extern "C" {

/// Any object of this family.
typedef const struct MORVObject* MORVTypeRef;
/// An immutable UTF-8 string.
typedef const struct MORVString* MORVStringRef;
/// Immutable bytes.
typedef const struct MORVData* MORVDataRef;

/// A new string from NUL-terminated text; null when `text` is null or not valid UTF-8.
MORV_EXPORT MORVStringRef MORVStringCreateWithCString(const char* text);
/// A new string from `length` bytes; null when they are not valid UTF-8 or contain a NUL.
MORV_EXPORT MORVStringRef MORVStringCreateWithBytes(const char* bytes, size_t length);
/// The string's NUL-terminated UTF-8 text, valid while the string lives.
MORV_EXPORT const char* MORVStringGetCStringPtr(MORVStringRef string);
/// The string's length in bytes, without the NUL.
MORV_EXPORT size_t MORVStringGetLength(MORVStringRef string);

/// New data holding a copy of `length` bytes (`bytes` may be null when `length` is 0).
MORV_EXPORT MORVDataRef MORVDataCreate(const void* bytes, size_t length);
/// The data's bytes, valid while the data lives (never null, even for no bytes).
MORV_EXPORT const uint8_t* MORVDataGetBytePtr(MORVDataRef data);
/// The number of bytes.
MORV_EXPORT size_t MORVDataGetLength(MORVDataRef data);

/// Adds a reference; returns its argument. Null is passed through.
MORV_EXPORT MORVTypeRef MORVRetain(MORVTypeRef object);
/// Drops a reference, freeing the object with the last one. Null is ignored.
MORV_EXPORT void MORVRelease(MORVTypeRef object);

}  // extern "C"

namespace morv {

/// Owns one reference to a MORV object and drops it when it goes.
template <typename T>
class Ref {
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
    if (object_ != nullptr) MORVRelease(reinterpret_cast<MORVTypeRef>(object_));
    object_ = object;
  }
  [[nodiscard]] T release() { return std::exchange(object_, nullptr); }

 private:
  T object_ = nullptr;
};

}  // namespace morv
