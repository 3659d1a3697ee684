// SPDX-License-Identifier: Apache-2.0
// The free-layout sheet: the gathered jobs' pages nested on the roll of one print queue.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "YroPreview/windows.h"

namespace morv::yropreview {

namespace {

// Keeps one sheet per print queue: pages of the gathered jobs are held as entries with a size and
// a place in roll millimetres, and the nesting functions place and check them. AddJob and the
// panel's controls feed Arrange, dragging and turning change single placements, and these paths
// end in UpdateFigures, which refreshes the view and the exported state. Entries refer to their
// job by index, so jobs are only appended. Print and DiscardAll copy what they need, work off the
// main thread under busy_, and report back through Finish, which closes the window or shows the
// error.
constexpr double kDefaultGapMm = 5;
constexpr double kMaxGapMm = 100;
// These bound the roll width field. The lower bound also keeps ViewScale, which divides by the
// roll width, away from zero.
constexpr double kMinRollMm = 50, kMaxRollMm = 5000;
/// Pixels around the roll in the sheet view.
constexpr double kSheetMargin = 16;
/// The longer side of a page's thumbnail, pixels.
constexpr double kThumbnailSide = 320;

// One decimal place, so 914.4 gives "914.4" and 297 gives "297.0". Summary also uses it for pixel
// positions and UpdateFigures for percentages.
std::string Mm(double mm) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", mm);
  return text;
}

/// A private folder for the combined PDF: under $XDG_RUNTIME_DIR (the user's own, in memory),
/// else a new 0700 folder under $TMPDIR or /tmp. "" when neither can be made.
std::string PrivateFolder() {
  // Bases are tried in order of preference. The runtime folder counts only when it is an absolute
  // path, while the second base is added in any case, so there is at least one to try.
  std::vector<std::string> bases;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    bases.push_back(runtime);
  }
  const char* tmp = std::getenv("TMPDIR");
  bases.push_back(tmp && *tmp == '/' ? tmp : "/tmp");
  for (const std::string& base : bases) {
    std::string templ = base + "/morv-yropreview-XXXXXX";
    // mkdtemp replaces the six X's in place, so on success the template string itself is the new
    // folder's path. The caller has to remove the folder.
    if (::mkdtemp(templ.data()) != nullptr) return templ;
  }
  return "";
}

}  // namespace

