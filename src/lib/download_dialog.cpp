/*
 * Listens for downloads starting in the web context: one that is not the page's own data is
 * cancelled, any other gets a save dialog, and a failure other than a cancellation gets an error
 * box. The work is asynchronous: on_decide_destination shows the dialog and returns, and
 * on_save_answer later sets the path or cancels. The handlers share one Downloads record, which is
 * freed together with the download-started connection.
 */
#include "download_dialog.h"

#include <string>

#include "downloads.h"

namespace ilvara::host {
namespace {

struct Downloads {
  GtkWindow* parent;
  const std::string* origin;
};

constexpr char kDialogTitle[] = "Сохранить файл";
constexpr char kFailureTitle[] = "Файл не сохранён";

void show_failure(GtkWindow* parent, const char* name, const char* reason) {
  GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "Не удалось сохранить файл «%s»",
                                          name);
  // The reason goes through "%s" because this parameter is a printf format, and a percent sign in
  // the reason would be read as a conversion.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", reason);
  gtk_window_set_title(GTK_WINDOW(box), kFailureTitle);
  // Whatever the response, the box destroys itself; no nested main loop waits for it.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

// The download waits (WebKit holds it) until the dialog is answered: a path, or cancelled.
void on_save_answer(GtkDialog* dialog, gint answer, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  // Escape or closing the dialog gives a response other than ACCEPT and counts as cancelling, as
  // does an accepted choice that has no local path.
  gchar* path = answer == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (path != nullptr) {
    // The dialog has asked before replacing an existing file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path);
    g_free(path);
  } else {
    webkit_download_cancel(download);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Drops the reference taken in on_decide_destination, so the download must not be touched after
  // this.
  g_object_unref(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(kDialogTitle, self->parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  "Отмена", GTK_RESPONSE_CANCEL, "Сохранить", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The lookup gives null when no download folder is configured, and a configured one may no
  // longer exist; the home directory serves in both cases.
  if (folder == nullptr || !g_file_test(folder, G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
  gtk_file_chooser_set_current_folder(chooser, folder);
  gtk_file_chooser_set_current_name(chooser, offered_file_name(suggested ? suggested : "").c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The extra reference keeps the download alive until the user answers, long after this handler
  // has returned.
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_answer), g_object_ref(download));
  gtk_widget_show(dialog);
  return TRUE;  // the destination comes with the answer
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  // Cancelling in on_save_answer also ends in this signal, and the user needs no error box for
  // their own choice.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  // Without a destination, as when the transfer breaks before the dialog is answered, the dialog's
  // title stands in for the file name.
  gchar* name = destination ? g_path_get_basename(destination) : g_strdup(kDialogTitle);
  show_failure(static_cast<Downloads*>(data)->parent, name, error->message);
  g_free(name);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!is_page_download(*self->origin, uri ? uri : "")) {
    g_warning("download refused: not the page's own data");
    webkit_download_cancel(download);
    return;
  }
  // Connected only after the origin check, so a refused download brings up neither a dialog nor an
  // error box.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), self);
}

}  // namespace

void handle_downloads(WebKitWebContext* context, GtkWindow* parent, const std::string& origin) {
  auto* self = new Downloads{parent, &origin};
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), self,
      [](gpointer data, GClosure*) { delete static_cast<Downloads*>(data); }, GConnectFlags(0));
}

}  // namespace ilvara::host
