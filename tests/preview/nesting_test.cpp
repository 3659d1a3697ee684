// SPDX-License-Identifier: Apache-2.0
// The free layout's nesting: the properties every layout must have, over a table of page sets,
// checked here independently of the library's own Check; and the inputs it refuses.
#include "YroPreview/nesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace morv::nesting {
namespace {

// Runs the nesting over a table of page sets and judges each layout by rules written out again in
// ExpectSound, so that an error shared by Nest and Check would still show. Cases supplies the
// table, and placements are matched to items by index throughout. The remaining tests cover one
// known optimum, inputs that must be refused with the right problem and page, and layouts changed
// by hand that Check must judge.
struct Case {
  std::string name;
  std::vector<Item> items;
  Sheet sheet;
};

// Uses the raw mt19937 output, whose sequence the standard fixes, so a seed means the same pages
// everywhere. Widths run from 10 to max_side + 9: with 600 the widest is 609, which fits a 610
// roll upright. With may_rotate false, pages 0, 3, 6 and so on may still be turned.
std::vector<Item> Seeded(size_t count, uint32_t seed, double max_side, bool may_rotate) {
  std::mt19937 random(seed);
  std::vector<Item> items;
  for (size_t i = 0; i < count; ++i) {
    items.push_back({10 + static_cast<double>(random() % static_cast<uint32_t>(max_side)),
                     10 + static_cast<double>(random() % 1200), may_rotate || i % 3 == 0});
  }
  return items;
}

// The tight cases depend on their exact numbers: 457 + 457 fills the 914 roll with nothing to
// spare, and the 1189 wide page fits it only by its 841 side.
std::vector<Case> Cases() {
  return {
      {"none", {}, {914, 5}},
      {"one_a0", {{841, 1189, true}}, {914, 5}},
      // Fits only turned: it must be turned although a turn is its one way.
      {"wide_turnable", {{1189, 841, true}}, {914, 0}},
      {"identical_a1", std::vector<Item>(12, {594, 841, true}), {1067, 3}},
      {"no_rotation_allowed", Seeded(30, 7, 600, false), {610, 5}},
      {"mixed_rotation", Seeded(60, 11, 900, true), {914, 8.5}},
      {"fractional_sizes",
       {{215.9, 279.4, true},
        {279.4, 431.8, false},
        {431.8, 558.8, true},
        {558.8, 863.6, false},
        {863.6, 1117.6, true}},
       {914.4, 2.5}},
      {"exact_width_no_gap", {{457, 100, false}, {457, 100, false}, {914, 50, false}}, {914, 0}},
      {"hundred_pages", Seeded(100, 3, 1000, true), {1067, 5}},
  };
}

/// Rotation as asked, inside the roll, and the gap kept between every two pages: written here
/// from the definitions, not through the library.
void ExpectSound(const Case& c, const Layout& layout) {
  // The loops below index placements by item, so the counts must match first.
  ASSERT_EQ(layout.placements.size(), c.items.size()) << c.name;
  const double eps = 1e-6;
  double far = 0;
  for (size_t i = 0; i < c.items.size(); ++i) {
    const Item& it = c.items[i];
    const Placement& p = layout.placements[i];
    if (p.rotated) {
      EXPECT_TRUE(it.may_rotate) << c.name << " page " << i << " turned";
    }
    const double w = p.rotated ? it.height : it.width;
    const double h = p.rotated ? it.width : it.height;
    EXPECT_GE(p.x, -eps) << c.name << " page " << i;
    EXPECT_GE(p.y, -eps) << c.name << " page " << i;
    EXPECT_LE(p.x + w, c.sheet.roll_width + eps) << c.name << " page " << i;
    far = std::max(far, p.y + h);
    for (size_t j = 0; j < i; ++j) {
      const Item& o = c.items[j];
      const Placement& q = layout.placements[j];
      const double ow = q.rotated ? o.height : o.width, oh = q.rotated ? o.width : o.height;
      // Two pages are far enough apart if the gap is kept along one axis; the other may overlap.
      // The small allowance lets an exact fit pass: a 200 wide page at 0 with a gap of 10 allows
      // the next at 210.
      const double g = c.sheet.gap - eps;
      const bool apart =
          p.x + w + g <= q.x || q.x + ow + g <= p.x || p.y + h + g <= q.y || q.y + oh + g <= p.y;
      EXPECT_TRUE(apart) << c.name << ": pages " << j << " and " << i << " too close";
    }
  }
  // The length ends at the farthest page edge, with no gap after it, and is 0 without pages.
  EXPECT_NEAR(layout.length, far, eps) << c.name;
}

TEST(Nesting, EveryLayoutPlacesEachPageOnceInsideTheRollWithoutOverlap) {
  for (const Case& c : Cases()) {
    Layout layout;
    ASSERT_EQ(Nest(c.items, c.sheet, &layout), Problem::kNone) << c.name;
    ExpectSound(c, layout);
    EXPECT_EQ(Check(c.items, c.sheet, layout), Problem::kNone) << c.name;
    // Never longer than printing the pages one after another.
    double gaps = c.items.empty() ? 0 : c.sheet.gap * static_cast<double>(c.items.size() - 1);
    // SequentialLength is not given the gap, so the n - 1 gaps are added. The empty set is handled
    // apart because size() - 1 would wrap around.
    EXPECT_LE(layout.length, SequentialLength(c.items, c.sheet.roll_width) + gaps + 1e-6) << c.name;
    // Repeatable: the same input gives the same layout.
    Layout again;
    Nest(c.items, c.sheet, &again);
    for (size_t i = 0; i < c.items.size(); ++i) {
      // Compared exactly, without a tolerance: the same steps must give the same doubles.
      EXPECT_EQ(again.placements[i].x, layout.placements[i].x) << c.name;
      EXPECT_EQ(again.placements[i].y, layout.placements[i].y) << c.name;
    }
  }
}

TEST(Nesting, PagesSideBySideWhenTheyFitAcross) {
  // Two A1 sheets upright fill a 1189 mm roll side by side: one sheet's length, not two.
  Layout layout;
  // 594 + 1 + 594 = 1189, so the pair fits with no room left.
  ASSERT_EQ(Nest({{594, 841, false}, {594, 841, false}}, {1189, 1}, &layout), Problem::kNone);
  EXPECT_DOUBLE_EQ(layout.length, 841);
}

TEST(Nesting, RefusesWhatCannotBeLaidOut) {
  // Comparisons with NaN are false, so a plain test for values at or below zero would let it
  // through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    std::string name;
    std::vector<Item> items;
    Sheet sheet;
    Problem problem;
    size_t index;
  } cases[] = {
      {"zero_roll", {{100, 100, true}}, {0, 0}, Problem::kBadSheet, 0},
      {"negative_gap", {{100, 100, true}}, {610, -1}, Problem::kBadSheet, 0},
      {"nan_roll", {{100, 100, true}}, {nan, 0}, Problem::kBadSheet, 0},
      {"empty_page", {{100, 100, true}, {0, 100, true}}, {610, 0}, Problem::kBadItem, 1},
      {"nan_page", {{nan, 100, true}}, {610, 0}, Problem::kBadItem, 0},
      {"too_wide_both_ways", {{100, 100, true}, {700, 650, true}}, {610, 0}, Problem::kTooWide, 1},
      {"too_wide_not_turnable", {{700, 300, false}}, {610, 0}, Problem::kTooWide, 0},
      {"gap_makes_it_too_wide",
       {{300, 100, false}, {611, 100, false}},
       {610, 0},
       Problem::kTooWide,
       1},
  };
  for (const Bad& c : cases) {
    Layout layout;
    // 99 is no expected index, so a refusal that names no page is noticed. A bad sheet belongs to
    // no page, so its index is not compared.
    size_t index = 99;
    EXPECT_EQ(Nest(c.items, c.sheet, &layout, &index), c.problem) << c.name;
    if (c.problem != Problem::kBadSheet) {
      EXPECT_EQ(index, c.index) << c.name;
    }
  }
}

