// SPDX-License-Identifier: Apache-2.0
// Nesting: MaxRects free-space bookkeeping with a lowest-far-edge placement rule, tried over a
// few page orders, then improved by a short seeded local search over the order that repacks
// each try from a saved state just before the first page it changes.
#include "YroPreview/nesting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>

namespace morv::nesting {

namespace {

/// Internal unit: hundredths of a millimetre, so that the packing works on exact integers.
constexpr double kUnitsPerMm = 100;
/// Tolerance of Check, in mm: the rounding of sizes to the internal unit.
constexpr double kToleranceMm = 0.01;
/// Seed of the local search: fixed, so a layout is repeatable.
constexpr uint32_t kSearchSeed = 0x4e455354;
/// Packings the local search may try, spread over the items: a budget that keeps 100 pages
/// inside the application's 50 ms (a try repacks only from the first page it changes), and
/// lets a handful of pages search much wider.
constexpr size_t kSearchWork = 40000;
constexpr size_t kMaxSearchSteps = 1500;

struct Rect {
  int64_t x, y, w, h;
};

bool Intersects(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool Contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

/// An item in internal units, grown by the gap on its far sides.
struct Box {
  int64_t w, h;
  bool may_rotate;
};

/// The maximal free rectangles of a strip of fixed width and (practically) endless length.
class FreeSpace {
 public:
  FreeSpace(int64_t width, int64_t length) : free_{{0, 0, width, length}} {}
  explicit FreeSpace(std::vector<Rect> free) : free_(std::move(free)) {}

  const std::vector<Rect>& rects() const { return free_; }

  /// The lowest far edge at which a w × h box fits, with its corner; false when it fits nowhere.
  bool Best(int64_t w, int64_t h, int64_t* x, int64_t* y, int64_t* far) const {
    bool found = false;
    for (const Rect& f : free_) {
      if (f.w < w || f.h < h || (found && f.y + h > *far)) continue;
      const int64_t top = f.y + h;
      if (!found || top < *far || (top == *far && f.x < *x)) {
        *x = f.x;
        *y = f.y;
        *far = top;
        found = true;
      }
    }
    return found;
  }

  /// The lowest free rectangle (then leftmost); false when none is left.
  bool Lowest(Rect* lowest) const {
    bool found = false;
    for (const Rect& f : free_) {
      if (!found || f.y < lowest->y || (f.y == lowest->y && f.x < lowest->x)) {
        *lowest = f;
        found = true;
      }
    }
    return found;
  }

  /// Gives up a free rectangle no box fits: its area stays empty.
  void Drop(const Rect& wasted) {
    std::erase_if(free_, [&](const Rect& f) {
      return f.x == wasted.x && f.y == wasted.y && f.w == wasted.w && f.h == wasted.h;
    });
  }

  /// Takes `used` out of the free space: every free rectangle it cuts is split into the up to
  /// four maximal pieces around it, and pieces inside others are dropped.
  void Take(const Rect& used) {
    std::vector<Rect>& pieces = pieces_;
    pieces.clear();
    for (size_t i = 0; i < free_.size();) {
      const Rect f = free_[i];
      if (!Intersects(f, used)) {
        ++i;
        continue;
      }
      if (used.x > f.x) pieces.push_back({f.x, f.y, used.x - f.x, f.h});
      if (used.x + used.w < f.x + f.w)
        pieces.push_back({used.x + used.w, f.y, f.x + f.w - used.x - used.w, f.h});
      if (used.y > f.y) pieces.push_back({f.x, f.y, f.w, used.y - f.y});
      if (used.y + used.h < f.y + f.h)
        pieces.push_back({f.x, used.y + used.h, f.w, f.y + f.h - used.y - used.h});
      free_[i] = free_.back();
      free_.pop_back();
    }
    /* Only new pieces can be redundant: each against the survivors and the other pieces. */
    for (size_t i = 0; i < pieces.size(); ++i) {
      bool redundant = false;
      for (const Rect& f : free_) {
        if (Contains(f, pieces[i])) {
          redundant = true;
          break;
        }
      }
      for (size_t j = 0; j < pieces.size() && !redundant; ++j) {
        if (j == i || !Contains(pieces[j], pieces[i])) continue;
        // Of two equal pieces keep the first.
        const bool equal = Contains(pieces[i], pieces[j]);
        redundant = !equal || j < i;
      }
      // No survivor lies inside a piece: it would lie inside the free rectangle the piece was
      // cut from, and free rectangles are maximal. So a piece that is kept displaces nothing.
      if (!redundant) free_.push_back(pieces[i]);
    }
  }

 private:
  std::vector<Rect> free_;
  std::vector<Rect> pieces_;  // Take's scratch
};

/// How a box may stand in one packing: the better of both ways, or one way only.
enum class Stand : uint8_t { kEither, kUpright, kTurned };

/// Every this many boxes a packing keeps its free space, so that a packing whose order differs
/// only from some place on can start there instead of from the leading edge.
constexpr size_t kCheckpointEvery = 4;

/// The packing state before the box at an order position: free space and far edge so far.
struct Checkpoint {
  std::vector<Rect> free;
  int64_t far_edge = 0;
};

/// One packing of the boxes in `order`, each standing as `stand` allows (where its box may
/// rotate at all); returns the far edge reached (gap included). It starts at the checkpoint at
/// or before order position `from` in `resume` (which must come from a packing of the same
/// boxes in the same order up to there; position 0 needs none) and records its own checkpoints
/// from there on in `record`.
int64_t Pack(const std::vector<Box>& boxes, const std::vector<size_t>& order,
             const std::vector<Stand>& stand, int64_t width, int64_t endless, size_t from,
             const std::vector<Checkpoint>& resume, std::vector<Checkpoint>* record,
             std::vector<Rect>* where, std::vector<bool>* rotated) {
  const size_t mark = std::min(from / kCheckpointEvery, resume.size());
  FreeSpace space = mark == 0 ? FreeSpace(width, endless) : FreeSpace(resume[mark - 1].free);
  int64_t far_edge = mark == 0 ? 0 : resume[mark - 1].far_edge;
  // Checkpoint k holds the state before position (k + 1) * kCheckpointEvery.
  record->resize((order.size() + kCheckpointEvery - 1) / kCheckpointEvery);
  for (size_t pos = mark * kCheckpointEvery; pos < order.size(); ++pos) {
    const size_t i = order[pos];
    const Box& b = boxes[i];
    const bool two_ways = b.may_rotate && b.w != b.h;
    const bool try_upright = !two_ways || stand[i] != Stand::kTurned || b.h > width;
    const bool try_turned = two_ways && stand[i] != Stand::kUpright && b.h <= width;
    int64_t x = 0, y = 0, far = 0;
    bool turned = false;
    bool found = try_upright && space.Best(b.w, b.h, &x, &y, &far);
    if (try_turned) {
      int64_t rx = 0, ry = 0, rfar = 0;
      if (space.Best(b.h, b.w, &rx, &ry, &rfar) &&
          (!found || rfar < far || (rfar == far && rx < x))) {
        x = rx, y = ry, far = rfar, turned = true, found = true;
      }
    }
    // Every box fits the width in a way it may stand, and the strip is longer than all of them.
    const Rect r = turned ? Rect{x, y, b.h, b.w} : Rect{x, y, b.w, b.h};
    space.Take(r);
    (*where)[i] = r;
    (*rotated)[i] = turned;
    far_edge = std::max(far_edge, r.y + r.h);
    if ((pos + 1) % kCheckpointEvery == 0 && pos + 1 < order.size()) {
      Checkpoint& c = (*record)[(pos + 1) / kCheckpointEvery - 1];
      c.free = space.rects();
      c.far_edge = far_edge;
    }
  }
  return far_edge;
}

/// Best fit: fills the lowest free rectangle with the remaining box that spans most of its width
/// (then the larger), or gives that rectangle up when none fits. Returns the far edge reached.
int64_t PackBestFit(const std::vector<Box>& boxes, int64_t width, int64_t endless,
                    std::vector<Rect>* where, std::vector<bool>* rotated) {
  FreeSpace space(width, endless);
  std::vector<size_t> left(boxes.size());
  std::iota(left.begin(), left.end(), 0);
  int64_t far_edge = 0;
  Rect f{};
  while (!left.empty() && space.Lowest(&f)) {
    size_t pick = left.size();
    bool turn = false;
    int64_t pick_w = 0, pick_area = 0;
    for (size_t k = 0; k < left.size(); ++k) {
      const Box& b = boxes[left[k]];
      for (int t = 0; t < (b.may_rotate ? 2 : 1); ++t) {
        const int64_t w = t ? b.h : b.w, h = t ? b.w : b.h;
        if (w > f.w || h > f.h) continue;
        if (w > pick_w || (w == pick_w && w * h > pick_area)) {
          pick = k, turn = t == 1, pick_w = w, pick_area = w * h;
        }
      }
    }
    if (pick == left.size()) {
      space.Drop(f);
      continue;
    }
    const Box& b = boxes[left[pick]];
    const Rect r = turn ? Rect{f.x, f.y, b.h, b.w} : Rect{f.x, f.y, b.w, b.h};
    space.Take(r);
    (*where)[left[pick]] = r;
    (*rotated)[left[pick]] = turn;
    far_edge = std::max(far_edge, r.y + r.h);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  return left.empty() ? far_edge : INT64_MAX;
}

int64_t ToUnitsUp(double mm) {
  return static_cast<int64_t>(std::ceil(mm * kUnitsPerMm - 1e-6));
}

bool Finite(double v) {
  return std::isfinite(v);
}

}  // namespace

Problem Nest(const std::vector<Item>& items, const Sheet& sheet, Layout* layout, size_t* index) {
  if (!Finite(sheet.roll_width) || !Finite(sheet.gap) || sheet.roll_width <= 0 || sheet.gap < 0)
    return Problem::kBadSheet;
  const int64_t gap = ToUnitsUp(sheet.gap);
  const int64_t width =
      static_cast<int64_t>(std::floor(sheet.roll_width * kUnitsPerMm + 1e-6)) + gap;

  /* Each box carries the gap on its far sides; the roll is widened by one gap to match. */
  std::vector<Box> boxes;
  std::vector<bool> forced_turn(items.size(), false);
  int64_t endless = 1;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (!Finite(it.width) || !Finite(it.height) || it.width <= 0 || it.height <= 0 ||
        it.width > 1e6 || it.height > 1e6) {
      if (index) *index = i;
      return Problem::kBadItem;
    }
    Box b{ToUnitsUp(it.width) + gap, ToUnitsUp(it.height) + gap, it.may_rotate};
    const bool upright_fits = b.w <= width;
    const bool turned_fits = b.may_rotate && b.h <= width;
    if (!upright_fits && !turned_fits) {
      if (index) *index = i;
      return Problem::kTooWide;
    }
    if (!upright_fits) {  // only turned: make that its one orientation
      std::swap(b.w, b.h);
      b.may_rotate = false;
      forced_turn[i] = true;
    }
    endless += std::max(b.w, b.h);
    boxes.push_back(b);
  }

  const size_t n = boxes.size();
  std::vector<Rect> where(n), best_where(n);
  std::vector<bool> rotated(n), best_rotated(n);
  int64_t best = -1;
  std::vector<size_t> best_order;
  std::vector<Stand> best_stand(n, Stand::kEither);
  std::vector<Checkpoint> best_checkpoints, checkpoints;
  auto consider = [&](const std::vector<size_t>& order) {
    const int64_t far =
        Pack(boxes, order, best_stand, width, endless, 0, {}, &checkpoints, &where, &rotated);
    if (best < 0 || far < best) {
      best = far;
      best_order = order;
      best_where = where;
      best_rotated = rotated;
      std::swap(best_checkpoints, checkpoints);
      return true;
    }
    return false;
  };

  /* Start from the usual decreasing orders: area, longer side, width across, length along. */
  using Key = int64_t (*)(const Box&);
  const Key keys[] = {
      [](const Box& b) { return b.w * b.h; }, [](const Box& b) { return std::max(b.w, b.h); },
      [](const Box& b) { return b.w; },       [](const Box& b) { return b.h; },
      [](const Box& b) { return b.w + b.h; },
  };
  for (Key key : keys) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return key(boxes[a]) > key(boxes[b]); });
    consider(order);
  }

  /* Local search: swap two pages in the order, move one, or fix one page's way up; keep what
     is no longer. */
  if (n > 1) {
    std::mt19937 random(kSearchSeed);
    const size_t steps = std::min(kMaxSearchSteps, kSearchWork / n);
    std::vector<size_t> order, position(n);
    std::vector<Stand> stand;
    for (size_t step = 0; step < steps; ++step) {
      order = best_order;
      stand = best_stand;
      const size_t from = random() % n;
      size_t to = random() % n;
      if (to == from) to = (to + 1) % n;
      size_t changed = std::min(from, to);  // the first order position the move changes
      switch (random() % 3) {
        case 0:
          std::swap(order[from], order[to]);
          break;
        case 1: {
          const size_t moved = order[from];
          order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
          order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), moved);
          break;
        }
        default:
          stand[from] = static_cast<Stand>((static_cast<int>(stand[from]) + 1 + random() % 2) % 3);
          for (size_t pos = 0; pos < n; ++pos) position[order[pos]] = pos;
          changed = position[from];
          break;
      }
      // The pages before `changed` stand where they stood in the best packing.
      where = best_where;
      rotated = best_rotated;
      const int64_t far = Pack(boxes, order, stand, width, endless, changed, best_checkpoints,
                               &checkpoints, &where, &rotated);
      if (far <= best) {  // equal: move along the plateau
        best = far;
        std::swap(best_order, order);
        std::swap(best_stand, stand);
        std::swap(best_where, where);
        std::swap(best_rotated, rotated);
        // Only the checkpoints after the resumed one are new.
        for (size_t k = changed / kCheckpointEvery; k < checkpoints.size(); ++k) {
          std::swap(best_checkpoints[k], checkpoints[k]);
        }
      }
    }
  }

  /* Best fit builds its own order; it wins when it is shorter still. */
  if (PackBestFit(boxes, width, endless, &where, &rotated) < best) {
    best_where = where;
    best_rotated = rotated;
  }

  /* Back to millimetres; the boxes' far-side gap is not part of the page. */
  layout->placements.assign(n, {});
  for (size_t i = 0; i < n; ++i) {
    const bool turned = best_rotated[i] != forced_turn[i];
    layout->placements[i] = {best_where[i].x / kUnitsPerMm, best_where[i].y / kUnitsPerMm, turned};
  }
  layout->length = UsedLength(items, *layout);
  return Problem::kNone;
}

