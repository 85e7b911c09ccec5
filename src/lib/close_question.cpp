/*
 * Holds back the window's close button while the page has a question to put first. The
 * delete-event handler asks the page by script and starts a timer, then either the page's answer
 * or the timer decides. No question closes the window, a question opens a dialog, and silence
 * closes it after three seconds. The callbacks share three fields of App: close_asking marks a
 * round in progress, close_timer holds the pending timeout, and close_confirmed lets the final
 * close through.
 */
#include "close_question.h"

#include <string>

namespace ilvara::host {
namespace {

constexpr char kQuestionTitle[] = "Закрыть окно?";
constexpr char kQuestionScript[] = "document.documentElement.dataset.leaveQuestion ?? null";
// A page that does not answer (hung) keeps the window open no longer than this.
constexpr guint kAnswerSeconds = 3;

// The flag must be set first: gtk_window_close raises delete-event again, and on_delete_event
// would otherwise ask once more instead of letting GTK destroy the window.
void close_now(App& app) {
  app.close_confirmed = true;
  gtk_window_close(GTK_WINDOW(app.window));
}

// Only the accept button closes. Escape or closing the dialog arrives as another response and
// counts as staying, and the next click on the close button asks again.
void on_dialog_answer(GtkDialog* dialog, gint answer, gpointer data) {
  auto& app = *static_cast<App*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  app.close_asking = false;
  if (answer == GTK_RESPONSE_ACCEPT) close_now(app);
}

void ask(App& app, const std::string& question) {
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(app.window),
                                          GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), "Остаться", GTK_RESPONSE_CANCEL, "Закрыть без сохранения",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(box), kQuestionTitle);
  g_signal_connect(box, "response", G_CALLBACK(on_dialog_answer), &app);
  gtk_widget_show(box);
}

void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto& app = *static_cast<App*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string question;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    question = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  // Stopped before the dialog opens, or the timeout would close the window while the user is still
  // reading the question.
  if (app.close_timer != 0) g_source_remove(app.close_timer);
  app.close_timer = 0;
  if (!app.close_asking) return;  // the page answered too late: the window is closing
  if (question.empty()) {
    close_now(app);
  } else {
    ask(app, question);  // close_asking stays set until the dialog is answered
  }
}

// Returning G_SOURCE_REMOVE already ends the source, so its id is cleared to keep on_page_answer
// from removing it twice. Clearing close_asking makes a later answer return without effect.
gboolean on_page_silent(gpointer data) {
  auto& app = *static_cast<App*>(data);
  app.close_timer = 0;
  if (app.close_asking) {
    app.close_asking = false;
    close_now(app);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (app.close_confirmed || !app.page_loaded) return FALSE;  // nothing shown yet that could be lost
  if (app.close_asking) return TRUE;                           // asked already; the question decides
  app.close_asking = true;
  webkit_web_view_evaluate_javascript(app.view, kQuestionScript, -1, nullptr, nullptr, nullptr, on_page_answer, &app);
  app.close_timer = g_timeout_add_seconds(kAnswerSeconds, on_page_silent, &app);
  return TRUE;
}

}  // namespace

void guard_close(App& app) { g_signal_connect(app.window, "delete-event", G_CALLBACK(on_delete_event), &app); }

}  // namespace ilvara::host