TEST(Nesting, CheckFindsWhatAUserMoveBreaks) {
  const std::vector<Item> items = {{200, 300, true}, {200, 300, false}};
  const Sheet sheet{610, 10};
  struct Move {
    std::string name;
    std::vector<Placement> placements;
    Problem problem;
  } moves[] = {
      {"apart", {{0, 0, false}, {210, 0, false}}, Problem::kNone},
      {"inside_the_gap", {{0, 0, false}, {205, 0, false}}, Problem::kOverlap},
      {"on_top", {{0, 0, false}, {0, 100, false}}, Problem::kOverlap},
      {"past_the_edge", {{0, 0, false}, {411, 0, false}}, Problem::kOutside},
      {"before_the_start", {{0, -5, false}, {300, 0, false}}, Problem::kOutside},
      {"turned_when_forbidden", {{0, 0, false}, {300, 0, true}}, Problem::kRotation},
      {"one_missing", {{0, 0, false}}, Problem::kCount},
  };
  for (const Move& m : moves) {
    // The length stays 0 even for the layout that passes, so Check must accept a length that does
    // not match the placements.
    Layout layout{m.placements, 0};
    EXPECT_EQ(Check(items, sheet, layout), m.problem) << m.name;
  }
}

}  // namespace
}  // namespace morv::nesting
