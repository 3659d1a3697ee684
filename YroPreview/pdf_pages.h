// SPDX-License-Identifier: Apache-2.0
// PDF pages for the preview application: a poppler document shared by a window and the render
// thread, regions of a page rendered to images, and the free layout written as one PDF whose
// pages stay vector. No toolkit here.
#pragma once

#include <cairo.h>
#include <poppler.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/c_owner.h"

namespace morv::yropreview {

/// Owner of a cairo image surface.
using SurfacePtr = platform::COwner<cairo_surface_t, cairo_surface_destroy>;

/// Millimetres per PDF point (1/72 inch).
inline constexpr double kMmPerPoint = 25.4 / 72.0;

/// A page's size in points as poppler shows it (its rotation applied).
struct PageSize {
  double width = 0;
  double height = 0;
};

/// One opened PDF. Poppler documents are not safe across threads: every use takes the lock.
class Document {
 public:
  /// Opens the PDF on `fd` (taken over, closed on every path). Null on failure, *err in words.
  static std::shared_ptr<Document> Open(int fd, std::string* err);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  int page_count() const { return static_cast<int>(sizes_.size()); }
  PageSize page_size(int page) const { return sizes_.at(static_cast<size_t>(page)); }

  /// Renders the region (x, y, width, height), in device pixels, of `page` drawn at `scale`
  /// pixels per point onto white. Null when the region is empty or too large to allocate.
  SurfacePtr Render(int page, double scale, int x, int y, int width, int height);

  /// Draws `page` as vector content into `cr` at 1 unit per point, clipped to the page.
  void Draw(int page, cairo_t* cr);

 private:
  explicit Document(PopplerDocument* doc);
  /// Draws `page` into `cr` with poppler's `render` (for the screen or for printing), locked.
  void RenderPage(int page, cairo_t* cr, void (*render)(PopplerPage*, cairo_t*));
  std::mutex mutex_;
  PopplerDocument* doc_;
  std::vector<PageSize> sizes_;
};

/// A page on the free layout's sheet, in millimetres (see YroPreview/nesting.h).
struct SheetPage {
  std::shared_ptr<Document> document;
  int page = 0;
  double x = 0;
  double y = 0;
  bool rotated = false;
};

/// Writes the sheet as a one-page PDF of width × length millimetres at `path` (created new,
/// mode 0600), the leading edge at the top. Returns 0 or a negative errno, *err in words.
int WriteSheetPdf(const std::vector<SheetPage>& pages, double width_mm, double length_mm,
                  const std::string& path, std::string* err);

}  // namespace morv::yropreview