// Builds the widgets and connects them. The window is not yet in the application's list here, and
// its first pages come later through AddJob.
LayoutWindow::LayoutWindow(PreviewApp& app, std::string queue)
    : app_(app), queue_(std::move(queue)) {
  set_title("Free layout – " + (queue_.empty() ? std::string("no queue") : queue_));
  set_default_size(1100, 800);
  set_titlebar(header_);
  print_.add_css_class("suggested-action");
  discard_.add_css_class("destructive-action");
  Name(print_, "Print the layout as one job");
  Name(discard_, "Discard every gathered job");
  Name(arrange_, "Arrange the pages again");
  Name(rotate_, "Rotate the selected page");
  Name(remove_, "Remove the selected page from the layout");
  header_.pack_start(discard_);
  header_.pack_end(print_);
  print_.signal_clicked().connect(sigc::mem_fun(*this, &LayoutWindow::Print));
  discard_.signal_clicked().connect(sigc::mem_fun(*this, &LayoutWindow::DiscardAll));
  arrange_.signal_clicked().connect(sigc::mem_fun(*this, &LayoutWindow::Arrange));
  rotate_.signal_clicked().connect(sigc::mem_fun(*this, &LayoutWindow::RotateSelected));
  remove_.signal_clicked().connect(sigc::mem_fun(*this, &LayoutWindow::RemoveSelected));
  // Inside the window these actions are "win.print" and "win.discard", the names the application
  // binds its shortcuts to.
  add_action("print", sigc::mem_fun(*this, &LayoutWindow::Print));
  add_action("discard", sigc::mem_fun(*this, &LayoutWindow::DiscardAll));

  /* The sheet: the roll across the view, pages drawn at their places. */
  sheet_.set_draw_func(sigc::mem_fun(*this, &LayoutWindow::OnDraw));
  sheet_.set_hexpand(true);
  sheet_.set_focusable(true);
  Name(sheet_, "The roll with the gathered pages; drag a page to move it", false);
  // The scale depends on the view's width, so a new width needs a new content height. That height
  // depends only on the width and the roll length used, so setting it here does not keep
  // triggering itself.
  sheet_.signal_resize().connect([this](int, int) { UpdateFigures(); });
  auto drag = Gtk::GestureDrag::create();
  drag->signal_drag_begin().connect([this](double x, double y) {
    // The drag begins with the press, so a plain click selects a page too, and a click beside the
    // pages clears the selection with -1.
    selected_ = HitTest(x, y);
    // The placement before the drag serves twice: offsets in the updates count from it, and a
    // refused move returns to it.
    if (selected_ >= 0) drag_origin_ = entries_[selected_].placement;
    drag_start_x_ = x;
    drag_start_y_ = y;
    sheet_.grab_focus();
    queue_draw();
  });
  drag->signal_drag_update().connect([this](double dx, double dy) {
    // Besides a press on empty roll, this covers a page that left the layout during the drag,
    // since each removal sets selected_ to -1.
    if (selected_ < 0) return;
    SheetEntry& e = entries_[selected_];
    const double s = ViewScale();
    const double w = nesting::WidthOnRoll(e.item, e.placement.rotated);
    // The offset comes in pixels and is divided by the scale to give millimetres. A page 297 mm
    // wide on a 914 mm roll can go no further across than x = 617. The inner max keeps the upper
    // bound from falling below 0 for a page wider than the roll, because std::clamp requires
    // ordered bounds.
    e.placement.x =
        std::clamp(drag_origin_.x + dx / s, 0.0, std::max(0.0, CurrentSheet().roll_width - w));
    // Along the roll only the start is a limit. Overlaps and the gap are not looked at while
    // dragging, only at the end.
    e.placement.y = std::max(0.0, drag_origin_.y + dy / s);
    UpdateFigures();
  });
  drag->signal_drag_end().connect([this](double, double) {
    if (selected_ < 0) return;
    /* A move that overlaps another page or leaves the roll is taken back. */
    if (nesting::Check(Items(), CurrentSheet(), CurrentLayout()) != nesting::Problem::kNone) {
      entries_[selected_].placement = drag_origin_;
      status_.set_text("Pages may not overlap, come closer than the gap, or leave the roll.");
    } else {
      status_.set_text("");
    }
    UpdateFigures();
  });
  sheet_.add_controller(drag);
  /* With the sheet focused (a click on it), R turns the selected page, Delete removes it. */
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType state) {
        const auto mods = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK);
        // Combinations with Control or Alt are passed on, so that Control+Delete reaches the
        // window's discard shortcut instead of removing one page. The busy_ test is needed because
        // keys bypass the greyed-out buttons.
        if (mods != Gdk::ModifierType{} || busy_) return false;
        if (key == GDK_KEY_r || key == GDK_KEY_R) {
          RotateSelected();
          return true;
        }
        if (key == GDK_KEY_Delete || key == GDK_KEY_KP_Delete || key == GDK_KEY_BackSpace) {
          RemoveSelected();
          return true;
        }
        return false;
      },
      false);
  sheet_.add_controller(keys);
  scroller_.set_child(sheet_);
  // No horizontal scrolling: the view keeps the window's width and ViewScale fits the roll into
  // it, so only the length scrolls.
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller_.set_hexpand(true);
  scroller_.set_vexpand(true);

  /* The panel: roll, gap, figures, the jobs, the page tools. */
  roll_width_.set_adjustment(
      Gtk::Adjustment::create(kAssumedRollWidthMm, kMinRollMm, kMaxRollMm, 1, 10));
  roll_width_.set_digits(1);
  gap_.set_adjustment(Gtk::Adjustment::create(kDefaultGapMm, 0, kMaxGapMm, 0.5, 5));
  gap_.set_digits(1);
  Name(roll_width_, "Roll width in millimetres");
  Name(gap_, "Gap between pages in millimetres");
  roll_width_.signal_value_changed().connect([this] {
    // The note says that the width is an assumption, which no longer holds once a value has been
    // set.
    roll_note_.set_text("");
    Arrange();
  });
  gap_.signal_value_changed().connect(sigc::mem_fun(*this, &LayoutWindow::Arrange));
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  grid->set_row_spacing(6);
  grid->set_column_spacing(12);
  auto label = [](const char* text) {
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_xalign(1);
    return l;
  };
  grid->attach(*label("Roll width (mm)"), 0, 0);
  grid->attach(roll_width_, 1, 0);
  grid->attach(*label("Gap (mm)"), 0, 1);
  grid->attach(gap_, 1, 1);
  for (Gtk::Label* l : {&roll_note_, &used_, &saved_, &status_}) {
    l->set_xalign(0);
    l->set_wrap(true);
    l->set_max_width_chars(34);
  }
  Name(used_, "Roll length used");
  Name(saved_, "Roll saved against printing each job alone");
  auto* tools = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  tools->append(arrange_);
  tools->append(rotate_);
  tools->append(remove_);
  auto* jobs_title = Gtk::make_managed<Gtk::Label>("Gathered jobs");
  jobs_title->set_xalign(0);
  jobs_title->add_css_class("heading");
  auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
  panel->set_margin(12);
  panel->set_size_request(320, -1);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
           grid, &roll_note_, &used_, &saved_, tools, &status_, jobs_title, &job_list_}) {
    panel->append(*w);
  }
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  body->append(scroller_);
  body->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL));
  body->append(*panel);
  set_child(*body);
  signal_close_request().connect(
      [this] {
        // Closing leaves the gathered jobs held on their queue.
        app_.Forget(this);
        // True stops GTK's own close handling. Forget has hidden the window and deletes it from an
        // idle callback, after this handler has returned.
        return true;
      },
      false);
  UpdateFigures();
}

