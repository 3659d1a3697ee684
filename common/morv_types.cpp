// SPDX-License-Identifier: Apache-2.0
#include "common/morv_types.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "common/utf8.h"

// The object family: a virtual destructor lets whichever module created an object free it,
// whichever module drops its last reference.
struct MORVObject {
  virtual ~MORVObject() = default;
  // Mutable because the public handles point to const objects, while MORVRetain and MORVRelease
  // still have to change the count.
  mutable std::atomic<long> refs{1};
};

// Contents are allocated with nothrow new: out of memory gives a null object, and no
// exception can leave the library.
struct MORVString : MORVObject {
  std::unique_ptr<char[]> text;  // NUL-terminated
  size_t length = 0;
};

struct MORVData : MORVObject {
  // Stays null when length is 0; MORVDataGetBytePtr then hands out the address of a static byte
  // instead.
  std::unique_ptr<uint8_t[]> bytes;
  size_t length = 0;
};

extern "C" {

MORVStringRef MORVStringCreateWithCString(const char* text) {
  if (text == nullptr) return nullptr;
  return MORVStringCreateWithBytes(text, std::strlen(text));
}

MORVStringRef MORVStringCreateWithBytes(const char* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return nullptr;
  std::string_view view(bytes == nullptr ? "" : bytes, length);
  // An embedded NUL would make the C text end before the stored length, so the two getters would
  // disagree.
  if (!morv::IsValidUtf8(view) || view.find('\0') != std::string_view::npos) return nullptr;
  std::unique_ptr<MORVString> string(new (std::nothrow) MORVString);
  // At SIZE_MAX, length + 1 would wrap to 0 and the terminator would be written outside the array.
  if (!string || length == SIZE_MAX) return nullptr;
  string->text.reset(new (std::nothrow) char[length + 1]);
  if (!string->text) return nullptr;
  // For an empty string bytes may be null, which memcpy does not allow even with a size of 0.
  if (length != 0) std::memcpy(string->text.get(), bytes, length);
  string->text[length] = '\0';
  string->length = length;
  return string.release();
}

const char* MORVStringGetCStringPtr(MORVStringRef string) {
  return string == nullptr ? nullptr : string->text.get();
}

size_t MORVStringGetLength(MORVStringRef string) {
  return string == nullptr ? 0 : string->length;
}

MORVDataRef MORVDataCreate(const void* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return nullptr;
  std::unique_ptr<MORVData> data(new (std::nothrow) MORVData);
  if (!data) return nullptr;
  if (length != 0) {
    data->bytes.reset(new (std::nothrow) uint8_t[length]);
    if (!data->bytes) return nullptr;
    std::memcpy(data->bytes.get(), bytes, length);
  }
  data->length = length;
  return data.release();
}

const uint8_t* MORVDataGetBytePtr(MORVDataRef data) {
  static const uint8_t kEmpty = 0;
  if (data == nullptr) return nullptr;
  return data->length == 0 ? &kEmpty : data->bytes.get();
}

size_t MORVDataGetLength(MORVDataRef data) {
  return data == nullptr ? 0 : data->length;
}

MORVTypeRef MORVRetain(MORVTypeRef object) {
  // Relaxed order is enough: the caller already holds a reference, so the object cannot be freed
  // meanwhile.
  if (object != nullptr) object->refs.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void MORVRelease(MORVTypeRef object) {
  if (object == nullptr) return;
  // fetch_sub returns the count before the drop, so 1 means this was the last reference.
  // Acquire-release order makes what other threads did before their own releases visible to the
  // deleting thread.
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

}  // extern "C"
