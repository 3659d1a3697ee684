// SPDX-License-Identifier: Apache-2.0
// Owners of C handles that one function frees: COwner<http_t, httpClose>.
#pragma once

#include <memory>

namespace morv::platform {

/// Deleter that hands the pointer to `Free`.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

/// A unique_ptr to a C handle of type T, freed by `Free`.
template <typename T, auto Free>
using COwner = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace morv::platform