// The two fields are the only store of these values, so nesting, checks, drawing and printing read
// the same numbers.
nesting::Sheet LayoutWindow::CurrentSheet() const {
  return {roll_width_.get_value(), gap_.get_value()};
}

// The order is that of entries_, so an index reported by the nesting functions is also an index
// into entries_.
std::vector<nesting::Item> LayoutWindow::Items() const {
  std::vector<nesting::Item> items;
  for (const SheetEntry& e : entries_) items.push_back(e.item);
  return items;
}

// The placements must be filled in before the length, because UsedLength reads them from this same
// layout.
nesting::Layout LayoutWindow::CurrentLayout() const {
  nesting::Layout layout;
  for (const SheetEntry& e : entries_) layout.placements.push_back(e.placement);
  layout.length = nesting::UsedLength(Items(), layout);
  return layout;
}

// Takes over one job on the main thread. A null document adds no pages, but the job is still
// listed with its problem and can be discarded. Only the first job sets the roll width; later ones
// leave the field alone, so a width the user has entered stays.
void LayoutWindow::AddJob(PreviewJob job, std::shared_ptr<Document> document, std::string problem) {
  if (jobs_.empty() && job.roll_width) {
    roll_width_.set_value(*job.roll_width);  // arranges, harmlessly, with no pages yet
  } else if (jobs_.empty()) {
    roll_note_.set_text("The queue does not report its roll: " + Mm(kAssumedRollWidthMm) +
                        " mm (36 in) assumed. Set the real width above.");
  }
  // The job's place in jobs_ once it is appended below; its entries need the number before that.
  const size_t index = jobs_.size();
  if (document) {
    // PDF points become millimetres here: a 612 by 792 pt page is stored as 215.9 by 279.4 mm.
    // This loop also has to run before the job is moved into jobs_, since it reads allow_rotation.
    for (int p = 0; p < document->page_count(); ++p) {
      const PageSize size = document->page_size(p);
      entries_.push_back(
          SheetEntry{index,
                     p,
                     {size.width * kMmPerPoint, size.height * kMmPerPoint, job.allow_rotation},
                     {},
                     nullptr});
    }
  }
  jobs_.push_back({std::move(job), std::move(document), std::move(problem)});
  RebuildJobList();
  // Must follow the append to jobs_, because Arrange looks up the job's name there when a page is
  // too wide.
  Arrange();
  RenderThumbnails();
}

