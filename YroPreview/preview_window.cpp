// SPDX-License-Identifier: Apache-2.0
// The preview window of one job, and its page view.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "YroPreview/windows.h"

namespace morv::yropreview {

namespace {

/// Logical pixels per point at 100 %: a 96 dpi screen.
constexpr double kActualScale = 96.0 / 72.0;
// Limits in logical pixels per point, applied both to the fitted scale and to zooming by steps.
constexpr double kMinScale = 0.01, kMaxScale = 64;
/// Space around the page at fit, logical pixels.
constexpr double kMargin = 12;
/// Pixels one scroll step pans.
constexpr double kScrollStep = 48;
// Zooming out divides by the same factor, so one step in and one step out cancel, unless a limit
// was hit.
constexpr double kZoomStep = 1.25;

// Rounds to whole millimetres: 595 points are 209.9 mm and give "210".
std::string Millimetres(double points) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", points * kMmPerPoint);
  return text;
}

}  // namespace

// One value for all page views: the size the most recently resized one was given, in the form
// FitKey takes.
ViewSize PageView::last_size_;

// Scrolling and dragging change only the offsets or the zoom, then ask for a redraw; OnDraw works
// out from them what to show and which image to request.
PageView::PageView(RenderQueue& queue) : queue_(queue) {
  set_hexpand(true);
  set_vexpand(true);
  set_focusable(true);
  set_draw_func(sigc::mem_fun(*this, &PageView::OnDraw));
  Name(*this, "Page view", false);
  signal_resize().connect([this](int width, int height) {
    last_size_ = {width, height, get_scale_factor()};
    // The offset limits depend on the view's size, so an offset that was valid before may now lie
    // outside them.
    Clamp();
    queue_draw();
    if (on_changed) on_changed();  // the zoom of fit-to-window follows the size
  });

  auto scroll = Gtk::EventControllerScroll::create();
  scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
  scroll->signal_scroll().connect(
      [this, scroll](double dx, double dy) {
        if ((scroll->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) ==
            Gdk::ModifierType::CONTROL_MASK) {
          // The scroll handler is given distances but no position, so the zoom centres on the last
          // position the motion controller stored.
          ZoomBy(dy < 0 ? kZoomStep : 1 / kZoomStep, pointer_x_, pointer_y_);
        } else {
          offset_x_ += dx * kScrollStep;
          offset_y_ += dy * kScrollStep;
          Clamp();
          queue_draw();
        }
        return true;
      },
      false);
  add_controller(scroll);
  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_motion().connect([this](double x, double y) {
    pointer_x_ = x;
    pointer_y_ = y;
  });
  add_controller(motion);
  auto drag = Gtk::GestureDrag::create();
  drag->signal_drag_begin().connect([this](double, double) {
    // Drag updates report the whole distance since the drag began, so each one starts from these
    // saved offsets and not from the current ones. From offset 100, a drag of 30 to the right
    // gives 70.
    drag_start_x_ = offset_x_;
    drag_start_y_ = offset_y_;
  });
  drag->signal_drag_update().connect([this](double dx, double dy) {
    offset_x_ = drag_start_x_ - dx;
    offset_y_ = drag_start_y_ - dy;
    Clamp();
    queue_draw();
  });
  add_controller(drag);
}

PageView::~PageView() {
  ++*generation_;  // renders still queued are dropped
}

// Shows page 0 fitted to the window. If first is given, first_key must describe exactly that
// image: when it equals the key OnDraw works out, the page appears without another render. Without
// first, OnDraw requests one.
void PageView::SetDocument(std::shared_ptr<Document> document,
                           std::shared_ptr<cairo_surface_t> first, RenderKey first_key) {
  document_ = std::move(document);
  page_ = 0;
  if (first) {
    image_ = std::move(first);
    image_key_ = first_key;
  }
  ZoomFit();
}

