// SPDX-License-Identifier: Apache-2.0
// Nesting of page rectangles on a roll: the free layout's placement of the gathered jobs'
// pages. Pure geometry, no toolkit: the preview application, its tests and bench/nesting link
// it as the library morvnesting.
//
// Coordinates are millimetres: x runs across the roll (0 .. roll width), y along it from the
// leading edge. A page placed rotated is turned by 90 degrees, so it takes its height across
// the roll and its width along it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morv::nesting {

/// One page to place: its size as printed, and whether it may be turned by 90 degrees.
struct Item {
  double width = 0;   ///< mm, across the roll when not rotated
  double height = 0;  ///< mm, along the roll when not rotated
  bool may_rotate = true;
};

/// Where one page went: its lower-left corner on the roll and its orientation.
struct Placement {
  double x = 0;
  double y = 0;
  bool rotated = false;
};

/// The roll and the spacing between pages.
struct Sheet {
  double roll_width = 0;  ///< printable width, mm
  double gap = 0;         ///< least distance between two pages, mm (none to the roll's edges)
};

/// A complete layout: one placement per item, in the items' order.
struct Layout {
  std::vector<Placement> placements;
  double length = 0;  ///< roll used from the leading edge to the far edge of the last page
};

/// What went wrong with a set of items or a layout.
enum class Problem {
  kNone,
  kBadSheet,  ///< roll width not positive, gap negative, or either not finite
  kBadItem,   ///< an item without a positive finite size
  kTooWide,   ///< an item wider than the roll in every orientation it may take
  kOutside,   ///< a placement beyond the roll's edges (or before its leading edge)
  kOverlap,   ///< two pages closer than the gap
  kRotation,  ///< a page rotated that may not be
  kCount,     ///< not one placement per item
};

/// The size a page takes on the roll in the orientation of `rotated`.
inline double WidthOnRoll(const Item& item, bool rotated) {
  return rotated ? item.height : item.width;
}
inline double LengthOnRoll(const Item& item, bool rotated) {
  return rotated ? item.width : item.height;
}

/// Lays the items out on the sheet as short as it can. Deterministic: the same items and sheet
/// give the same layout. Fills *layout and returns kNone, or the problem with the input
/// (kBadSheet, kBadItem, kTooWide; *index, when given, gets the offending item).
Problem Nest(const std::vector<Item>& items, const Sheet& sheet, Layout* layout,
             size_t* index = nullptr);

/// Checks a layout against the items and the sheet (for pages the user moved): kNone when every
/// page lies inside the roll, no two pages come closer than the gap (to within 0.01 mm), and
/// only rotatable pages are rotated. *index, when given, gets a page at fault.
Problem Check(const std::vector<Item>& items, const Sheet& sheet, const Layout& layout,
              size_t* index = nullptr);

/// The roll a layout uses: the far edge of its last page (0 for no pages).
double UsedLength(const std::vector<Item>& items, const Layout& layout);

/// The roll used when the pages are printed one after another, each as its own job: each page
/// upright when it fits the roll, turned when only that fits. Items too wide either way count
/// with their upright length.
double SequentialLength(const std::vector<Item>& items, double roll_width);

}  // namespace morv::nesting
