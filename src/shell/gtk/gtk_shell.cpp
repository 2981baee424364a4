/*
 * Runs one GTK window with a WebKit view, serves its page from a local scheme and carries calls
 * and events between page and native side. The builder gathers the parts and builds the shell;
 * run() starts the loop, which creates the window. A page call arrives as text, passes the router,
 * and its answer goes back as a script run in the page. Window, page and exit state is shared
 * without locks on the loop thread, so other threads post tasks there or wait through the gate.
 * Window close, stop signals and exit calls meet in one exit request that a handler may prevent.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "shell/bridge_call.hpp"
#include "shell/event_hub.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/loop_gate.hpp"
#include "shell/opener.hpp"
#include "shell/plugin_args.hpp"
#include "shell/window_state.hpp"

namespace ql::shell::gtk {
namespace {

// The trailing slash matters: the origin tests are plain prefix tests, and without it a host whose
// name merely begins with localhost would pass as the application's own.
constexpr std::string_view kOrigin = "app://localhost/";
constexpr const char* kMain = "main";

// The plugins this shell knows, by name.
const std::set<std::string_view> kKnownPlugins = {
    "single-instance", "opener", "dialog", "deep-link", "window-state", "process", "updater"};

// The web UI's theme background: the window and the web view show it until the page paints,
// so the first frames are never the toolkit's grey or the view's white.
constexpr const char* kPageBackground = "#050a12";

// Whether a GPU can render here (a DRM render node exists). Without one, WebKit's compositing
// runs on Mesa's software GL: the page's first frame then takes several times longer and the
// processes hold about 100 MiB more than painting without compositing, which also draws
// everything correctly.
bool has_render_node() {
  // A missing or unreadable /dev/dri leaves the iterator at its end instead of throwing, so the
  // answer is then false. With card0 and renderD128 present the answer is true; with card0 alone
  // it is false.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// Tells the page that its frames are painted by the CPU (no compositing): marks the root element
// with data-paint="software", so that the styles can keep running animations from redrawing the
// whole window for every frame.
constexpr const char* kSoftwarePaintScript = R"js((() => {
  const mark = () => { document.documentElement.dataset.paint = 'software'; };
  if (document.documentElement) mark(); else document.addEventListener('DOMContentLoaded', mark);
})();)js";

// Turns a value into text that can be pasted into a script. The replace handler swaps invalid
// UTF-8 for a replacement character; the default handler would throw, and the answer or event
// would be lost.
std::string js_json(const nlohmann::json& value) {
  // ASCII-only JSON is a valid JavaScript expression (no raw U+2028/U+2029).
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The zoom factors the web view takes; a factor outside is brought to the nearest end.
constexpr double kMinZoom = 0.5;
constexpr double kMaxZoom = 2.0;

// The signals of a log-out, a shutdown or Ctrl-C: an explicit exit with code 0.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The error that focus_window and create_window give when on_loop could not run their body.
constexpr const char* kLoopEnded = "the event loop does not run";

// The colon is part of the prefix, so an argument with a longer scheme that starts with the same
// letters is not taken for a deep link.
bool is_deep_link(std::string_view arg) {
  return arg.starts_with(std::string(config::kDeepLinkScheme) + ":");
}

}  // namespace

// All state of one shell. Signal handlers, the scheme handler and posted tasks hold a plain
// pointer to it, so it must stay at one address and outlive the window and the web context.
struct GtkShell::Impl {
  std::shared_ptr<const config::AppContext> context;
  ShellOptions options;
  std::vector<std::string> plugins;
  ShellHooks hooks;
  std::unique_ptr<InstanceListener> listener;
  std::unique_ptr<IpcRouter> router;
  // Null until build() has wrapped this object in its shell. The gate's lambda and the responders
  // read it only when they run, so nothing may post through it before build() sets it.
  GtkShell* self = nullptr;
  // Made once per shell: the injected script and the check in on_message use the same value, also
  // for a window that is created again later.
  const std::string bridge_key = new_bridge_key();

  // Set in build(), so build() and run() must be called on the same thread. Otherwise
  // on_loop_thread() would misjudge where it is, and GTK would be called from the wrong thread.
  std::thread::id loop_thread;
  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // An automation session gets the existing view once; a newly created view resets this.
  bool view_handed_to_automation = false;

  // Window state.
  WindowStates saved_states;
  // The size and position of the window in its normal state. track_geometry() leaves them alone
  // while the window is maximized or fullscreen, so the size to return to is kept.
  WindowState current{};
  bool maximized = false;
  bool fullscreen = false;
  // The size last reported to the page. It starts at zero, so the first configure event with a
  // real size sends a resize event.
  int last_width = 0, last_height = 0;
  // The last button press on the page, for a window drag.
  int press_button = 1;
  // Root window coordinates, as the move drag needs them, not positions within the page.
  int press_x = 0, press_y = 0;
  guint32 press_time = 0;

  // Counts the pages this shell has shown: it rises when a load starts and when the window is
  // destroyed. A call keeps the number it came with, and settle() drops the answer if the number
  // has changed.
  std::uint64_t page_generation = 0;
  EventHub events{[this](std::string_view event, const nlohmann::json& payload) {
    page_dispatch(event, payload);
  }};
  int page_listener_ids = 1;

  // Goes from false to true once and is never reset; from then on no new exit begins and
  // create_window() refuses.
  bool exiting = false;
  int exit_code = 0;
  bool restart = false;

  bool plugin_on(std::string_view name) const {
    return std::ranges::find(plugins, name) != plugins.end();
  }
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }

  // Lets other threads run a function on the loop and wait for its result. run() opens it just
  // before the loop starts and closes it when the loop has ended.
  LoopGate gate{[this](std::function<void()> task) { self->post_to_event_loop(std::move(task)); }};

  // Runs `f` on the event-loop thread and waits for it; `otherwise` when the loop does not run
  // (or ends before `f` ran). On the loop's own thread `f` runs at once.
  template <typename F, typename R = std::invoke_result_t<F&>>
  R on_loop(F f, R otherwise) {
    // The loop's own thread must not wait in the gate: the task it waited for could only run on
    // the thread that is waiting.
    if (on_loop_thread()) return f();
    return gate.run(std::move(f)).value_or(std::move(otherwise));
  }

  std::filesystem::path state_file() const { return options.state_folder / kWindowStateFile; }

  // ---- run events -------------------------------------------------------------------------
  void deliver(const RunEvent& event) {
    if (hooks.run_event) hooks.run_event(event);
  }

  // An exit request; proceeds unless the handler prevents it. One that comes while the launcher
  // already exits still reaches the handler (which notes it) and changes nothing.
  void exit_requested(std::optional<int> code) {
    // The empty callback gives the handler something to call, but an exit that has begun can no
    // longer be prevented.
    if (exiting) {
      deliver(ExitRequested{code, [] {}});
      return;
    }
    // The callback writes to this local variable, so the handler has to decide before it returns;
    // it must not keep the callback for later.
    bool prevented = false;
    deliver(ExitRequested{code, [&prevented] { prevented = true; }});
    // A request without a code, as when the last window goes away, ends with code 0.
    if (!prevented) begin_exit(code.value_or(0));
  }

  void begin_exit(int code) {
    // The handler of an exit request may itself have started an exit by the time control comes
    // back here. The first exit then stands, with its code.
    if (exiting) return;
    // Set before the window is destroyed: on_destroy() would otherwise take the destruction for a
    // user's close and raise a second exit request.
    exiting = true;
    exit_code = code;
    // Must come before the window is destroyed, because saving does nothing once the window
    // pointer is null.
    save_window_state();
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
    gtk_main_quit();
  }

  // ---- window state -----------------------------------------------------------------------
  void track_geometry() {
    if (!window || maximized || fullscreen) return;
    gtk_window_get_size(window, &current.width, &current.height);
    gtk_window_get_position(window, &current.x, &current.y);
  }

  void save_window_state() {
    // With the window already gone, nothing is written, and what on_delete() saved earlier stays
    // in the file.
    if (!plugin_on("window-state") || !window) return;
    track_geometry();
    // Works on a copy, so that the stored entry pairs the normal geometry with the present flags.
    // A window closed while maximized at a normal size of 1280x720 is saved as 1280x720 plus
    // maximized.
    WindowState s = current;
    s.maximized = maximized;
    s.fullscreen = fullscreen;
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    // Replaces the entry for this window only; other entries read from the file are written back
    // as they were.
    saved_states[kMain] = s;
    save_window_states(state_file(), saved_states);
  }

  // ---- page -------------------------------------------------------------------------------
  void run_script(const std::string& script) {
    // After the window is destroyed the view is null, and late events and answers end here. The
    // evaluation itself is asynchronous, and with no callback given its result and any script
    // error go unreported.
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void page_dispatch(std::string_view event, const nlohmann::json& payload) {
    // The && test makes this a no-op in a document where the bridge object does not exist. Event
    // name and payload go in as JSON literals, so quotes or line breaks in them cannot break the
    // script.
    run_script("window.__QUELLMARK_IPC__&&window.__QUELLMARK_IPC__.__dispatch(" +
               js_json(std::string(event)) + "," + js_json(payload) + ")");
  }

  void settle(std::uint64_t generation, std::int64_t id, const Outcome& outcome) {
    // Script ids start at 1 again in each new page. If page 3 made call 1 and was reloaded as page
    // 4, a late answer to the old call would otherwise settle call 1 of the new page.
    if (generation != page_generation) return;  // the page that asked is gone
    // A failure travels as a plain JSON string, which the script passes to reject(); a success
    // passes its JSON value to resolve().
    const nlohmann::json value = outcome ? *outcome : nlohmann::json(outcome.error());
    run_script("window.__QUELLMARK_IPC__&&window.__QUELLMARK_IPC__.__settle(" + std::to_string(id) +
               "," + (outcome ? "true" : "false") + "," + js_json(value) + ")");
  }

  // One message of the bridge script. Every call gets exactly one answer.
  void on_message(std::string_view text) {
    auto call = read_bridge_call(text, bridge_key);
    if (!call) {
      // Without an id there is no promise to settle, so such a message is dropped in silence. With
      // one, the page's promise is rejected with the reason.
      if (call.error().id) settle(page_generation, *call.error().id, fail(call.error().error));
      return;
    }
    const std::int64_t id = call->id;
    // Read from the view when the message arrives, not taken from the message, so the page has no
    // say in the origin reported for it. A view without an address gives an empty string, which
    // does not count as local.
    const std::string uri =
        view && webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : std::string();
    const config::CallOrigin origin{uri.starts_with(kOrigin), uri};
    // Taken before the router runs: an operation may answer much later, when the member already
    // holds another page's number.
    const std::uint64_t generation = page_generation;
    // May be called on any thread: on the loop thread it settles directly, elsewhere it posts,
    // because WebKit may be used on the loop thread only. It holds a plain pointer to this object,
    // so it must not be called after the shell is destroyed.
    Responder respond = [this, generation, id](Outcome outcome) {
      if (on_loop_thread()) {
        settle(generation, id, outcome);
        return;
      }
      self->post_to_event_loop([this, generation, id, outcome = std::move(outcome)] {
        settle(generation, id, outcome);
      });
    };
    // The view and window are always reported under the label "main", since this shell has just
    // that one. The arguments are moved out, so the call must not be read for them afterwards.
    router->handle(call->cmd, std::move(call->args), call->bytes, kMain, origin,
                   std::move(respond));
  }

  static Outcome fail(std::string text) { return std::unexpected(std::move(text)); }

  // ---- window -----------------------------------------------------------------------------
  std::expected<void, std::string> create_main_window();
  void install_operations();
  void answer_scheme_request(WebKitURISchemeRequest* request);
};

namespace {

using Impl = GtkShell::Impl;

// Runs `f` inside a GTK or WebKit callback: an exception ends here with a line on the error
// stream, never in the toolkit.
template <typename F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    g_printerr("%s failed: %s\n", what, e.what());
  } catch (...) {
    g_printerr("%s failed\n", what);
  }
}

// Set as the last step inside the guard, the flag stays false if anything throws. The request is
// then finished with an error; without that the page would wait for the resource forever.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  bool answered = false;
  guarded("a request for the local origin", [&] {
    static_cast<Impl*>(data)->answer_scheme_request(request);
    answered = true;
  });
  if (!answered) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The bridge script posts JSON text only, so any other kind of value is not one of its messages.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  guarded("a call from the page", [&] { static_cast<Impl*>(data)->on_message(text ? text : ""); });
  // Reached even when the call throws, because guarded() swallows the exception; the copied text
  // is therefore released on every path.
  g_free(text);
}

// Runs when a close is asked for, while the window still exists. It saves the state here because
// the exit request that follows comes from on_destroy(), when the window pointer is already null.
// Returning FALSE lets GTK go on and destroy the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (impl->exiting) return FALSE;
  impl->save_window_state();
  impl->deliver(WindowEvent{kMain, WindowEvent::Kind::close_requested});
  return FALSE;
}

// Clears the pointers before it tells anyone, so handlers that ask for the window find none. The
// raised page number discards answers still on their way. If the handler prevents the exit, the
// loop runs on without a window, and create_window() can make a new one.
void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  impl->window = nullptr;
  impl->view = nullptr;
  impl->page_generation++;
  impl->deliver(WindowEvent{kMain, WindowEvent::Kind::destroyed});
  // The last window went away without an explicit exit.
  if (!impl->exiting) impl->exit_requested(std::nullopt);
}

void emit_resize(Impl* impl) {
  impl->self->emit("window://resize", {{"maximized", impl->maximized}});
}

// Configure events also come for plain moves, so the size is compared first: moving a 1280x720
// window updates the stored position but sends the page nothing. FALSE leaves the event to GTK's
// own handling.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  impl->track_geometry();
  if (event->width != impl->last_width || event->height != impl->last_height) {
    impl->last_width = event->width;
    impl->last_height = event->height;
    emit_resize(impl);
  }
  return FALSE;
}

// Keeps the two flags in step with what the window manager really did, whoever asked for it. Only
// a change of the maximized flag sends a resize event; the fullscreen flag is just stored for the
// queries and the saved state.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  impl->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  if (maximized != impl->maximized) {
    impl->maximized = maximized;
    emit_resize(impl);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Impl*>(data)->deliver(WindowEvent{kMain, WindowEvent::Kind::focused});
  return FALSE;
}

// The page asks for a drag later, by a message that carries no GDK event, so button, position and
// time are kept here for it. FALSE lets the press reach the page as usual.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  impl->press_button = static_cast<int>(event->button);
  impl->press_x = static_cast<int>(event->x_root);
  impl->press_y = static_cast<int>(event->y_root);
  impl->press_time = event->time;
  return FALSE;
}

// Whether the button of the last press on the page is still held down.
bool press_still_held(Impl* impl, GtkWindow* window) {
  // There is no GdkWindow before the widget is realized. GDK has state masks for buttons 1 to 5
  // only, so other button numbers are turned away before the shift.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || impl->press_button < 1 || impl->press_button > 5) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  // The masks are consecutive bits: button 1 shifts by 0 and tests GDK_BUTTON1_MASK, button 3
  // shifts by 2 and tests GDK_BUTTON3_MASK.
  return (mask & (GDK_BUTTON1_MASK << (impl->press_button - 1))) != 0;
}

// GLib calls this from the main loop, not in signal context, so it may lock, allocate and use GTK.
// The source has to stay: a later signal must still be noticed, and run() removes the source by
// its id at the end.
gboolean on_stop_signal(gpointer data) {
  guarded("the exit on a stop signal", [data] { static_cast<Impl*>(data)->exit_requested(0); });
  return G_SOURCE_CONTINUE;
}

// Children left by the program this process was before a restart (the web view's helper
// processes) end soon after it; they are waited for so that none stays behind as a zombie.
void reap_inherited_children() {
  // Each thread's children file lists process ids separated by spaces. If the directory or a file
  // cannot be read, no id comes out and nothing is watched. The watch's callback is empty because
  // GLib's own wait for the child is what clears it.
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (GPid pid = 0; children >> pid;)
      g_child_watch_add(
          pid, [](GPid, gint, gpointer) {}, nullptr);
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;  // no browser context menu
}

// The number rises at the start of a load, not at its end, so answers for the old page are already
// void while the new one comes up.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<Impl*>(data)->page_generation++;
}

bool external_scheme(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") ||
         uri.starts_with("tel:");
}

// Decides where the view may go. Navigation stays within the local origin; a link that wants a new
// window opens in the system if it has an external scheme and the opener plugin is on. Everything
// else is ignored, so the view never leaves the application's page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // Must be tested first: a response decision is not a navigation decision, and the cast below
  // would not fit it. FALSE leaves it to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(kOrigin))
    return FALSE;  // the application's own content
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && impl->plugin_on("opener") &&
      external_scheme(uri))
    (void)open_in_system(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Hands the session the view already on screen rather than a new one. A second request, or one
// made without a view, gets null.
GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (!impl->view || impl->view_handed_to_automation) return nullptr;
  impl->view_handed_to_automation = true;
  return GTK_WIDGET(impl->view);
}

// Runs when an automation client opens a session. The session keeps what it needs from the info
// object, so the local reference is dropped at once.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quellmark-launcher");
  webkit_application_info_set_version(info, 0, 1, 79);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// When the page closes itself, this takes the same road as the window's close button, so
// on_delete() still saves the state and reports the close.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (impl->window) gtk_window_close(impl->window);
}

}  // namespace

void GtkShell::Impl::answer_scheme_request(WebKitURISchemeRequest* request) {
  // Only the main view is served. Finishing with an error here is a normal return, so
  // on_scheme_request() counts the request as answered and does not finish it twice.
  if (webkit_uri_scheme_request_get_web_view(request) != view) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = config::serve_asset(*context, path ? path : "/");
  // Read before the body is moved out on the next line.
  const auto size = answer.body.size();
  // WebKit reads the body after this function has returned, so it lives on the heap and belongs to
  // the GBytes, whose free function deletes it together with the last reference.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  if (answer.csp)
    soup_message_headers_append(headers, "Content-Security-Policy", answer.csp->c_str());
  // The response takes over the headers object, which is why it is not released below, unlike the
  // three objects created here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::expected<void, std::string> GtkShell::Impl::create_main_window() {
  // Asking again while the window exists is a success and changes nothing.
  if (window) return {};
  const config::WindowConfig* config = context->window(kMain);
  if (!config) return std::unexpected("the configuration has no main window");

  // The scripts and the message handler are attached before the view loads anything, since a
  // document start script has to be in place before the document begins.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(bridge_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const bool software_paint = !has_render_node();
  if (software_paint) {
    WebKitUserScript* paint =
        webkit_user_script_new(kSoftwarePaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, paint);
    webkit_user_script_unref(paint);
  }
  // Connected before the handler is registered, so that no message can arrive with nobody
  // listening.
  g_signal_connect(content, "script-message-received::quellmark", G_CALLBACK(on_script_message),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, "quellmark");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, !config->javascript_disabled);
  if (software_paint)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Context, content manager and the automation flag can be set only while the view is
  // constructed, hence g_object_new with properties. The view takes its own references, and the
  // local ones are dropped after it.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                      "user-content-manager", content, "settings", settings,
                                      "is-controlled-by-automation", options.automation, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  view_handed_to_automation = false;
  GdkRGBA background{};
  gdk_rgba_parse(&background, kPageBackground);
  webkit_web_view_set_background_color(view, &background);

  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string window_css =
      std::string("window { background-color: ") + kPageBackground + "; }";
  gtk_css_provider_load_from_data(css, window_css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_title(window, config->title.c_str());
  gtk_window_set_decorated(window, config->decorations);
  gtk_window_set_resizable(window, config->resizable);
  // A minimum size absent from the configuration becomes 0, which sets no practical limit.
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(config->min_width.value_or(0));
  hints.min_height = static_cast<int>(config->min_height.value_or(0));
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The pixels are 8-bit RGBA, 16 by 16, with 16 * 4 = 64 bytes per row, so the icon must hold
  // 1024 bytes. The pixbuf does not copy them and gets no free function: they stay the context's
  // and must outlive it.
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_data(context->default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16,
                               16, 16 * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);

  // Starts from the configuration; a saved state then replaces the whole struct, not single
  // fields.
  current = {static_cast<int>(config->width),
             static_cast<int>(config->height),
             0,
             0,
             config->maximized,
             config->visible,
             config->fullscreen};
  // Tells a saved position from the 0, 0 filled in above. Without it a first start would be moved
  // to the top left corner instead of being centred as configured.
  bool positioned = false;
  if (plugin_on("window-state")) {
    // Decorations stay as configured; everything else comes from the saved state.
    if (const auto it = saved_states.find(kMain); it != saved_states.end()) {
      current = it->second;
      positioned = true;
    }
  }
  // Set even when the window is about to be maximized, because this is the size it returns to when
  // it is restored.
  gtk_window_set_default_size(window, current.width, current.height);
  if (positioned)
    gtk_window_move(window, current.x, current.y);
  else if (config->center)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (current.maximized) gtk_window_maximize(window);
  if (current.fullscreen) gtk_window_fullscreen(window);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);

  // The configured address is appended to an origin that already ends in a slash, so it has to be
  // relative, without a slash of its own in front.
  const std::string url = std::string(kOrigin) + config->url;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (current.visible) gtk_widget_show(GTK_WIDGET(window));
  if (config->focus) gtk_window_present(window);
  return {};
}

// ---- builder ------------------------------------------------------------------------------

std::expected<void, std::string> ShellBuilder::plugin(std::string_view name) {
  // Accepts known names only and each one once; on an error the list is unchanged. The name is
  // stored as a string of its own, so the caller's view need not live on.
  if (!kKnownPlugins.contains(name)) return std::unexpected("unknown plugin " + std::string(name));
  if (std::ranges::find(plugins_, name) != plugins_.end())
    return std::unexpected("plugin " + std::string(name) + " registered twice");
  plugins_.emplace_back(name);
  return {};
}

// Sets up everything except the window, which run() creates in the loop. The builder's options,
// plugins, hooks and listener are moved into the shell, so one builder makes one shell; if the
// display cannot be opened, they are still in place.
std::expected<std::unique_ptr<GtkShell>, std::string> ShellBuilder::build(
    std::shared_ptr<const config::AppContext> context) {
  // Has to happen before the web context exists, as WebKit reads the variable itself. Outside
  // automation an inherited setting therefore opens no inspector server.
  if (!options_.automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  g_set_prgname(config::kIdentifier.data());
  g_set_application_name(context->config.identity.product_name.c_str());

  auto impl = std::make_unique<GtkShell::Impl>();
  impl->context = std::move(context);
  impl->options = std::move(options_);
  impl->plugins = std::move(plugins_);
  impl->hooks = std::move(hooks_);
  impl->listener = std::move(listener_);
  impl->loop_thread = std::this_thread::get_id();

  // An automation run keeps its website data in memory and leaves nothing behind; a normal run
  // uses the configured data and cache folders.
  WebKitWebsiteDataManager* data =
      impl->options.automation
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new(
                "base-data-directory", impl->options.web_data_folder.c_str(),
                "base-cache-directory", impl->options.web_cache_folder.c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!impl->web_context) return std::unexpected("the web view runtime could not start");
  // One page from one local origin: no back-forward or page cache to keep warm.
  webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The raw pointer stays valid although the unique_ptr is moved into the shell below: the move
  // hands over ownership and leaves the object where it is.
  webkit_web_context_register_uri_scheme(impl->web_context, "app", on_scheme_request, impl.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  // A secure scheme lets the page use features that browsers keep for secure contexts, and the
  // CORS setting lets requests to the scheme take part in cross-origin rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started),
                     impl.get());
  }
  if (impl->plugin_on("window-state")) impl->saved_states = load_window_states(impl->state_file());

  // The order counts: the shell first, then its pointer in the state, then the router, and last
  // the operations, which dereference the router as they are added.
  auto shell = std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
  shell->impl_->self = shell.get();
  shell->impl_->router =
      std::make_unique<IpcRouter>(shell->impl_->context->permissions, shell->impl_->hooks.invoke);
  shell->impl_->install_operations();
  return shell;
}

// ---- shell --------------------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The window goes before the context its view was made with. The state struct is released only
// after this body, so on_destroy() can still use it while the window is destroyed.
GtkShell::~GtkShell() {
  impl_->listener.reset();  // its reader posts to this shell
  if (impl_->window) gtk_widget_destroy(GTK_WIDGET(impl_->window));
  if (impl_->web_context) g_object_unref(impl_->web_context);
}

// Blocks until the exit. The listener, signal sources and start-up task are set up before the
// loop, and after it the gate closes and the sources go. LoopExit is then the last event.
// Restarting is left to the caller, who finds the wish in the result.
RunOutcome GtkShell::run() {
  Impl& impl = *impl_;
  reap_inherited_children();
  if (impl.listener && impl.plugin_on("single-instance")) {
    impl.listener->start([this](InstanceMessage message) {
      // The message comes from the listener's reader and is handed to the loop, so the hook runs
      // on the same thread as the window.
      post_to_event_loop([this, message = std::move(message)] {
        if (impl_->hooks.second_instance) impl_->hooks.second_instance(message);
      });
    });
  }
  std::vector<guint> signal_sources;
  for (int signal : kStopSignals)
    signal_sources.push_back(g_unix_signal_add(signal, on_stop_signal, &impl));
  // Runs as the first steps inside the loop: the ready event, the window, then the setup hook,
  // which can thus already use the window. If the window cannot be created, the reason is printed
  // and setup still runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->deliver(LoopReady{});
        if (auto created = impl->create_main_window(); !created)
          g_printerr("window \"main\" could not be created: %s\n", created.error().c_str());
        if (impl->hooks.setup) impl->hooks.setup();
        return G_SOURCE_REMOVE;
      },
      &impl, nullptr);
  impl.gate.open();
  gtk_main();
  impl.gate.close();
  for (guint source : signal_sources) g_source_remove(source);
  impl.deliver(LoopExit{});
  return {impl.exit_code, impl.restart};
}

// Name and payload are copied into the task, since on another thread the caller's data may be gone
// by the time the loop gets to it.
void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  post_to_event_loop(
      [this, event = std::string(event), payload] { impl_->events.emit_native(event, payload); });
}

// Capturing by reference is fine here, as in the functions below, because on_loop() does not
// return before the body has run or can no longer run.
bool GtkShell::has_window(std::string_view label) {
  return impl_->on_loop([&] { return label == kMain && impl_->window != nullptr; }, false);
}

std::expected<void, std::string> GtkShell::focus_window(std::string_view label) {
  return impl_->on_loop(
      [&]() -> std::expected<void, std::string> {
        if (label != kMain || !impl_->window) return std::unexpected("window not found");
        gtk_window_present(impl_->window);
        return {};
      },
      std::expected<void, std::string>(std::unexpected(kLoopEnded)));
}

std::expected<void, std::string> GtkShell::create_window(std::string_view label) {
  return impl_->on_loop(
      [&]() -> std::expected<void, std::string> {
        if (label != kMain) return std::unexpected("no window \"" + std::string(label) + "\"");
        // Once the exit has begun the loop is about to end, and a window made now would never be
        // served.
        if (impl_->exiting) return std::unexpected("the launcher is exiting");
        return impl_->create_main_window();
      },
      std::expected<void, std::string>(std::unexpected(kLoopEnded)));
}

void GtkShell::request_exit(int code) {
  post_to_event_loop([this, code] { impl_->exit_requested(code); });
}

// The flag is set first so that it already holds while the exit is handled. If the handler
// prevents the exit, it is taken back; otherwise a later ordinary exit would restart the program.
// During an exit already under way it stays set and turns that exit into a restart.
void GtkShell::request_restart() {
  post_to_event_loop([this] {
    impl_->restart = true;
    impl_->exit_requested(0);
    if (!impl_->exiting) impl_->restart = false;
  });
}

// Called on the thread that runs the loop, GLib runs the task before this function returns; from
// another thread it is queued. Callers must therefore be ready for both. The heap copy is deleted
// by the destroy callback after the one run.
void GtkShell::post_to_event_loop(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("a task on the event loop", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::expected<void, std::string> GtkShell::open(std::string_view url_or_path) {
  return open_in_system(url_or_path);
}

// Waits for the user's choice. The dialog runs a nested main loop, so the window goes on working
// and other tasks can run in the meantime. Nothing is returned when the user cancels, no file name
// is available or the loop does not run.
std::optional<std::filesystem::path> GtkShell::pick_folder(std::string_view title) {
  return impl_->on_loop(
      [&]() -> std::optional<std::filesystem::path> {
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(std::string(title).c_str(), impl_->window,
                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        std::optional<std::filesystem::path> picked;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
          char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
          if (name) picked = name;
          g_free(name);
        }
        g_object_unref(chooser);
        return picked;
      },
      std::optional<std::filesystem::path>());
}

int GtkShell::listen(std::string_view event, EventHandler handler) {
  return impl_->events.listen(event, std::move(handler));
}

void GtkShell::unlisten(int id) {
  impl_->events.unlisten(id);
}

}  // namespace ql::shell::gtk

// ---- plugin operations --------------------------------------------------------------------

namespace ql::shell::gtk {
namespace {

using Json = nlohmann::json;

struct Size {
  int width, height;
};

// GTK counts in logical pixels, the page is given physical ones: 1280x720 at scale 2 becomes
// 2560x1440.
Json physical(GtkWindow* window, Size logical) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"width", logical.width * scale}, {"height", logical.height * scale}};
}

Json physical_position(GtkWindow* window, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"x", x * scale}, {"y", y * scale}};
}

}  // namespace

// Called once by build(). The operations run when on_message() hands a call to the router, hence
// on the loop thread, and may use GTK directly. Each has to answer through its responder on every
// path, or the page's promise stays pending.
void GtkShell::Impl::install_operations() {
  IpcRouter& r = *router;
  // Window operations act on window "main" (the only window) when it exists.
  auto window_op = [this, &r](std::string_view op, std::function<Outcome(GtkWindow*)> body) {
    // The name is copied because the operation outlives this call. The window is looked up at the
    // time of each call, not now, when it does not exist yet.
    r.add_operation("window", op,
                    [this, op = std::string(op), body](const PluginCall& call, Responder respond) {
                      // A call without a label means "main". A label of the wrong type and an
                      // unknown one are both answered with an error.
                      const auto label = read_plugin_string(call.args, op, "label");
                      if (!label) return respond(fail(label.error()));
                      if (label->value_or(kMain) != kMain || !window)
                        return respond(fail("window not found"));
                      respond(body(window));
                    });
  };
  auto constant = [&r](std::string_view plugin, std::string_view op, Json value) {
    // The value is fixed at the time of registration, so this suits only answers that cannot
    // change while the program runs.
    r.add_operation(plugin, op, [value](const PluginCall&, Responder respond) { respond(value); });
  };

  window_op("minimize", [](GtkWindow* w) -> Outcome {
    gtk_window_iconify(w);
    // Becomes JSON null, so the page's promise resolves with null.
    return nullptr;
  });
  // Goes by the tracked flag, which changes when the window manager reports the new state, not
  // when the request is made.
  auto toggle = [this](GtkWindow* w) -> Outcome {
    if (maximized)
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
    return nullptr;
  };
  window_op("toggle_maximize", toggle);
  // On a window that cannot be resized this does nothing and still reports success.
  window_op("internal_toggle_maximize", [toggle](GtkWindow* w) -> Outcome {
    return gtk_window_get_resizable(w) ? toggle(w) : Outcome(nullptr);
  });
  window_op("close", [](GtkWindow* w) -> Outcome {
    gtk_window_close(w);
    return nullptr;
  });
  window_op("start_dragging", [this](GtkWindow* w) -> Outcome {
    // A press that was already released (a short click) starts no drag: the window would
    // follow the pointer until the next click.
    if (press_still_held(this, w))
      gtk_window_begin_move_drag(w, press_button, press_x, press_y, press_time);
    return nullptr;
  });
  window_op("is_maximized", [this](GtkWindow*) -> Outcome { return maximized; });
  window_op("is_fullscreen", [this](GtkWindow*) -> Outcome { return fullscreen; });
  // Asks GDK for the present state, as no flag is tracked for it. A window that is not realized
  // yet counts as not minimized.
  window_op("is_minimized", [](GtkWindow* w) -> Outcome {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
  });
  window_op("is_focused", [](GtkWindow* w) -> Outcome { return bool(gtk_window_is_active(w)); });
  window_op("is_decorated",
            [](GtkWindow* w) -> Outcome { return bool(gtk_window_get_decorated(w)); });
  window_op("is_resizable",
            [](GtkWindow* w) -> Outcome { return bool(gtk_window_get_resizable(w)); });
  window_op("is_visible",
            [](GtkWindow* w) -> Outcome { return bool(gtk_widget_get_visible(GTK_WIDGET(w))); });
  window_op("is_maximizable", [](GtkWindow*) -> Outcome { return true; });
  window_op("is_minimizable", [](GtkWindow*) -> Outcome { return true; });
  window_op("is_closable", [](GtkWindow*) -> Outcome { return true; });
  window_op("is_enabled", [](GtkWindow*) -> Outcome { return true; });
  window_op("is_always_on_top", [](GtkWindow*) -> Outcome { return false; });
  window_op("title", [](GtkWindow* w) -> Outcome {
    const char* t = gtk_window_get_title(w);
    return std::string(t ? t : "");
  });
  window_op("scale_factor",
            [](GtkWindow* w) -> Outcome { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); });
  window_op("inner_size", [](GtkWindow* w) -> Outcome {
    Size s{};
    gtk_window_get_size(w, &s.width, &s.height);
    return physical(w, s);
  });
  window_op("outer_size", [](GtkWindow* w) -> Outcome {
    Size s{};
    gtk_window_get_size(w, &s.width, &s.height);
    return physical(w, s);
  });
  auto position = [](GtkWindow* w) -> Outcome {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return physical_position(w, x, y);
  };
  window_op("inner_position", position);
  window_op("outer_position", position);
  r.add_operation("window", "get_all_windows", [this](const PluginCall&, Responder respond) {
    respond(window ? Json::array({kMain}) : Json::array());
  });

  r.add_operation("webview", "set_webview_zoom", [this](const PluginCall& call, Responder respond) {
    const auto value = read_plugin_number(call.args, "set_webview_zoom", "value");
    if (!value) return respond(fail(value.error()));
    if (!*value) return respond(fail(missing_plugin_arg("set_webview_zoom", "value")));
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with zero and negative numbers.
    if (!(**value > 0))
      return respond(fail("invalid args `value` for command `set_webview_zoom`: invalid value: " +
                          Json(**value).dump() + ", expected a zoom factor above 0"));
    if (!view) return respond(fail("webview not found"));
    // A factor of 3 becomes 2, 0.2 becomes 0.5, and 1.25 passes unchanged.
    webkit_web_view_set_zoom_level(view, std::clamp(**value, kMinZoom, kMaxZoom));
    respond(nullptr);
  });
  r.add_operation("webview", "get_all_webviews", [this](const PluginCall&, Responder respond) {
    respond(view ? Json::array({kMain}) : Json::array());
  });

  const auto& identity = context->config.identity;
  constant("app", "version", identity.version);
  constant("app", "name", identity.product_name);
  constant("app", "identifier", identity.identifier);
  constant("app", "shell_version",
           std::to_string(webkit_get_major_version()) + "." +
               std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version()));
  constant("app", "supports_multiple_windows", false);
  constant("resources", "close", nullptr);

  // Page listeners live in the page; these keep the plugin calls answering.
  r.add_operation("event", "listen",
                  [this](const PluginCall&, Responder respond) { respond(page_listener_ids++); });
  constant("event", "unlisten", nullptr);
  // An event the page emits reaches the page's own listeners only: native handlers hear the
  // native side alone, so a page cannot pose as the system (for example as a deep link).
  auto page_emit = [this](const PluginCall& call, Responder respond) {
    const auto event = read_plugin_string(call.args, "emit", "event");
    if (!event) return respond(fail(event.error()));
    if (!*event) return respond(fail(missing_plugin_arg("emit", "event")));
    const auto payload = call.args.find("payload");
    // An event sent without a payload is delivered with null.
    events.emit_from_page(**event, payload == call.args.end() ? Json() : *payload);
    respond(nullptr);
  };
  r.add_operation("event", "emit", page_emit);
  // With one window there is one place to deliver to, so the same function serves both; it reads
  // only the event and the payload.
  r.add_operation("event", "emit_to", page_emit);

  if (plugin_on("opener")) {
    r.add_operation("opener", "open_url", [this](const PluginCall& call, Responder respond) {
      const auto url = read_plugin_string(call.args, "open_url", "url");
      if (!url) return respond(fail(url.error()));
      if (!*url) return respond(fail(missing_plugin_arg("open_url", "url")));
      const std::string& text = **url;
      // The permission test comes before anything is opened, and a refused address is named in the
      // error the page gets.
      if (!config::opener_url_allowed(context->permissions, text))
        return respond(fail("Not allowed to open url " + text));
      auto opened = open_in_system(text);
      respond(opened ? Outcome(nullptr) : fail(opened.error()));
    });
    r.add_operation("opener", "reveal_item_in_dir", [](const PluginCall& call, Responder respond) {
      const auto path = read_plugin_string(call.args, "reveal_item_in_dir", "path");
      if (!path) return respond(fail(path.error()));
      if (!*path) return respond(fail(missing_plugin_arg("reveal_item_in_dir", "path")));
      const auto folder = containing_folder(**path);
      if (!folder) return respond(fail(folder.error()));
      auto opened = open_in_system(folder->string());
      respond(opened ? Outcome(nullptr) : fail(opened.error()));
    });
  }

  if (plugin_on("process")) {
    r.add_operation("process", "exit", [this](const PluginCall& call, Responder respond) {
      const auto code = read_plugin_i32(call.args, "exit", "code");
      if (!code) return respond(fail(code.error()));
      // The answer must go first: on the loop thread the exit request runs at once, destroys the
      // window and raises the page number, after which the answer would be dropped.
      respond(nullptr);
      self->request_exit(code->value_or(0));
    });
    r.add_operation("process", "restart", [this](const PluginCall&, Responder respond) {
      // Answered before the request for the same reason as in exit.
      respond(nullptr);
      self->request_restart();
    });
  }

  if (plugin_on("deep-link")) {
    r.add_operation("deep-link", "get_current", [this](const PluginCall&, Responder respond) {
      Json urls = Json::array();
      // Skips the first start argument, by convention the program itself. Given the program, an
      // option and a deep link, the page gets an array with the link alone; with no link it gets
      // null, not an empty array.
      for (std::size_t i = 1; i < options.start_args.size(); ++i)
        if (is_deep_link(options.start_args[i])) urls.push_back(options.start_args[i]);
      respond(urls.empty() ? Json(nullptr) : urls);
    });
  }

  if (plugin_on("updater")) {
    for (const char* op : {"check", "download", "install", "download_and_install"}) {
      r.add_operation("updater", op, [this, op](const PluginCall&, Responder respond) {
        if (!hooks.updater)
          return respond(fail("Launcher updates are not available in this build."));
        // From here the hook owns the answer and has to give it; it may do so later and from
        // another thread.
        hooks.updater(op, std::move(respond));
      });
    }
  }

  if (plugin_on("dialog")) {
    r.add_operation("dialog", "message", [this](const PluginCall& call, Responder respond) {
      const auto kind = read_plugin_string(call.args, "message", "kind");
      const auto message = read_plugin_string(call.args, "message", "message");
      const auto title = read_plugin_string(call.args, "message", "title");
      const auto cancel = read_plugin_string(call.args, "message", "cancelLabel");
      // All four are checked before the dialog is built, so a wrong argument shows no dialog.
      for (const auto* read : {&kind, &message, &title, &cancel})
        if (!*read) return respond(fail(read->error()));
      // A missing kind compares unequal to both words and, like an unknown one, gives the
      // information style.
      const GtkMessageType type = *kind == "error"     ? GTK_MESSAGE_ERROR
                                  : *kind == "warning" ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
      const auto buttons = call.args.find("buttons");
      // A cancel label, or a buttons value that is a string or an object, brings a Cancel button;
      // otherwise there is only OK. Just the presence of these arguments counts, as the button
      // texts are GTK's own.
      const bool ask = cancel->has_value() || (buttons != call.args.end() &&
                                               (buttons->is_string() || buttons->is_object()));
      // The message is passed as an argument to "%s", so percent signs in it are shown and not
      // read as a format.
      GtkWidget* dialog = gtk_message_dialog_new(window, GTK_DIALOG_MODAL, type,
                                                 ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                                 message->value_or(std::string()).c_str());
      gtk_window_set_title(GTK_WINDOW(dialog),
                           title->value_or(context->config.identity.product_name).c_str());
      // The dialog is shown without waiting, so the responder must outlive this call. It moves to
      // the heap, and the response handler deletes it after use. OK answers true; Cancel or
      // closing the dialog answers false.
      auto* pending = new Responder(std::move(respond));
      g_signal_connect(dialog, "response",
                       G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* reply = static_cast<Responder*>(data);
                         (*reply)(Json(response == GTK_RESPONSE_OK));
                         delete reply;
                         gtk_widget_destroy(GTK_WIDGET(d));
                       }),
                       pending);
      gtk_widget_show(dialog);
    });
    // Builds the handler for both file operations; they differ in the action, in how the default
    // path is used and in the name shown in argument errors.
    auto file_dialog = [this](bool save) {
      return [this, save](const PluginCall& call, Responder respond) {
        const char* op = save ? "save" : "open";
        const auto directory_arg = read_plugin_boolean(call.args, op, "directory");
        const auto multiple_arg = read_plugin_boolean(call.args, op, "multiple");
        const auto title = read_plugin_string(call.args, op, "title");
        const auto start_arg = read_plugin_string(call.args, op, "defaultPath");
        for (const auto* read : {&directory_arg, &multiple_arg})
          if (!*read) return respond(fail(read->error()));
        for (const auto* read : {&title, &start_arg})
          if (!*read) return respond(fail(read->error()));
        const bool directory = directory_arg->value_or(false);
        const bool multiple = multiple_arg->value_or(false);
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title->value_or(std::string()).c_str(), window,
                                        save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN,
                                        nullptr, nullptr);
        // Saving yields a single name, so a request for several is ignored there; the same
        // condition is stored for the answer below.
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), !save && multiple);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        const std::string start = start_arg->value_or(std::string());
        // When saving, only the last part of the path is used, as the suggested name:
        // "/tmp/report.txt" suggests "report.txt". When opening, the path is the folder to start
        // in.
        if (!start.empty()) {
          if (save)
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser),
                                              std::filesystem::path(start).filename().c_str());
          else
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
        }
        struct Pending {
          Responder respond;
          bool multiple;
        };
        // Owned by the response handler, which deletes it after the answer, since this call
        // returns while the dialog is still open.
        auto* pending = new Pending{std::move(respond), !save && multiple};
        g_signal_connect(chooser, "response",
                         G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                           auto* p = static_cast<Pending*>(data);
                           // Stays null when the user cancels. With two files chosen and several
                           // allowed, the page gets an array of two paths; for a single choice it
                           // gets the path as a string.
                           Json result = nullptr;
                           if (response == GTK_RESPONSE_ACCEPT) {
                             // The list and its strings belong to the caller. Each name is copied
                             // into the JSON before it is freed, and the list nodes are freed
                             // after the loop.
                             GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             Json all = Json::array();
                             for (GSList* n = names; n; n = n->next) {
                               all.push_back(static_cast<char*>(n->data));
                               g_free(n->data);
                             }
                             g_slist_free(names);
                             if (p->multiple)
                               result = all;
                             else if (!all.empty())
                               result = all[0];
                           }
                           p->respond(result);
                           delete p;
                           // Drops the reference from the chooser's creation. It is a native
                           // dialog and not a widget, so it is released rather than destroyed as
                           // the message dialog is.
                           g_object_unref(d);
                         }),
                         pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
      };
    };
    r.add_operation("dialog", "open", file_dialog(false));
    r.add_operation("dialog", "save", file_dialog(true));
  }
}

}  // namespace ql::shell::gtk
