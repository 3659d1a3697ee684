// SPDX-License-Identifier: Apache-2.0
// The preview application: one instance per session (GApplication), the job notifications on
// the session bus, the windows, and the actions exported for scripts and tests.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "YroPreview/windows.h"
#include "common/preview_notification.h"

namespace morv::yropreview {

namespace {

/// The application's id: its name on the session bus and the object path of its actions
/// (/org/morv/YroPreview).
constexpr char kAppId[] = "org.morv.YroPreview";

std::string JoinProblems(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& p : problems) text += (text.empty() ? "" : "; ") + p;
  return text;
}

/// Opens a job's PDF on the worker thread: the spool check, then poppler.
std::shared_ptr<Document> OpenJobPdf(const std::string& path, std::string* why) {
  const int fd = OpenSpooledPdf(path, why);
  if (fd < 0) return nullptr;
  std::string err;
  std::shared_ptr<Document> document = Document::Open(fd, &err);
  if (!document) *why = "poppler cannot read the PDF (" + err + ")";
  return document;
}

}  // namespace

void Name(Gtk::Widget& widget, const Glib::ustring& name, bool tooltip) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
  if (tooltip) widget.set_tooltip_text(name);
}

Glib::RefPtr<PreviewApp> PreviewApp::create() {
  return Glib::make_refptr_for_instance<PreviewApp>(new PreviewApp());
}

PreviewApp::PreviewApp() : Gtk::Application(kAppId, Gio::Application::Flags::NONE) {}

PreviewApp::~PreviewApp() {
  previews_.clear();
  sheets_.clear();
  queue_.reset();
}

void PreviewApp::Trace(const std::string& event) {
  const char* path = std::getenv("MORV_PREVIEW_TRACE");
  if (path == nullptr || *path == '\0') return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string line =
      event + " " +
      std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) + "\n";
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

void PreviewApp::on_startup() {
  Gtk::Application::on_startup();
  hold();  // a session service: it waits for jobs without a window
  queue_ = std::make_unique<RenderQueue>();

  /* Follow the desktop's dark style where the desktop says so. */
  auto schemas = Gio::SettingsSchemaSource::get_default();
  auto schema = schemas ? schemas->lookup("org.gnome.desktop.interface", true) : nullptr;
  if (schema && schema->has_key("color-scheme")) {
    auto settings = Gio::Settings::create("org.gnome.desktop.interface");
    auto apply = [settings](const Glib::ustring&) {
      Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() =
          settings->get_string("color-scheme") == "prefer-dark";
    };
    apply("");
    settings->signal_changed("color-scheme").connect(apply);
  }

  /* Actions: the windows' buttons, the shortcuts and scripts on the bus share them. */
  auto with_job = [this](void (PreviewWindow::*act)()) {
    return [this, act](const Glib::VariantBase& parameter) {
      const std::string key =
          Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get();
      if (PreviewWindow* w = FindJob(key)) (w->*act)();
    };
  };
  auto with_sheet = [this](void (LayoutWindow::*act)()) {
    return [this, act](const Glib::VariantBase& parameter) {
      const std::string queue =
          Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get();
      if (LayoutWindow* w = FindSheet(queue)) (w->*act)();
    };
  };
  add_action_with_parameter("print-job", Glib::VARIANT_TYPE_STRING,
                            with_job(&PreviewWindow::Print));
  add_action_with_parameter("discard-job", Glib::VARIANT_TYPE_STRING,
                            with_job(&PreviewWindow::Discard));
  add_action_with_parameter("print-sheet", Glib::VARIANT_TYPE_STRING,
                            with_sheet(&LayoutWindow::Print));
  add_action_with_parameter("discard-sheet", Glib::VARIANT_TYPE_STRING,
                            with_sheet(&LayoutWindow::DiscardAll));
  // Read-only states for scripts: every window's job and state, every sheet's figures.
  jobs_state_ = Gio::SimpleAction::create("jobs", Glib::Variant<Glib::ustring>::create(""));
  sheets_state_ = Gio::SimpleAction::create("sheets", Glib::Variant<Glib::ustring>::create(""));
  jobs_state_->set_enabled(false);
  sheets_state_->set_enabled(false);
  add_action(jobs_state_);
  add_action(sheets_state_);
  set_accel_for_action("win.print", "<Control>p");
  set_accel_for_action("win.discard", "<Control>Delete");
  set_accel_for_action("win.zoom-in", "<Control>plus");
  set_accel_for_action("win.zoom-out", "<Control>minus");
  set_accel_for_action("win.zoom-fit", "<Control>0");
  set_accel_for_action("win.zoom-actual", "<Control>1");
  set_accel_for_action("win.next-page", "Page_Down");
  set_accel_for_action("win.previous-page", "Page_Up");

  /* The job notifications, then the wake-up that tells the launcher jobs may come. */
  center_ = platform::NotificationCenter::Distributed();
  if (!center_) {
    g_printerr("Torvi Yro Preview: no session bus (DBUS_SESSION_BUS_ADDRESS)\n");
    release();
    return;
  }
  if (center_->AddObserver(this, OnJob, "", preview::kJobObject) < 0) {
    g_printerr("Torvi Yro Preview: cannot observe job notifications\n");
    release();
    return;
  }
  Glib::signal_io().connect(
      [this](Glib::IOCondition) {
        if (center_->WaitAndDispatch(std::chrono::microseconds(0)) < 0) {
          g_printerr("Torvi Yro Preview: the session bus went away\n");
          quit();
          return false;
        }
        return true;
      },
      center_->fd(), Glib::IOCondition::IO_IN | Glib::IOCondition::IO_HUP);
  if (center_->Post(preview::kWakeupName, preview::kWakeupObject, {}) < 0) {
    g_printerr("Torvi Yro Preview: cannot post the wake-up\n");
  }
  // Anything that arrived while the match rule was set up is already read: dispatch it now.
  Glib::signal_idle().connect_once(
      [this] { center_->WaitAndDispatch(std::chrono::microseconds(0)); });
}