// Nests all pages afresh from their sizes alone, so places and turns made by hand are replaced.
// With any problem other than a too-wide page, the placements stay as they were.
void LayoutWindow::Arrange() {
  std::vector<nesting::Item> items = Items();
  nesting::Layout layout;
  size_t bad = 0;
  const nesting::Problem problem = nesting::Nest(items, CurrentSheet(), &layout, &bad);
  if (problem == nesting::Problem::kTooWide) {
    /* A page wider than the roll cannot go on this sheet: it leaves the layout. */
    const SheetEntry& e = entries_[bad];
    // Written before the erase, while the reference to the entry is still valid.
    status_.set_text("Page " + std::to_string(e.page + 1) + " of “" +
                     jobs_[e.job].job.document_name + "” is wider than the roll; it was left out.");
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(bad));
    // The erase shifts the indices behind it, so the old selection could point at another page.
    selected_ = -1;
    // Each round removes one entry, so the recursion ends after at most as many rounds as there
    // are pages.
    Arrange();
    return;
  }
  if (problem == nesting::Problem::kNone) {
    for (size_t i = 0; i < entries_.size(); ++i) entries_[i].placement = layout.placements[i];
  }
  UpdateFigures();
}

// Posts one render for each page that has no image yet. The worker uses only its own copies and
// the shared document; the window is touched again only on the main thread.
void LayoutWindow::RenderThumbnails() {
  std::weak_ptr<int> alive = alive_;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].thumbnail) continue;
    std::shared_ptr<Document> document = jobs_[entries_[i].job].document;
    const int page = entries_[i].page;
    const size_t job = entries_[i].job;
    app_.queue().Post([this, alive, document, page, job] {
      const PageSize size = document->page_size(page);
      // The longer side becomes 320 pixels. A 612 by 792 pt page gets a scale of about 0.404 and a
      // width of 247.3, rounded up to 248 pixels so that no edge is cut off.
      const double scale = kThumbnailSide / std::max(size.width, size.height);
      SurfacePtr surface =
          document->Render(page, scale, 0, 0, static_cast<int>(std::ceil(size.width * scale)),
                           static_cast<int>(std::ceil(size.height * scale)));
      std::shared_ptr<cairo_surface_t> image(surface.release(), cairo_surface_destroy);
      RunOnMain([this, alive, image, page, job] {
        // The window may have been deleted while the page was rendered, so the token is tested
        // before any member is used. If rendering gave no image, the page stays a white rectangle.
        if (!alive.lock() || !image) return;
        // Entries may have been erased in the meantime, so the page is found by job and page
        // number and not by its old index. If it is gone, nothing matches.
        for (SheetEntry& e : entries_) {
          if (e.job == job && e.page == page) e.thumbnail = image;
        }
        sheet_.queue_draw();
      });
    });
  }
}

void LayoutWindow::RebuildJobList() {
  while (Gtk::Widget* child = job_list_.get_first_child()) job_list_.remove(*child);
  for (const Gathered& g : jobs_) {
    std::string text = g.job.document_name.empty() ? "Untitled job" : g.job.document_name;
    if (!g.problem.empty()) text += " — cannot be placed: " + g.problem;
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_xalign(0);
    l->set_wrap(true);
    l->set_max_width_chars(34);
    job_list_.append(*l);
  }
}

// One line of text for scripts, which the application publishes after the queue's name. An
// unrotated 210 by 297 mm page at the roll's corner adds " at=0.0,0.0,210.0,297.0".
std::string LayoutWindow::Summary() const {
  const std::vector<nesting::Item> items = Items();
  const double used = nesting::UsedLength(items, CurrentLayout());
  const double alone = nesting::SequentialLength(items, CurrentSheet().roll_width);
  std::string summary = "pages=" + std::to_string(entries_.size()) + " length=" + Mm(used) +
                        " alone=" + Mm(alone) + " width=" + Mm(CurrentSheet().roll_width) +
                        (busy_ ? " busy" : "");
  /* Where the roll's corner is in the window's surface and its pixels per mm, then each page's
     place and size on the roll (across × along): enough for a script to point at a page. */
  auto& self = const_cast<LayoutWindow&>(*this);  // the gtkmm calls below only read
  double ox = 0, oy = 0, sx = 0, sy = 0;
  // The "view" part is left out when the position cannot be translated. The surface transform is
  // added because the drawing surface can be larger than the window's own area, for example by its
  // shadow.
  if (self.sheet_.translate_coordinates(self, kSheetMargin, kSheetMargin, ox, oy)) {
    self.get_surface_transform(sx, sy);
    summary += " view=" + Mm(ox + sx) + "," + Mm(oy + sy) + "," + std::to_string(ViewScale());
  }
  for (const SheetEntry& e : entries_) {
    summary += " at=" + Mm(e.placement.x) + "," + Mm(e.placement.y) + "," +
               Mm(nesting::WidthOnRoll(e.item, e.placement.rotated)) + "," +
               Mm(nesting::LengthOnRoll(e.item, e.placement.rotated));
  }
  return summary;
}

