// SPDX-License-Identifier: Apache-2.0
// The preview application's windows: a preview window per job (the page view, the job's plot
// options, Print and Discard) and a free-layout sheet per print queue (the gathered jobs'
// pages nested on the roll).
#pragma once

#include <gtkmm.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "YroPreview/nesting.h"
#include "YroPreview/pdf_pages.h"
#include "YroPreview/preview_job.h"
#include "YroPreview/render_queue.h"

namespace morv::yropreview {

class PreviewApp;

/// Sets the accessible name of a control, and its tooltip unless `tooltip` is false.
void Name(Gtk::Widget& widget, const Glib::ustring& name, bool tooltip = true);

/// What a rendered image shows: a region of a page at a scale (device pixels).
struct RenderKey {
  int page = -1;
  double scale = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RenderKey&) const = default;
};

/// A view's size in logical pixels and its display's scale factor.
struct ViewSize {
  int width = 0, height = 0, scale_factor = 1;
};

/// One page of a document, fit to the view or at a zoom, rendered on the worker thread: only
/// the visible part, at the display's scale, so it stays sharp at any zoom.
class PageView : public Gtk::DrawingArea {
 public:
  explicit PageView(RenderQueue& queue);
  ~PageView() override;

  /// Shows the document's first page at fit; `first`, when its key is what the view wants,
  /// is shown without a render of its own.
  void SetDocument(std::shared_ptr<Document> document,
                   std::shared_ptr<cairo_surface_t> first = nullptr, RenderKey first_key = {});
  /// The image a view of `size` wants of `page` at fit-to-window.
  static RenderKey FitKey(const Document& document, int page, const ViewSize& size);
  /// The size of the page view laid out last: a new window of the same default size has it.
  static ViewSize LastSize() { return last_size_; }
  void SetPage(int page);
  int page() const { return page_; }
  /// 100 %: the page's real size on a 96 dpi screen.
  void ZoomActual();
  void ZoomFit();
  /// Multiplies the zoom by `factor`, keeping the page point under (x, y) in place.
  void ZoomBy(double factor, double x, double y);
  void ZoomByAtCenter(double factor) { ZoomBy(factor, get_width() / 2.0, get_height() / 2.0); }
  /// The zoom in percent of the real size.
  double ZoomPercent() const;
  /// Called on the main thread when the page is first on screen at the wanted zoom, with the
  /// rendered size in device pixels.
  std::function<void(int, int)> on_shown;
  /// Called when page or zoom change.
  std::function<void()> on_changed;

 private:
  void OnDraw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  bool OnScroll(double dx, double dy);
  double Scale() const;  // logical pixels per point
  static double FitScale(const PageSize& page, double width, double height);
  static ViewSize last_size_;
  void Clamp();
  void RequestRender();

  RenderQueue& queue_;
  std::shared_ptr<Document> document_;
  int page_ = 0;
  bool fit_ = true;
  double zoom_ = 1;      // logical pixels per point when not fitting
  double offset_x_ = 0;  // page position of the view's top-left, logical pixels
  double offset_y_ = 0;
  double pointer_x_ = 0, pointer_y_ = 0;
  double drag_start_x_ = 0, drag_start_y_ = 0;
  // What the current image shows, and the render that is wanted.
  std::shared_ptr<cairo_surface_t> image_;
  RenderKey image_key_;
  RenderKey requested_;
  bool announced_ = false;
  std::shared_ptr<std::atomic<int>> generation_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

/// The window of one previewed job.
class PreviewWindow : public Gtk::ApplicationWindow {
 public:
  PreviewWindow(PreviewApp& app, PreviewJob job);
  const PreviewJob& job() const { return job_; }
  /// The job's name in the application's state: its job id, or "#N" without one.
  std::string tag;
  std::weak_ptr<int> token() const { return alive_; }
  /// The document is open: show its first page.
  void ShowDocument(std::shared_ptr<Document> document,
                    std::shared_ptr<cairo_surface_t> first = nullptr, RenderKey first_key = {});
  /// The job cannot be shown: say why, and offer Discard only.
  void ShowProblem(const std::string& why);
  /// "loading", "shown", "failed: WHY" or "busy".
  const std::string& state() const { return state_; }
  void Print();
  void Discard();

 private:
  void SetState(std::string state);
  void UpdatePageLabels();
  void Finish(const char* what, int result, const std::string& err);