// The smaller ratio wins, so the whole page fits. A 600 x 800 page in a 624 x 424 view has 600 x
// 400 left inside the margins; the ratios are 1 and 0.5, so the scale is 0.5. The floor of 1 pixel
// keeps the scale positive for a view without a size yet. Page sizes are positive, as Document
// replaces any others.
double PageView::FitScale(const PageSize& page, double width, double height) {
  const double w = std::max(1.0, width - 2 * kMargin);
  const double h = std::max(1.0, height - 2 * kMargin);
  return std::clamp(std::min(w / page.width, h / page.height), kMinScale, kMaxScale);
}

RenderKey PageView::FitKey(const Document& document, int page, const ViewSize& size) {
  // At fit the whole page is visible: the image is all of it (as OnDraw asks for it).
  const PageSize page_size = document.page_size(page);
  // Scale, multiplication order and rounding must stay the same as in OnDraw, or the keys differ
  // and the page is rendered twice. At scale 0.5 and display factor 1, a width of 595 gives 297.5,
  // rounded up to 298.
  const double s = FitScale(page_size, size.width, size.height);
  const int sf = size.scale_factor;
  RenderKey key;
  key.page = page;
  key.scale = s * sf;
  key.width = static_cast<int>(std::ceil(page_size.width * s * sf));
  key.height = static_cast<int>(std::ceil(page_size.height * s * sf));
  return key;
}

void PageView::SetPage(int page) {
  if (!document_) return;
  // Page numbers count from 0. A request beyond either end stays on the last or first page, so the
  // next and previous actions need no check of their own. Open() refuses a PDF without pages, so
  // the upper bound is at least 0.
  page_ = std::clamp(page, 0, document_->page_count() - 1);
  offset_x_ = offset_y_ = 0;
  Clamp();
  queue_draw();
  if (on_changed) on_changed();
}

void PageView::ZoomFit() {
  // While fit_ is set, Scale() works the scale out anew from the view's size, so the page follows
  // each resize. The next ZoomBy ends this.
  fit_ = true;
  offset_x_ = offset_y_ = 0;
  queue_draw();
  if (on_changed) on_changed();
}

void PageView::ZoomActual() {
  // Dividing by the current scale makes ZoomBy arrive at kActualScale. Without a document Scale()
  // is 1, so the division is still valid, and ZoomBy then does nothing.
  ZoomBy(kActualScale / Scale(), get_width() / 2.0, get_height() / 2.0);
}

// Keeps the page point under (x, y) in place while the scale changes. At scale 1 with offset 100,
// x = 300 lies over page point 400; a factor of 1.25 sets the offset to 400 * 1.25 - 300 = 200,
// and the point is drawn at 300 again. Clamp may still shift the page near its edges.
void PageView::ZoomBy(double factor, double x, double y) {
  if (!document_) return;
  const PageSize size = document_->page_size(page_);
  const double s = Scale();
  // The same rule as in OnDraw: a page that fits with its margins is centred and its offset
  // ignored, otherwise the offset places it. If the two differed, the zoom would drift away from
  // the pointer.
  const double origin_x =
      size.width * s + 2 * kMargin <= get_width() ? (get_width() - size.width * s) / 2 : -offset_x_;
  const double origin_y = size.height * s + 2 * kMargin <= get_height()
                              ? (get_height() - size.height * s) / 2
                              : -offset_y_;
  const double px = (x - origin_x) / s, py = (y - origin_y) / s;  // page point under (x, y)
  // The offsets below use the limited zoom, not s * factor, so they also hold when a limit cuts
  // the step short.
  zoom_ = std::clamp(s * factor, kMinScale, kMaxScale);
  fit_ = false;
  offset_x_ = px * zoom_ - x;
  offset_y_ = py * zoom_ - y;
  Clamp();
  queue_draw();
  if (on_changed) on_changed();
}

double PageView::ZoomPercent() const {
  // A scale of 1 pixel per point shows as 75, and 96/72 as 100.
  return Scale() / kActualScale * 100;
}

double PageView::Scale() const {
  if (!document_) return 1;
  if (!fit_) return zoom_;
  return FitScale(document_->page_size(page_), get_width(), get_height());
}