// The common last step after changes to pages, sizes or busy_. It recomputes the figures, decides
// which buttons can be used, and publishes the new state through StateChanged.
void LayoutWindow::UpdateFigures() {
  const std::vector<nesting::Item> items = Items();
  const double used = nesting::UsedLength(items, CurrentLayout());
  const double alone = nesting::SequentialLength(items, CurrentSheet().roll_width);
  used_.set_text("Roll used: " + Mm(used) + " mm for " + std::to_string(entries_.size()) +
                 (entries_.size() == 1 ? " page" : " pages"));
  // Without pages the length alone is 0 and the percentage would divide by it. With 1000 mm alone
  // and 750 mm used, the text reports 250.0 mm and 25.0 %.
  if (alone > 0) {
    const double saved = alone - used;
    saved_.set_text("Each job alone: " + Mm(alone) + " mm; this layout saves " + Mm(saved) +
                    " mm (" + Mm(100 * saved / alone) + " %)");
  } else {
    saved_.set_text("");
  }
  // Printing needs a page and a queue. Discarding needs only a job, so jobs whose PDF could not be
  // opened can still be dropped.
  print_.set_sensitive(!busy_ && !entries_.empty() && !queue_.empty());
  discard_.set_sensitive(!busy_ && !jobs_.empty());
  rotate_.set_sensitive(!busy_ && selected_ >= 0);
  remove_.set_sensitive(!busy_ && selected_ >= 0);
  if (queue_.empty() && !jobs_.empty()) {
    status_.set_text("The jobs name no queue to print the layout on (morv-print-queue).");
  }
  /* The view is as tall as the roll used, plus a little room to drag pages further on. */
  const double s = ViewScale();
  // At 1.6 pixels per mm and 1000 mm used this gives (1000 + 200) * 1.6 + 32 = 1952 pixels.
  sheet_.set_content_height(static_cast<int>((used + 200) * s + 2 * kSheetMargin));
  sheet_.queue_draw();
  app_.StateChanged();
}

// Pixels per millimetre, with the margin taken off both sides: a view of 1000 pixels and a roll of
// 605 mm give 968 / 605 = 1.6. Before its first layout the view has width 0; the minimum of 100
// keeps the scale positive.
double LayoutWindow::ViewScale() const {
  const double width = std::max(100, sheet_.get_width());
  return (width - 2 * kSheetMargin) / CurrentSheet().roll_width;
}

// Returns an index into entries_, or -1 beside the pages. The pointer is first turned into roll
// millimetres: at 1.6 pixels per mm, x = 176 is (176 - 16) / 1.6 = 100 mm.
int LayoutWindow::HitTest(double x, double y) const {
  const double s = ViewScale();
  const double mx = (x - kSheetMargin) / s, my = (y - kSheetMargin) / s;
  // Backwards, since OnDraw paints later entries on top: where pages overlap during a drag, the
  // visible one is hit. The test before the decrement lets the unsigned index stop at 0.
  for (size_t i = entries_.size(); i-- > 0;) {
    const SheetEntry& e = entries_[i];
    const double w = nesting::WidthOnRoll(e.item, e.placement.rotated);
    const double h = nesting::LengthOnRoll(e.item, e.placement.rotated);
    if (mx >= e.placement.x && mx <= e.placement.x + w && my >= e.placement.y &&
        my <= e.placement.y + h)
      return static_cast<int>(i);
  }
  return -1;
}

