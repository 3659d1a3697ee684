// SPDX-License-Identifier: Apache-2.0
// Nesting benchmark: our free layout against the area bound, printing each job alone, and the
// classic MaxRects best-short-side-fit (the anchor, implemented here only), on fixed seeded sets
// of plot pages. See README, "Benchmarks".
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "YroPreview/nesting.h"

namespace {

using morv::nesting::Item;

/// Gap between pages in every run, mm.
constexpr double kGap = 5;
// Odd, so that after sorting the element at kTimedRuns / 2, index 2, is the median.
constexpr int kTimedRuns = 5;

struct Size {
  double w, h;
};
// ISO A0-A4, ANSI A-E (portrait, mm).
constexpr Size kStandard[] = {{841, 1189}, {594, 841}, {420, 594}, {297, 420}, {210, 297},
                              {216, 279},  {279, 432}, {432, 559}, {559, 864}, {864, 1118}};

/// A job's pages: a fixed seeded mix of standard sizes (either way up) and arbitrary CAD
/// sheets, grouped into jobs of one to five pages, one job in five not rotatable. Every page
/// fits the roll in an orientation its job allows.
std::vector<Item> MakeSet(size_t count, double roll, uint32_t seed) {
  // The standard fixes this generator's sequence, and the draws are reduced with % rather than by
  // a library-dependent distribution, so a seed gives the same set everywhere. Adding or
  // reordering a draw changes every set.
  std::mt19937 random(seed);
  std::vector<Item> items;
  while (items.size() < count) {
    const size_t job_pages = 1 + random() % 5;
    const bool may_rotate = random() % 5 != 0;
    for (size_t p = 0; p < job_pages && items.size() < count; ++p) {
      Item it;
      it.may_rotate = may_rotate;
      if (random() % 3 == 0) {
        it.width = 100 + random() % 900;
        it.height = 100 + random() % 1400;
      } else {
        const Size s = kStandard[random() % std::size(kStandard)];
        const bool landscape = random() % 2 == 0;
        it.width = landscape ? s.h : s.w;
        it.height = landscape ? s.w : s.h;
      }
      // A page that fits in no allowed way is dropped and the drawing goes on, so a job can end up
      // with fewer than job_pages. On a 610 mm roll an 841 x 1189 page is always dropped, while
      // 594 x 841 drawn landscape stays only if its job may rotate.
      const bool fits = it.width <= roll || (may_rotate && it.height <= roll);
      if (fits) items.push_back(it);
    }
  }
  return items;
}

/// The anchor: MaxRects with the best-short-side-fit rule in a bin of fixed length; the pages
/// sorted by decreasing shorter side, then longer side; the shortest length that holds every
/// page found by bisection to 0.1 mm.
class MaxRectsBssf {
 public:
  // A corner and a size in tenths of a millimetre; integers keep the edge comparisons exact.
  struct R {
    int64_t x, y, w, h;
  };
  MaxRectsBssf(int64_t w, int64_t h) : free_{{0, 0, w, h}} {}

  // Picks the free rectangle that leaves the least on its tighter side, then the least on the
  // other. For a 30 x 40 page, a 50 x 45 rectangle leaves 20 and 5 and beats 36 x 100, which
  // leaves 6 and 60. A full tie keeps the earlier candidate, so unrotated wins. False means no
  // place was found, and free_ is unchanged.
  bool Insert(int64_t w, int64_t h, bool may_rotate) {
    int64_t best_short = INT64_MAX, best_long = INT64_MAX;
    R best{};
    auto consider = [&](int64_t bw, int64_t bh) {
      for (const R& f : free_) {
        if (f.w < bw || f.h < bh) continue;
        const int64_t dw = f.w - bw, dh = f.h - bh;
        const int64_t s = std::min(dw, dh), l = std::max(dw, dh);
        if (s < best_short || (s == best_short && l < best_long)) {
          best_short = s, best_long = l, best = {f.x, f.y, bw, bh};
        }
      }
    };
    consider(w, h);
    if (may_rotate) consider(h, w);
    if (best_short == INT64_MAX) return false;
    Split(best);
    return true;
  }

