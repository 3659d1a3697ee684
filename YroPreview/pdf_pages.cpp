// SPDX-License-Identifier: Apache-2.0
// Poppler and cairo under the preview application's windows.
#include "YroPreview/pdf_pages.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace morv::yropreview {

namespace {

/// The largest image one render makes (a side, in pixels): beyond it cairo refuses anyway.
constexpr int kMaxRenderSide = 32767;

using ErrorPtr = platform::COwner<GError, g_error_free>;

// Cairo calls this for each chunk of the PDF it produces. write() may take fewer bytes than asked,
// so the loop moves on by what was taken: of 100 bytes with 60 written, the next turn sends the
// remaining 40. The closure points at the fd variable in WriteSheetPdf, which must stay alive
// until the surface is finished.
cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length) {
  const int fd = *static_cast<int*>(closure);
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, since retrying it could loop without progress.
    if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::shared_ptr<Document> Document::Open(int fd, std::string* err) {
  GError* error = nullptr;
  // poppler owns the descriptor from here, also when it fails.
  PopplerDocument* doc = poppler_document_new_from_fd(fd, nullptr, &error);
  // Owns the GError from here, so that each return below frees it. The message is therefore copied
  // into *err before returning.
  ErrorPtr owned_error(error);
  if (doc == nullptr) {
    if (err) *err = error ? error->message : "the PDF cannot be read";
    return nullptr;
  }
  std::shared_ptr<Document> document(new Document(doc));
  if (document->sizes_.empty()) {
    if (err) *err = "the PDF has no pages";
    return nullptr;
  }
  return document;
}

// Reads all page sizes once, before the document is shared, so no lock is needed here. sizes_ does
// not change afterwards, which lets page_size() and page_count() do without the lock.
Document::Document(PopplerDocument* doc) : doc_(doc) {
  const int count = poppler_document_get_n_pages(doc_);
  for (int i = 0; i < count; ++i) {
    PopplerPage* page = poppler_document_get_page(doc_, i);
    PageSize size;
    if (page) {
      poppler_page_get_size(page, &size.width, &size.height);
      g_object_unref(page);
    }
    if (!(size.width > 0 && size.height > 0)) size = {595, 842};  // unreadable box: A4
    sizes_.push_back(size);
  }
}

Document::~Document() {
  g_object_unref(doc_);
}

SurfacePtr Document::Render(int page, double scale, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxRenderSide || height > kMaxRenderSide || page < 0 ||
      page >= page_count())
    return nullptr;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_t* cr = cairo_create(surface.get());
  // A new ARGB32 surface is transparent, and a page need not paint its own background, so the
  // paper is laid down first.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // The shift comes before the scale, so x and y count device pixels. With scale 2 and x 100, the
  // point 60 lands at 2 * 60 - 100 = pixel 20.
  cairo_translate(cr, -x, -y);
  cairo_scale(cr, scale, scale);
  RenderPage(page, cr, poppler_page_render);
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

// The lock covers fetching, drawing and releasing the page. A page poppler cannot load draws
// nothing, so Render then returns a white image.
void Document::RenderPage(int page, cairo_t* cr, void (*render)(PopplerPage*, cairo_t*)) {
  std::lock_guard lock(mutex_);
  PopplerPage* p = poppler_document_get_page(doc_, page);
  if (p) {
    render(p, cr);
    g_object_unref(p);
  }
}

void Document::Draw(int page, cairo_t* cr) {
  const PageSize size = page_size(page);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_clip(cr);
  RenderPage(page, cr, poppler_page_render_for_printing);
  cairo_restore(cr);
}

int WriteSheetPdf(const std::vector<SheetPage>& pages, double width_mm, double length_mm,
                  const std::string& path, std::string* err) {
  if (!(width_mm > 0 && length_mm > 0)) {
    if (err) *err = "the sheet is empty";
    return -EINVAL;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int e = errno;
    if (err) *err = std::string("cannot create ") + path + ": " + std::strerror(e);
    return -e;
  }
  // Cairo measures PDF surfaces in points: a width of 914.4 mm becomes 2592.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      WriteToFd, &fd, width_mm / kMmPerPoint, length_mm / kMmPerPoint);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Torvi Yro Preview");
  cairo_t* cr = cairo_create(surface);
  /* Each page at its place; a turned page is rotated by 90 degrees about its corner. */
  for (const SheetPage& sp : pages) {
    const PageSize size = sp.document->page_size(sp.page);
    cairo_save(cr);
    cairo_translate(cr, sp.x / kMmPerPoint, sp.y / kMmPerPoint);
    if (sp.rotated) {
      // The quarter turn sends a page point (px, py) to (-py, px), left of the corner. Moving
      // right by the page's height first brings it back: a 595 x 842 page then covers 842 across
      // and 595 along from its corner.
      cairo_translate(cr, size.height, 0);
      cairo_rotate(cr, M_PI / 2);
    }
    sp.document->Draw(sp.page, cr);
    cairo_restore(cr);
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing writes out the rest of the PDF through WriteToFd, so it must come before the status
  // is read and before fd is closed.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  const bool closed = ::close(fd) == 0;
  if (status != CAIRO_STATUS_SUCCESS || !closed) {
    if (err) *err = std::string("cannot write ") + path + ": " + cairo_status_to_string(status);
    ::unlink(path.c_str());
    return -EIO;
  }
  return 0;
}

}  // namespace morv::yropreview