void LayoutWindow::OnDraw(const Cairo::RefPtr<Cairo::Context>& context, int width, int height) {
  cairo_t* cr = context->cobj();
  const Gdk::RGBA fg = sheet_.get_style_context()->get_color();
  // The text colour tells the theme: a sum above 1.5 out of 3 means light text, hence a dark
  // background.
  const bool dark = fg.get_red() + fg.get_green() + fg.get_blue() > 1.5;
  cairo_set_source_rgb(cr, dark ? 0.16 : 0.82, dark ? 0.16 : 0.82, dark ? 0.17 : 0.83);
  cairo_paint(cr);
  const double s = ViewScale();
  cairo_translate(cr, kSheetMargin, kSheetMargin);
  /* The roll: white, with the length used marked by a line. */
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.95);
  // The roll is drawn to the bottom of the view, past the length used, as pages may be dragged
  // further on.
  cairo_rectangle(cr, 0, 0, CurrentSheet().roll_width * s, height);
  cairo_fill(cr);
  const double used = nesting::UsedLength(Items(), CurrentLayout());
  cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, 0, used * s);
  cairo_line_to(cr, CurrentSheet().roll_width * s, used * s);
  cairo_stroke(cr);
  (void)width;

  for (size_t i = 0; i < entries_.size(); ++i) {
    const SheetEntry& e = entries_[i];
    const double w = nesting::WidthOnRoll(e.item, e.placement.rotated);
    const double h = nesting::LengthOnRoll(e.item, e.placement.rotated);
    // The clip, shift, turn and scale below apply to this page only. Without the matching restore
    // they would add up from page to page.
    cairo_save(cr);
    cairo_rectangle(cr, e.placement.x * s, e.placement.y * s, w * s, h * s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    // Keeps the thumbnail, whose size was rounded up to whole pixels, inside the page's rectangle.
    cairo_clip(cr);
    if (e.thumbnail) {
      /* The thumbnail, turned with its page. */
      const double tw = cairo_image_surface_get_width(e.thumbnail.get());
      cairo_translate(cr, e.placement.x * s, e.placement.y * s);
      if (e.placement.rotated) {
        // A positive angle turns clockwise on the screen, about the origin. Moving the origin to
        // the right edge first brings the turned image back into the rectangle, with the page's
        // top on the right.
        cairo_translate(cr, w * s, 0);
        cairo_rotate(cr, M_PI / 2);
      }
      // Uses the page's unrotated width, because the turn is already in the transform. A 215.9 mm
      // page at 1.6 pixels per mm with a 248 pixel image is scaled by about 1.39.
      const double k = e.item.width * s / tw;
      cairo_scale(cr, k, k);
      cairo_set_source_surface(cr, e.thumbnail.get(), 0, 0);
      cairo_paint(cr);
    }
    cairo_restore(cr);
    // The clip used up the first path, so the outline needs a new one. It is stroked after the
    // restore, or the clip would cut off the outer half of the line.
    cairo_rectangle(cr, e.placement.x * s, e.placement.y * s, w * s, h * s);
    if (static_cast<int>(i) == selected_) {
      cairo_set_source_rgb(cr, 0.2, 0.4, 0.9);
      cairo_set_line_width(cr, 3);
    } else {
      cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
      cairo_set_line_width(cr, 1);
    }
    cairo_stroke(cr);
  }
}

void LayoutWindow::RotateSelected() {
  if (selected_ < 0) return;
  SheetEntry& e = entries_[selected_];
  if (!e.item.may_rotate) {
    status_.set_text("This job's pages may not be rotated.");
    return;
  }
  // Turned in place: the corner nearest the roll's origin stays where it is, and the check then
  // covers the new outline.
  e.placement.rotated = !e.placement.rotated;
  if (nesting::Check(Items(), CurrentSheet(), CurrentLayout()) != nesting::Problem::kNone) {
    // Turned, the page no longer fits where it was: arrange everything around it again.
    Arrange();
    return;
  }
  UpdateFigures();
}

// Only the entry goes. The job stays in jobs_, which keeps the job indices of the other entries
// valid, and the remaining pages keep their places until the next Arrange.
void LayoutWindow::RemoveSelected() {
  if (selected_ < 0) return;
  entries_.erase(entries_.begin() + selected_);
  selected_ = -1;
  UpdateFigures();
}