Problem Check(const std::vector<Item>& items, const Sheet& sheet, const Layout& layout,
              size_t* index) {
  if (!Finite(sheet.roll_width) || !Finite(sheet.gap) || sheet.roll_width <= 0 || sheet.gap < 0)
    return Problem::kBadSheet;
  if (layout.placements.size() != items.size()) return Problem::kCount;
  auto fail = [&](Problem p, size_t i) {
    if (index) *index = i;
    return p;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const Placement& p = layout.placements[i];
    if (p.rotated && !items[i].may_rotate) return fail(Problem::kRotation, i);
    const double w = WidthOnRoll(items[i], p.rotated);
    const double h = LengthOnRoll(items[i], p.rotated);
    if (!Finite(p.x) || !Finite(p.y) || p.x < -kToleranceMm || p.y < -kToleranceMm ||
        p.x + w > sheet.roll_width + kToleranceMm || h <= 0)
      return fail(Problem::kOutside, i);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const Placement& a = layout.placements[i];
    const double aw = WidthOnRoll(items[i], a.rotated), ah = LengthOnRoll(items[i], a.rotated);
    for (size_t j = i + 1; j < items.size(); ++j) {
      const Placement& b = layout.placements[j];
      const double bw = WidthOnRoll(items[j], b.rotated), bh = LengthOnRoll(items[j], b.rotated);
      // Apart when the gap fits between them across or along the roll.
      const double reach = sheet.gap - kToleranceMm;
      const bool apart = a.x + aw + reach <= b.x || b.x + bw + reach <= a.x ||
                         a.y + ah + reach <= b.y || b.y + bh + reach <= a.y;
      if (!apart) return fail(Problem::kOverlap, j);
    }
  }
  return Problem::kNone;
}

double UsedLength(const std::vector<Item>& items, const Layout& layout) {
  double far = 0;
  for (size_t i = 0; i < items.size() && i < layout.placements.size(); ++i) {
    const Placement& p = layout.placements[i];
    far = std::max(far, p.y + LengthOnRoll(items[i], p.rotated));
  }
  return far;
}

double SequentialLength(const std::vector<Item>& items, double roll_width) {
  double total = 0;
  for (const Item& it : items) {
    const bool turned = it.width > roll_width && it.may_rotate && it.height <= roll_width;
    total += LengthOnRoll(it, turned);
  }
  return total;
}

}  // namespace morv::nesting