// Lets the page move until a margin shows beside it. A page 1000 pixels wide in a view of 400 may
// have offsets from -12 to 612; at 612 its right edge lies at 388, 12 short of the view's. For a
// page smaller than the view, the inner max makes both limits -12, since std::clamp needs the
// lower one not to exceed the upper.
void PageView::Clamp() {
  if (!document_) return;
  const PageSize size = document_->page_size(page_);
  const double s = Scale();
  offset_x_ =
      std::clamp(offset_x_, -kMargin, std::max(-kMargin, size.width * s - get_width() + kMargin));
  offset_y_ =
      std::clamp(offset_y_, -kMargin, std::max(-kMargin, size.height * s - get_height() + kMargin));
}

// Paints backdrop, white page and the last image at once, and never waits for a render. If that
// image is not the one wanted, a request goes out, and the finished image causes another draw.
void PageView::OnDraw(const Cairo::RefPtr<Cairo::Context>& context, int width, int height) {
  cairo_t* cr = context->cobj();
  /* The backdrop follows the theme: light text means a dark style. */
  const Gdk::RGBA fg = get_style_context()->get_color();
  // The three components run from 0 to 1, so 1.5 is the middle of their sum.
  const bool dark = fg.get_red() + fg.get_green() + fg.get_blue() > 1.5;
  cairo_set_source_rgb(cr, dark ? 0.16 : 0.82, dark ? 0.16 : 0.82, dark ? 0.17 : 0.83);
  cairo_paint(cr);
  if (!document_) return;

  const PageSize size = document_->page_size(page_);
  const double s = Scale();
  const double pw = size.width * s, ph = size.height * s;
  const double origin_x = pw + 2 * kMargin <= width ? (width - pw) / 2 : -offset_x_;
  const double origin_y = ph + 2 * kMargin <= height ? (height - ph) / 2 : -offset_y_;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, origin_x, origin_y, pw, ph);
  cairo_fill(cr);

  /* What is visible of the page, in device pixels at the display's scale. */
  const int sf = get_scale_factor();
  // The visible part, measured from the page's corner in logical pixels. A page 1000 wide at
  // origin -200 in a view of 400 shows 200 to 600; at display factor 2 that gives x = 400 and
  // width = 1200 - 400 = 800.
  const double vx0 = std::max(0.0, -origin_x), vy0 = std::max(0.0, -origin_y);
  const double vx1 = std::min(pw, width - origin_x), vy1 = std::min(ph, height - origin_y);
  RenderKey wanted;
  wanted.page = page_;
  wanted.scale = s * sf;
  // Start rounds down and end rounds up, so pixels only partly in view are rendered too.
  wanted.x = static_cast<int>(std::floor(vx0 * sf));
  wanted.y = static_cast<int>(std::floor(vy0 * sf));
  wanted.width = static_cast<int>(std::ceil(vx1 * sf)) - wanted.x;
  wanted.height = static_cast<int>(std::ceil(vy1 * sf)) - wanted.y;

  /* The last image, exact or (while the wanted one renders) stretched into place. */
  if (image_ && image_key_.page == page_) {
    cairo_save(cr);
    cairo_rectangle(cr, origin_x, origin_y, pw, ph);
    cairo_clip(cr);
    cairo_translate(cr, origin_x, origin_y);
    // First page points to the screen, then image pixels to page points. An image made at scale 2
    // and drawn at s = 1 is halved, which on a display with factor 2 is one image pixel per device
    // pixel. After a zoom the same steps stretch the old image to the new scale.
    cairo_scale(cr, s, s);
    cairo_translate(cr, image_key_.x / image_key_.scale, image_key_.y / image_key_.scale);
    cairo_scale(cr, 1 / image_key_.scale, 1 / image_key_.scale);
    cairo_set_source_surface(cr, image_.get(), 0, 0);
    if (image_key_ == wanted) {
      // The exact image needs no smoothing, which could only blur it.
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    }
    cairo_paint(cr);
    cairo_restore(cr);
  }
  if (wanted.width <= 0 || wanted.height <= 0) return;
  if (image_key_ == wanted) {
    if (!announced_ && on_shown) {
      // Set before the call, so later redraws of a finished image do not report it again.
      announced_ = true;
      on_shown(wanted.width, wanted.height);
    }
  } else if (!(requested_ == wanted)) {
    // Remembered so that further redraws with the same view, while the render is under way, do not
    // queue it again.
    requested_ = wanted;
    RequestRender();
  }
}