// The action and its shortcut can arrive while the button is greyed out, so the same conditions
// are tested again here.
void LayoutWindow::Print() {
  if (busy_ || entries_.empty() || queue_.empty()) return;
  // Pages, sizes and held jobs are copied, and the documents shared, so the worker never touches
  // the window. Later changes to the fields or the layout do not affect the sheet being written,
  // and the window may close meanwhile.
  std::vector<SheetPage> pages;
  for (const SheetEntry& e : entries_) {
    pages.push_back(
        {jobs_[e.job].document, e.page, e.placement.x, e.placement.y, e.placement.rotated});
  }
  const double width = CurrentSheet().roll_width;
  const double length = nesting::UsedLength(Items(), CurrentLayout());
  std::vector<platform::HeldJob> originals;
  for (const Gathered& g : jobs_) {
    if (g.job.has_held_job()) originals.push_back(g.job.held);
  }
  const std::string title =
      "Free layout (" + std::to_string(jobs_.size()) + (jobs_.size() == 1 ? " job)" : " jobs)");
  const std::string queue = queue_;
  // Set before the work starts, so a second Print or a Discard returns at once. Finish clears it.
  busy_ = true;
  status_.set_text("Printing the layout…");
  UpdateFigures();

  /* Off the main thread: write the sheet, submit it, then cancel the gathered originals. */
  app_.Background(
      [pages, width, length, originals, title, queue](std::string* err) {
        const std::string folder = PrivateFolder();
        if (folder.empty()) {
          *err = "no private folder for the combined PDF";
          return -EACCES;
        }
        const std::string path = folder + "/layout.pdf";
        int result = WriteSheetPdf(pages, width, length, path, err);
        if (result == 0) {
          result = platform::SubmitPdf(queue, path, title, err);
          ::unlink(path.c_str());
        }
        ::rmdir(folder.c_str());
        // The originals are cancelled only after the sheet has been submitted. On a failure before
        // that they stay held, and nothing the user gathered is lost.
        if (result < 0) return result;
        std::string failed;
        for (const platform::HeldJob& held : originals) {
          std::string why;
          const int r = platform::CancelHeldJob(held, &why);
          // -ENOENT means there is no such job any more, which is the aim. Other failures are
          // collected, and the loop goes on with the remaining jobs.
          if (r < 0 && r != -ENOENT) failed += " " + std::to_string(held.job_id) + " (" + why + ")";
        }
        if (!failed.empty()) {
          *err = "the layout was sent, but these held jobs could not be cancelled:" + failed;
          // Positive, to tell it from a failure: the sheet is already on its queue, and an error
          // in the window would invite printing it twice.
          return 1;
        }
        return 0;
      },
      [this](int result, const std::string& err) {
        if (result > 0) {  // printed; what was left held is only worth a line in the log
          g_printerr("Torvi Yro Preview: %s\n", err.c_str());
          result = 0;
        }
        // An error without a text falls back to the system's message for the negative errno.
        Finish(result == 0 ? "" : err.empty() ? std::strerror(-result) : err);
      },
      alive_);
}

// Cancels the held jobs without printing. Jobs that have no held job are skipped, and if none has
// one, the work succeeds at once and the window closes.
void LayoutWindow::DiscardAll() {
  if (busy_) return;
  std::vector<platform::HeldJob> originals;
  for (const Gathered& g : jobs_) {
    if (g.job.has_held_job()) originals.push_back(g.job.held);
  }
  busy_ = true;
  status_.set_text("Discarding the gathered jobs…");
  UpdateFigures();
  app_.Background(
      [originals](std::string* err) {
        int result = 0;
        for (const platform::HeldJob& held : originals) {
          const int r = platform::CancelHeldJob(held, err);
          // A failure does not stop the loop, so the other jobs are still cancelled. The last
          // failing code is the one returned.
          if (r < 0 && r != -ENOENT) result = r;
        }
        return result;
      },
      [this](int result, const std::string& err) {
        Finish(result == 0 ? "" : err.empty() ? std::strerror(-result) : err);
      },
      alive_);
}

// Runs on the main thread, and only if the window still exists, because Background tests the
// alive_ token first. After an error the window stays with its jobs, and the cleared busy_ lets
// UpdateFigures enable the buttons for another try.
void LayoutWindow::Finish(const std::string& error) {
  busy_ = false;
  if (error.empty()) {
    app_.Forget(this);
    return;
  }
  status_.set_text("Failed: " + error);
  UpdateFigures();
}

}  // namespace morv::yropreview
