#include "morv_types.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "utf8.h"

// The object family: a virtual destructor lets whichever module created an object free it,
// whichever module drops its last reference.
struct MORVObject {
  virtual ~MORVObject() = default;
  mutable std::atomic<long> refs{1};
};

struct MORVString : MORVObject {
  std::string text;
};

struct MORVData : MORVObject {
  std::vector<uint8_t> bytes;
};

extern "C" {

MORVStringRef MORVStringCreateWithCString(const char* text) {
  if (text == nullptr) return nullptr;
  return MORVStringCreateWithBytes(text, std::strlen(text));
}

MORVStringRef MORVStringCreateWithBytes(const char* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return nullptr;
  std::string_view view(bytes == nullptr ? "" : bytes, length);
  if (!morv::IsValidUtf8(view) || view.find('\0') != std::string_view::npos) return nullptr;
  // Out of memory gives null: no exception leaves the library.
  auto* string = new (std::nothrow) MORVString;
  if (string == nullptr) return nullptr;
  try {
    string->text.assign(view);
  } catch (...) {
    delete string;
    return nullptr;
  }
  return string;
}

const char* MORVStringGetCStringPtr(MORVStringRef string) {
  return string == nullptr ? nullptr : string->text.c_str();
}

size_t MORVStringGetLength(MORVStringRef string) {
  return string == nullptr ? 0 : string->text.size();
}

MORVDataRef MORVDataCreate(const void* bytes, size_t length) {
  if (bytes == nullptr && length != 0) return nullptr;
  // Out of memory gives null: no exception leaves the library.
  auto* data = new (std::nothrow) MORVData;
  if (data == nullptr) return nullptr;
  try {
    data->bytes.resize(length);
  } catch (...) {
    delete data;
    return nullptr;
  }
  if (length != 0) std::memcpy(data->bytes.data(), bytes, length);
  return data;
}

const uint8_t* MORVDataGetBytePtr(MORVDataRef data) {
  static const uint8_t kEmpty = 0;
  if (data == nullptr) return nullptr;
  return data->bytes.empty() ? &kEmpty : data->bytes.data();
}

size_t MORVDataGetLength(MORVDataRef data) {
  return data == nullptr ? 0 : data->bytes.size();
}

MORVTypeRef MORVRetain(MORVTypeRef object) {
  if (object != nullptr) object->refs.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void MORVRelease(MORVTypeRef object) {
  if (object == nullptr) return;
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

}  // extern "C"
