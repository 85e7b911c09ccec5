// The yardstick of the host benchmark: the least a GTK + WebKitGTK program does to show a page.
// One window of the same size showing a static page, with the same rendering choice and the same
// first-paint report as ilvara-control, and nothing else.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html lang="ru"><head><meta charset="UTF-8"><title>Baseline</title>
<style>body{font-family:sans-serif;margin:0}.shell{display:flex;flex-direction:column;min-height:100vh}</style>
</head><body><div id="root"><div class="shell"><main>Вход</main><footer>Обновления</footer></div></div></body></html>)";

// Disconnects itself after the first frame, so the line is printed once. The null data must match
// the one given at connection, as the handler is looked up by function and data.
void on_after_paint(GdkFrameClock* clock, gpointer) {
  std::fputs("first-paint\n", stderr);
  std::fflush(stderr);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&on_after_paint), nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_load_changed), nullptr);
  // A widget has no frame clock until it is realized; in that case nothing is reported.
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view))) {
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
    // A static page may have nothing left to draw once loaded, so a frame is requested to make
    // "after-paint" fire.
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
}

// The variable overrides the probe: "1" means software, any other value means hardware. Otherwise
// true needs an X11 display that offers neither DRI3 nor DRI2.
bool lacks_direct_rendering() {
  if (const char* forced = std::getenv("ILVARA_SOFTWARE_RENDERING")) return std::string(forced) == "1";
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, event = 0, error = 0;
  return !XQueryExtension(x, "DRI3", &opcode, &event, &error) && !XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  const bool software = lacks_direct_rendering();
  // Set before the view is created, because WebKit's child processes inherit the environment.
  // FALSE keeps a value the user has already set.
  if (software) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  WebKitSettings* settings = webkit_settings_new();
  if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  // The view holds its own reference to the settings, so this one can go.
  g_object_unref(settings);
  // Connected before the load starts, so the finished event cannot be missed.
  if (std::getenv("ILVARA_REPORT_FIRST_PAINT")) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Loading is asynchronous: its events arrive inside gtk_main, after the window is shown and the
  // view has its frame clock.
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