void PreviewApp::on_activate() {
  // A second start lands here in the running instance: bring its windows forward.
  for (auto& w : previews_) w->present();
  for (auto& w : sheets_) w->present();
}

void PreviewApp::OnJob(platform::NotificationCenter*, void* observer, const std::string& name,
                       const std::string&, const platform::NotificationDictionary& info) {
  Trace("received");
  static_cast<PreviewApp*>(observer)->Receive(JobFromNotification(name, info));
}

void PreviewApp::Receive(PreviewJob job) {
  const std::vector<std::string> problems = job.problems;
  const bool can_open = !job.pdf_path.empty();
  const std::string path = job.pdf_path;

  if (job.free_layout) {
    LayoutWindow* sheet = FindSheet(job.print_queue);
    if (sheet == nullptr) {
      sheets_.push_back(std::make_unique<LayoutWindow>(*this, job.print_queue));
      sheet = sheets_.back().get();
      add_window(*sheet);
    }
    sheet->present();
    std::weak_ptr<int> token = sheet->token();
    auto shared_job = std::make_shared<PreviewJob>(std::move(job));
    queue_->Post([this, sheet, token, shared_job, path, can_open, problems] {
      std::string why = JoinProblems(problems);
      std::shared_ptr<Document> document;
      if (can_open) document = OpenJobPdf(path, &why);
      RunOnMain([sheet, token, shared_job, document, why] {
        if (token.lock()) sheet->AddJob(std::move(*shared_job), document, document ? "" : why);
      });
    });
    return;
  }

  /* A job posted again (the launcher ran twice) brings its window forward. */
  if (!job.key().empty()) {
    if (PreviewWindow* w = FindJob(job.key())) {
      w->present();
      return;
    }
  }
  auto window = std::make_unique<PreviewWindow>(*this, std::move(job));
  PreviewWindow* w = window.get();
  w->tag = w->job().key().empty() ? "#" + std::to_string(++untitled_) : w->job().key();
  previews_.push_back(std::move(window));
  add_window(*w);
  w->present();
  StateChanged();
  if (!can_open) {
    w->ShowProblem(JoinProblems(problems));
    return;
  }
  std::weak_ptr<int> token = w->token();
  const ViewSize view = PageView::LastSize();
  queue_->Post([w, token, path, problems, view] {
    std::string why;
    std::shared_ptr<Document> document = OpenJobPdf(path, &why);
    /* The first page at fit for a view the size of the last one, while the window is made:
       the usual case (windows open at their default size) needs no second render. */
    std::shared_ptr<cairo_surface_t> first;
    RenderKey key;
    if (document && view.width > 0) {
      key = PageView::FitKey(*document, 0, view);
      SurfacePtr image = document->Render(0, key.scale, key.x, key.y, key.width, key.height);
      first.reset(image.release(), cairo_surface_destroy);
    }
    RunOnMain([w, token, document, why, problems, first, key] {
      if (!token.lock()) return;
      if (!document) {
        w->ShowProblem(why);
      } else {
        w->ShowDocument(document, first, key);
        // Keys missing beside a readable PDF: the page shows, the window says what is missing.
        if (!problems.empty()) w->ShowProblem(JoinProblems(problems));
      }
    });
  });
}

PreviewWindow* PreviewApp::FindJob(const std::string& key) {
  for (auto& w : previews_) {
    if (w->tag == key) return w.get();
  }
  return nullptr;
}

LayoutWindow* PreviewApp::FindSheet(const std::string& queue) {
  for (auto& w : sheets_) {
    if (w->queue() == queue) return w.get();
  }
  return nullptr;
}

void PreviewApp::Background(std::function<int(std::string*)> work,
                            std::function<void(int, const std::string&)> done,
                            std::weak_ptr<int> alive) {
  std::thread([work = std::move(work), done = std::move(done), alive = std::move(alive)] {
    std::string err;
    const int result = work(&err);
    RunOnMain([done, alive, result, err] {
      if (alive.lock()) done(result, err);
    });
  }).detach();
}

void PreviewApp::StateChanged() {
  std::string jobs, sheets;
  for (auto& w : previews_) jobs += (jobs.empty() ? "" : ";") + w->tag + "=" + w->state();
  for (auto& w : sheets_) sheets += (sheets.empty() ? "" : ";") + w->queue() + ":" + w->Summary();
  if (jobs_state_) jobs_state_->set_state(Glib::Variant<Glib::ustring>::create(jobs));
  if (sheets_state_) sheets_state_->set_state(Glib::Variant<Glib::ustring>::create(sheets));
}

void PreviewApp::Forget(Gtk::Window* window) {
  window->set_visible(false);
  Glib::signal_idle().connect_once([this, window] {
    std::erase_if(previews_, [&](const auto& w) { return w.get() == window; });
    std::erase_if(sheets_, [&](const auto& w) { return w.get() == window; });
    StateChanged();
  });
}

}  // namespace morv::yropreview