// Each request raises the counter, which makes all earlier ones outdated. The counter is checked
// before rendering, to skip work no longer wanted, and again before the image is taken over, as
// the view may have moved on meanwhile.
void PageView::RequestRender() {
  const int generation = ++*generation_;
  std::weak_ptr<int> alive = alive_;
  // The queued work holds its own reference to the counter and to the document, so both remain
  // valid if the view goes away first.
  auto counter = generation_;
  const RenderKey key = requested_;
  std::shared_ptr<Document> document = document_;
  queue_.Post([this, alive, counter, generation, key, document] {
    if (counter->load() != generation) return;  // a newer view is wanted already
    SurfacePtr surface = document->Render(key.page, key.scale, key.x, key.y, key.width, key.height);
    // Shared ownership lets the closure below be copied, which a move-only owner would prevent. A
    // failed render travels as null, which cairo_surface_destroy ignores.
    std::shared_ptr<cairo_surface_t> image(surface.release(), cairo_surface_destroy);
    RunOnMain([this, alive, counter, generation, key, image] {
      // alive is tested first because this may point to a destroyed view; no member may be touched
      // before that test.
      if (!alive.lock() || counter->load() != generation || !image) return;
      // Image and key change together, since OnDraw relies on the key to place the image.
      image_ = image;
      image_key_ = key;
      queue_draw();
    });
  });
}