  PreviewApp& app_;
  PreviewJob job_;
  std::shared_ptr<Document> document_;
  std::string state_ = "loading";
  bool busy_ = false;
  Gtk::HeaderBar header_;
  Gtk::Button print_{"_Print", true}, discard_{"_Discard", true};
  Gtk::Button zoom_out_, zoom_in_, zoom_fit_{"Fit"}, zoom_actual_{"100 %"};
  Gtk::Button prev_, next_;
  Gtk::Label page_label_, zoom_label_, status_;
  Gtk::Stack stack_;
  PageView view_;
  Gtk::Label message_;
  Gtk::Grid details_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

/// The free-layout sheet of one print queue.
class LayoutWindow : public Gtk::ApplicationWindow {
 public:
  LayoutWindow(PreviewApp& app, std::string queue);
  const std::string& queue() const { return queue_; }
  std::weak_ptr<int> token() const { return alive_; }
  /// Gathers a job whose document is open (or with its problem, listed but not placed).
  void AddJob(PreviewJob job, std::shared_ptr<Document> document, std::string problem);
  /// "pages=N length=L alone=A" for the application's state.
  std::string Summary() const;
  void Print();
  void DiscardAll();

 private:
  struct Gathered {
    PreviewJob job;
    std::shared_ptr<Document> document;
    std::string problem;
  };
  struct SheetEntry {
    size_t job;  // index into jobs_
    int page;
    nesting::Item item;
    nesting::Placement placement;
    std::shared_ptr<cairo_surface_t> thumbnail;
  };

  nesting::Sheet CurrentSheet() const;
  std::vector<nesting::Item> Items() const;
  nesting::Layout CurrentLayout() const;
  void Arrange();
  void UpdateFigures();
  void RebuildJobList();
  void RenderThumbnails();
  void OnDraw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  double ViewScale() const;  // pixels per mm
  int HitTest(double x, double y) const;
  void RotateSelected();
  void RemoveSelected();
  void Finish(const std::string& error);

  PreviewApp& app_;
  std::string queue_;
  std::vector<Gathered> jobs_;
  std::vector<SheetEntry> entries_;
  int selected_ = -1;
  nesting::Placement drag_origin_;
  double drag_start_x_ = 0, drag_start_y_ = 0;
  bool busy_ = false;
  Gtk::HeaderBar header_;
  Gtk::Button print_{"_Print", true}, discard_{"_Discard All", true};
  Gtk::Button arrange_{"_Arrange", true}, rotate_{"_Rotate", true}, remove_{"Re_move", true};
  Gtk::SpinButton roll_width_, gap_;
  Gtk::Label roll_note_, used_, saved_, status_;
  Gtk::Box job_list_{Gtk::Orientation::VERTICAL, 4};
  Gtk::ScrolledWindow scroller_;
  Gtk::DrawingArea sheet_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

/// The application: one per session, observing the job notifications on the session bus.
class PreviewApp : public Gtk::Application {
 public:
  static Glib::RefPtr<PreviewApp> create();
  ~PreviewApp() override;

  RenderQueue& queue() { return *queue_; }
  /// Runs `work` on a thread of its own, then `done` with its result on the main thread (when
  /// `alive` still exists).
  void Background(std::function<int(std::string*)> work,
                  std::function<void(int, const std::string&)> done, std::weak_ptr<int> alive);
  /// A window's state or a sheet's figures changed: refresh the exported states.
  void StateChanged();
  /// A window is done with its job(s): it goes once the current event is handled.
  void Forget(Gtk::Window* window);
  /// Appends "EVENT TIME_NS" to $MORV_PREVIEW_TRACE when set (for bench/preview).
  static void Trace(const std::string& event);

 protected:
  PreviewApp();
  void on_startup() override;
  void on_activate() override;

 private:
  static void OnJob(platform::NotificationCenter*, void* observer, const std::string& name,
                    const std::string& object, const platform::NotificationDictionary& info);
  void Receive(PreviewJob job);
  PreviewWindow* FindJob(const std::string& key);
  LayoutWindow* FindSheet(const std::string& queue);

  std::unique_ptr<RenderQueue> queue_;
  std::unique_ptr<platform::NotificationCenter> center_;
  std::vector<std::unique_ptr<PreviewWindow>> previews_;
  std::vector<std::unique_ptr<LayoutWindow>> sheets_;
  Glib::RefPtr<Gio::SimpleAction> jobs_state_, sheets_state_;
  int untitled_ = 0;
};

}  // namespace morv::yropreview