 private:
  // Strict comparisons: rectangles that only share an edge do not overlap.
  static bool Hit(const R& a, const R& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }
  static bool In(const R& o, const R& i) {
    return i.x >= o.x && i.y >= o.y && i.x + i.w <= o.x + o.w && i.y + i.h <= o.y + o.h;
  }
  // Each free rectangle that u overlaps is replaced by up to four strips of its full width or
  // height. Taking 60 x 50 from the corner of 100 x 200 leaves 40 x 200 beside it and 100 x 150
  // beyond it, which overlap each other on purpose, so a later page can use either in full.
  void Split(const R& u) {
    std::vector<R> next;
    for (const R& f : free_) {
      if (!Hit(f, u)) {
        next.push_back(f);
        continue;
      }
      if (u.x > f.x) next.push_back({f.x, f.y, u.x - f.x, f.h});
      if (u.x + u.w < f.x + f.w) next.push_back({u.x + u.w, f.y, f.x + f.w - u.x - u.w, f.h});
      if (u.y > f.y) next.push_back({f.x, f.y, f.w, u.y - f.y});
      if (u.y + u.h < f.y + f.h) next.push_back({f.x, u.y + u.h, f.w, f.y + f.h - u.y - u.h});
    }
    free_.clear();
    // Drops every rectangle that lies within another. Of equal ones the first stays, through j <
    // i; without that test they would remove each other and the space would be lost.
    for (size_t i = 0; i < next.size(); ++i) {
      bool inside = false;
      for (size_t j = 0; j < next.size() && !inside; ++j)
        inside = j != i && In(next[j], next[i]) && (!In(next[i], next[j]) || j < i);
      if (!inside) free_.push_back(next[i]);
    }
  }
  std::vector<R> free_;
};

double AnchorLength(const std::vector<Item>& items, double roll, double gap) {
  const int64_t g = std::llround(gap * 10);
  // Pages and bin all grow by one gap, which keeps neighbours a gap apart yet lets a page reach
  // the roll's edge: on a 610 mm roll with a 5 mm gap, a page 610 wide becomes 6150 in a bin of
  // 6150.
  const int64_t width = std::llround(roll * 10) + g;
  std::vector<Item> sorted = items;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Item& a, const Item& b) {
    const double sa = std::min(a.width, a.height), sb = std::min(b.width, b.height);
    if (sa != sb) return sa > sb;
    return std::max(a.width, a.height) > std::max(b.width, b.height);
  });
  // Each trial length packs all pages again into an empty bin.
  auto fits = [&](int64_t length) {
    MaxRectsBssf bin(width, length + g);
    for (const Item& it : sorted) {
      const int64_t w = std::llround(it.width * 10) + g, h = std::llround(it.height * 10) + g;
      if (!bin.Insert(w, h, it.may_rotate)) return false;
    }
    return true;
  };
  // Doubling finds a length that fits; it ends because every page fits the roll in an allowed
  // orientation. From then on hi is a length that fits and lo one that did not, or 0, until they
  // are a tenth of a millimetre apart.
  int64_t lo = 0, hi = 1;
  while (!fits(hi)) hi *= 2;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    (fits(mid) ? hi : lo) = mid;
  }
  return hi / 10.0;
}

}  // namespace

int main() {
  const size_t counts[] = {5, 20, 100};
  const double rolls[] = {610, 914, 1067};
  std::printf("%5s %6s %9s %9s %9s %9s %8s %8s %8s\n", "pages", "roll", "bound", "alone",
              "maxrects", "ours", "ours/mr", "ours/lb", "ms");
  double sum_ratio_100 = 0;
  int sets_100 = 0;
  bool never_worse = true;
  double slowest_100 = 0;
  for (size_t count : counts) {
    for (double roll : rolls) {
      // Each pair of count and roll has its own seed, such as 5 * 10007 + 610 = 50645.
      const std::vector<Item> items =
          MakeSet(count, roll, static_cast<uint32_t>(count * 10007 + roll));
      double area = 0;
      for (const Item& it : items) area += (it.width + kGap) * (it.height + kGap);
      // Each page takes its area with a gap added to both sides, and the sheet offers (roll + gap)
      // * (length + gap), so no layout can be shorter. One 610 x 100 page on a 610 roll gives 615
      // * 105 / 615 - 5 = 100.
      const double bound = area / (roll + kGap) - kGap;
      const double alone = morv::nesting::SequentialLength(items, roll) + kGap * (count - 1);
      const double anchor = AnchorLength(items, roll, kGap);
      morv::nesting::Layout layout;
      std::vector<double> ms;
      for (int run = 0; run < kTimedRuns; ++run) {
        timespec t0{}, t1{};
        // CPU time of this thread, so waiting while other processes run is not counted.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        morv::nesting::Nest(items, {roll, kGap}, &layout);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        ms.push_back((t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6);
      }
      std::sort(ms.begin(), ms.end());
      // Checked outside the timed part, on the layout of the last run.
      const bool valid =
          morv::nesting::Check(items, {roll, kGap}, layout) == morv::nesting::Problem::kNone;
      const double ours = layout.length;
      std::printf("%5zu %6.0f %9.1f %9.1f %9.1f %9.1f %8.3f %8.3f %8.2f%s\n", count, roll, bound,
                  alone, anchor, ours, ours / anchor, ours / bound, ms[kTimedRuns / 2],
                  valid ? "" : "  INVALID LAYOUT");
      // The tolerance keeps floating-point rounding from turning equal lengths into a loss.
      if (ours > anchor + 1e-9) never_worse = false;
      if (count == 100) {
        sum_ratio_100 += ours / anchor;
        ++sets_100;
        slowest_100 = std::max(slowest_100, ms[kTimedRuns / 2]);
      }
    }
  }
  const double mean_100 = sum_ratio_100 / sets_100;
  std::printf(
      "100-page sets: ours %.1f %% shorter than MaxRects on average; slowest median %.2f ms\n",
      (1 - mean_100) * 100, slowest_100);
  std::printf("never longer than MaxRects: %s\n", never_worse ? "yes" : "NO");
  // The status is 0 whatever the figures say; an invalid layout or a NO shows only in the printed
  // text.
  return 0;
}