// Builds the whole window in its "loading" state, from the job's data alone. ShowDocument or
// ShowProblem later switches the stack to the page or to the message.
PreviewWindow::PreviewWindow(PreviewApp& app, PreviewJob job)
    : app_(app), job_(std::move(job)), view_(app.queue()) {
  const std::string title = job_.document_name.empty() ? "Untitled job" : job_.document_name;
  set_title(title + " – Preview");
  set_default_size(1000, 760);
  set_titlebar(header_);
  print_.add_css_class("suggested-action");
  discard_.add_css_class("destructive-action");
  // The buttons only name their actions, so enabling or disabling an action does the same to its
  // button.
  print_.set_action_name("win.print");
  discard_.set_action_name("win.discard");
  Name(print_, "Print the job");
  Name(discard_, "Discard the job");
  header_.pack_start(discard_);
  header_.pack_end(print_);

  /* Actions of this window, also reached by shortcut (see PreviewApp::on_startup). */
  add_action("print", sigc::mem_fun(*this, &PreviewWindow::Print));
  add_action("discard", sigc::mem_fun(*this, &PreviewWindow::Discard));
  add_action("zoom-in", [this] { view_.ZoomByAtCenter(kZoomStep); });
  add_action("zoom-out", [this] { view_.ZoomByAtCenter(1 / kZoomStep); });
  add_action("zoom-fit", [this] { view_.ZoomFit(); });
  add_action("zoom-actual", [this] { view_.ZoomActual(); });
  add_action("next-page", [this] { view_.SetPage(view_.page() + 1); });
  add_action("previous-page", [this] { view_.SetPage(view_.page() - 1); });

  /* Page navigation and zoom under the page. */
  prev_.set_icon_name("go-previous-symbolic");
  next_.set_icon_name("go-next-symbolic");
  zoom_out_.set_icon_name("zoom-out-symbolic");
  zoom_in_.set_icon_name("zoom-in-symbolic");
  prev_.set_action_name("win.previous-page");
  next_.set_action_name("win.next-page");
  zoom_out_.set_action_name("win.zoom-out");
  zoom_in_.set_action_name("win.zoom-in");
  zoom_fit_.set_action_name("win.zoom-fit");
  zoom_actual_.set_action_name("win.zoom-actual");
  Name(prev_, "Previous page");
  Name(next_, "Next page");
  Name(zoom_out_, "Zoom out");
  Name(zoom_in_, "Zoom in");
  Name(zoom_fit_, "Fit the page to the window");
  Name(zoom_actual_, "Show the page at its real size");
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  bar->set_margin(6);
  bar->append(prev_);
  bar->append(page_label_);
  bar->append(next_);
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  bar->append(*spacer);
  bar->append(zoom_out_);
  bar->append(zoom_label_);
  bar->append(zoom_in_);
  bar->append(zoom_fit_);
  bar->append(zoom_actual_);

  /* The page (or what is wrong), the job's details beside it. */
  message_.set_wrap(true);
  message_.set_max_width_chars(60);
  message_.set_selectable(true);
  Name(message_, "Problem with the job");
  stack_.add(view_, "page");
  stack_.add(message_, "message");
  auto* loading = Gtk::make_managed<Gtk::Label>("Opening the plot…");
  stack_.add(*loading, "loading");
  stack_.set_visible_child("loading");
  details_.set_row_spacing(6);
  details_.set_column_spacing(12);
  details_.set_margin(12);
  int row = 0;
  // Adds one row and counts up; row is captured by reference and lives only as long as the
  // constructor runs, so this helper must not be kept.
  auto add_detail = [this, &row](const std::string& label, const std::string& value) {
    auto* l = Gtk::make_managed<Gtk::Label>(label);
    auto* v = Gtk::make_managed<Gtk::Label>(value);
    l->set_xalign(1);
    l->add_css_class("dim-label");
    v->set_xalign(0);
    v->set_wrap(true);
    v->set_max_width_chars(28);
    Name(*v, label + ": " + value);
    details_.attach(*l, 0, row);
    details_.attach(*v, 1, row);
    ++row;
  };
  add_detail("Job", title);
  std::string queue = job_.held.printer_uri;
  // Shows only the last part of the printer URI: one ending in "printers/plotter" gives "plotter".
  // Without a slash the whole text stays.
  if (const size_t slash = queue.rfind('/'); slash != std::string::npos)
    queue = queue.substr(slash + 1);
  add_detail("Held on", queue.empty() ? "unknown" : queue);
  for (const auto& [label, value] : PlotOptions(job_)) add_detail(label, value);
  auto* sidebar = Gtk::make_managed<Gtk::ScrolledWindow>();
  sidebar->set_child(details_);
  sidebar->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  sidebar->set_size_request(280, -1);
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  body->append(stack_);
  body->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL));
  body->append(*sidebar);
  body->set_vexpand(true);
  status_.set_xalign(0);
  status_.set_margin_start(6);
  status_.set_margin_bottom(6);
  status_.set_wrap(true);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  content->append(*body);
  content->append(*Gtk::make_managed<Gtk::Separator>());
  content->append(*bar);
  content->append(status_);
  set_child(*content);

  view_.on_changed = [this] { UpdatePageLabels(); };
  view_.on_shown = [this](int width, int height) {
    if (state_ == "loading" || state_.starts_with("loading;")) {
      // "loading" has 7 letters, so what follows it is kept: "loading; cannot print: x" becomes
      // "shown; cannot print: x". Any other state, such as "busy", is left alone by a late image.
      SetState("shown" + state_.substr(7));
      PreviewApp::Trace("shown " + tag + " " + std::to_string(width) + "x" +
                        std::to_string(height));
    }
  };
  UpdatePageLabels();
  // Until the plot is open, only Discard is offered.
  std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action("print"))->set_enabled(false);
  signal_close_request().connect(
      [this] {
        // Closing leaves the job held on its queue: neither printed nor discarded.
        app_.Forget(this);
        return true;
      },
      false);
}

// Print becomes available only here, and only for a job with a printer URI and a job id; otherwise
// the plot can be viewed but not printed.
void PreviewWindow::ShowDocument(std::shared_ptr<Document> document,
                                 std::shared_ptr<cairo_surface_t> first, RenderKey first_key) {
  document_ = document;
  view_.SetDocument(document, std::move(first), first_key);
  stack_.set_visible_child("page");
  if (job_.has_held_job()) {
    std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action("print"))->set_enabled(true);
  }
  const PageSize size = document->page_size(0);
  // Row 100 lies well below the rows the constructor filled: two fixed ones and at most six plot
  // options.
  details_.attach(*Gtk::make_managed<Gtk::Label>("Media used"), 0, 100);
  auto* media = Gtk::make_managed<Gtk::Label>(Millimetres(size.width) + " × " +
                                              Millimetres(size.height) + " mm");
  media->set_xalign(0);
  Name(*media, "Media used: " + media->get_text());
  details_.attach(*media, 1, 100);
  UpdatePageLabels();
}

