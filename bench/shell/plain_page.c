/* The reference the start-up benchmark compares the launcher with: the plainest WebKitGTK 4.1
 * program, one GTK window with one web view showing a static page with a background colour and
 * a line of text. Like the launcher, it can be driven by WebKitWebDriver when started with
 * --automation (application name "plain-page"), and then keeps no website data.
 *
 *   cc -O2 plain_page.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o plain-page
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>plain</title>"
    "<style>html,body{margin:0;height:100%;background:#050a12;color:#eef3fb;"
    "font:14px/1.5 sans-serif}</style></head>"
    "<body><p>A plain page.</p></body></html>";

static WebKitWebView* view;
static gboolean handed_out;

static GtkWidget* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  if (handed_out) return NULL;
  handed_out = TRUE;
  return GTK_WIDGET(view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "plain-page");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void on_view_close(WebKitWebView* closing, gpointer window) {
  (void)closing;
  gtk_window_close(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  gboolean automation = FALSE;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
  if (!automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  gtk_init(&argc, &argv);

  WebKitWebsiteDataManager* data = automation ? webkit_website_data_manager_new_ephemeral()
                                              : webkit_website_data_manager_new(NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "is-controlled-by-automation", automation, NULL));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  webkit_web_view_load_html(view, kPage, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
