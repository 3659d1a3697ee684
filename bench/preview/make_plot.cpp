// SPDX-License-Identifier: Apache-2.0
// make_plot OUT.pdf WIDTH_MM HEIGHT_MM [SEGMENTS]: writes a one-page plot-like PDF with cairo:
// a blue field (easy to find on a screenshot), a yellow disc, black diagonals, a red frame, and
// SEGMENTS more short vector lines for a heavy drawing. Used by bench/preview and the
// preview application's tests.
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_plot OUT.pdf WIDTH_MM HEIGHT_MM [SEGMENTS]\n");
    return 2;
  }
  constexpr double kPointsPerMm = 72 / 25.4;
  const double w = std::atof(argv[2]) * kPointsPerMm, h = std::atof(argv[3]) * kPointsPerMm;
  const long segments = argc > 4 ? std::atol(argv[4]) : 0;
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[1], w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 0.9, 0);
  cairo_arc(cr, w * 0.5, h * 0.5, std::min(w, h) * 0.3, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, std::min(w, h) / 60);
  for (int i = 1; i < 8; ++i) {
    cairo_move_to(cr, w * i / 8, 0);
    cairo_line_to(cr, w * (8 - i) / 8, h);
  }
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, w * 0.05, h * 0.05, w * 0.9, h * 0.9);
  cairo_stroke(cr);
  /* The heavy part: short lines in strokes of 500, from a fixed seed. */
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 0.5);
  unsigned seed = 1;
  auto next = [&seed] { return ((seed = seed * 1103515245u + 12345u) >> 8) & 0xffff; };
  for (long i = 0; i < segments; ++i) {
    const double x = w * next() / 65536.0, y = h * next() / 65536.0;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + 40.0 * next() / 65536.0, y + 40.0 * next() / 65536.0);
    if (i % 500 == 499) cairo_stroke(cr);
  }
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? 0 : 1;
}