// Without a document the message takes the page's place. With one, the plot stays visible and the
// reason goes to the status line; the state gets it appended, so a pending "loading" can still
// turn into "shown". Print is disabled either way.
void PreviewWindow::ShowProblem(const std::string& why) {
  if (!document_) {
    message_.set_text("This job cannot be shown: " + why +
                      ".\n\nDiscard it, or close the "
                      "window to leave it held on its queue.");
    stack_.set_visible_child("message");
    SetState("failed: " + why);
  } else {
    status_.set_text("This job cannot be printed from here: " + why + ".");
    SetState(state_ + "; cannot print: " + why);
  }
  std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action("print"))->set_enabled(false);
}

// State changes go through here so that the application hears of each one.
void PreviewWindow::SetState(std::string state) {
  state_ = std::move(state);
  app_.StateChanged();
}

// Also runs whenever the view reports a change, so that the zoom label follows a resize at fit.
// The view counts pages from 0, the label from 1.
void PreviewWindow::UpdatePageLabels() {
  const int count = document_ ? document_->page_count() : 0;
  page_label_.set_text(
      count ? "Page " + std::to_string(view_.page() + 1) + " of " + std::to_string(count) : "");
  char zoom[16];
  std::snprintf(zoom, sizeof zoom, "%.0f %%", view_.ZoomPercent());
  zoom_label_.set_text(document_ ? zoom : "");
  for (const char* name :
       {"next-page", "previous-page", "zoom-in", "zoom-out", "zoom-fit", "zoom-actual"}) {
    std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action(name))
        ->set_enabled(document_ != nullptr);
  }
}

void PreviewWindow::Print() {
  // One flag serves Print and Discard, so neither can start while the other is still waiting for
  // its result.
  if (busy_) return;
  if (!job_.has_held_job() || !document_) {
    status_.set_text("Nothing to print: the job could not be read.");
    return;
  }
  busy_ = true;
  status_.set_text("Sending the job to the printer…");
  SetState("busy");
  // The background work gets its own copy of the held job, so it does not read the window's
  // members.
  const platform::HeldJob held = job_.held;
  app_.Background([held](std::string* err) { return platform::ReleaseHeldJob(held, err); },
                  [this](int result, const std::string& err) { Finish("print", result, err); },
                  alive_);
}

void PreviewWindow::Discard() {
  if (busy_) return;
  // With no held job there is nothing to cancel on a queue, so discarding just ends the window.
  if (!job_.has_held_job()) {
    SetState("discarded");
    app_.Forget(this);
    return;
  }
  busy_ = true;
  status_.set_text("Discarding the job…");
  SetState("busy");
  const platform::HeldJob held = job_.held;
  app_.Background([held](std::string* err) { return platform::CancelHeldJob(held, err); },
                  [this](int result, const std::string& err) { Finish("discard", result, err); },
                  alive_);
}

// Takes the outcome of Print or Discard: 0 or a negative errno. Clearing busy_ first lets the user
// try again after a failure, when the window stays open. A missing job counts as success only for
// Discard; for Print it is reported as a failure.
void PreviewWindow::Finish(const char* what, int result, const std::string& err) {
  busy_ = false;
  const bool discard = std::strcmp(what, "discard") == 0;
  // A job already gone is as good as discarded.
  if (result == 0 || (discard && result == -ENOENT)) {
    SetState(discard ? "discarded" : "printed");
    // The state is set before Forget, and nothing of the window is used after it.
    app_.Forget(this);
    return;
  }
  // The errno arrives negated, so the sign is turned back for strerror when the call gave no words
  // of its own.
  const std::string reason = err.empty() ? std::strerror(-result) : err;
  status_.set_text(
      std::string(discard ? "The job could not be discarded: " : "The job could not be printed: ") +
      reason);
  SetState(std::string(what) + " failed: " + reason);
}

}  // namespace morv::yropreview
