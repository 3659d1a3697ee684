// SPDX-License-Identifier: Apache-2.0
// Table tests of a function of one argument: each row names an input and what it must give.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

namespace morv::test {

/// Checks `function(input) == expected` for every {input, expected} row, each traced by its
/// input.
template <typename Function, typename Row, size_t N>
void ExpectRows(Function function, const Row (&rows)[N]) {
  for (const auto& [input, expected] : rows) {
    SCOPED_TRACE(input);
    EXPECT_EQ(function(input), expected);
  }
}

}  // namespace morv::test
