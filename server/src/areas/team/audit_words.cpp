// The journal in words for people: each recorded action's Russian name and a line of its details that names
// the order by its number, a member by address, a store or a warehouse by its name. Entries are stored with the
// action's code and its details as data (what machines and the tests read); the words are made when the journal
// is read, so entries written before a text changed read the same way.
#include "areas/orders/orders.h"
#include "areas/team/handlers.h"

namespace ilvara::server::team {

namespace {

// A missing key, a null and a value of another type all read as "", so the callers below test for
// emptiness and need no type checks of their own.
std::string text_of(const Json& d, const char* key) {
  auto it = d.find(key);
  return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A role without a label comes back as its stored code, so the journal line still shows something.
std::string role_label(const std::string& role) {
  if (role == "owner") return "Владелец";
  if (role == "manager") return "Менеджер";
  if (role == "worker") return "Сотрудник";
  if (role == "viewer") return "Наблюдатель";
  return role;
}

// "Заказ WB-1001", followed by ": " and `rest` when there is one.
std::string order_line(const Json& d, const std::string& rest) {
  std::string number = text_of(d, "externalId");
  std::string out = number.empty() ? "Заказ" : "Заказ " + number;
  return rest.empty() ? out : out + ": " + rest;
}

std::string in_quotes(const std::string& name) { return "«" + name + "»"; }

// The brackets appear only when source_label gives a text; otherwise the line is the quoted name
// alone.
std::string store_line(const Json& d) {
  std::string out = in_quotes(text_of(d, "name"));
  std::string mp = orders::source_label(text_of(d, "marketplace"));
  return mp.empty() ? out : out + " (" + mp + ")";
}

// Name "Север" with code "A1" gives «Север» (A1). A code alone is shown without quotes, and with
// neither the line is empty.
std::string warehouse_line(const Json& d) {
  std::string name = text_of(d, "name"), code = text_of(d, "code");
  if (name.empty()) return code;
  return code.empty() ? in_quotes(name) : in_quotes(name) + " (" + code + ")";
}

// Anything but an integer reads as "0", including a missing key and a fractional number such as
// 12.0.
std::string count_of(const Json& d, const char* key) {
  auto it = d.find(key);
  return it != d.end() && it->is_number_integer() ? std::to_string(it->get<int64_t>()) : "0";
}

// Only a JSON true counts; a missing key, 1 or the string "true" reads as false.
bool flag(const Json& d, const char* key) {
  auto it = d.find(key);
  return it != d.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The first branch whose code matches returns; the function writes nothing and takes addresses
// only through email_of. The keys read here must match those passed to audit_log for the same
// action, because a wrong key does not fail, it just leaves a gap in the line. A new action
// without a branch falls through to the raw code and data at the end.
AuditWords audit_words(const std::string& code, const Json& d, const EmailOf& email_of) {
  // The address stored in the entry wins over a lookup by id, so the line keeps the address
  // recorded at the time. The result is "" when neither source has one.
  const auto member = [&](const char* id_key, const char* email_key) {
    std::string email = text_of(d, email_key);
    if (email.empty()) email = email_of(text_of(d, id_key));
    return email;
  };
  const std::string text = text_of(d, "text");
  if (code == "order.status_changed")
    return {"Статус заказа изменён", order_line(d, in_quotes(orders::status_label(text_of(d, "from"))) + " → " +
                                                     in_quotes(orders::status_label(text_of(d, "to"))))};
  if (code == "order.assignee_changed") {
    // A missing "to" and an explicit null both mean that the assignee was taken off. value() works
    // on objects only, so the details of this action and of order.due_changed must be an object.
    if (d.value("to", Json()).is_null()) return {"Исполнитель снят", order_line(d, "")};
    // With no address to be found, order_line drops the colon and leaves just the order.
    std::string line = order_line(d, member("to", "toEmail"));
    // The presence of the key decides, whatever its value.
    if (d.contains("planId")) line += " (по плану смены)";
    return {"Назначен исполнитель", line};
  }
  if (code == "order.due_changed") {
    const Json to = d.value("to", Json());
    // Anything but a string, a missing key included, reads as the due time being removed.
    if (!to.is_string()) return {"Контрольный срок снят", order_line(d, "")};
    auto at = parse_iso_time(to.get<std::string>());
    // A string that does not parse as a time still reports the change, with the order alone in the
    // details.
    return {"Контрольный срок изменён", order_line(d, at ? "до " + day_time_utc(*at) : "")};
  }
  if (code == "order.warehouse_changed") return {"Склад заказа изменён", order_line(d, text)};
  if (code == "order.code_registered") return {"Код зарегистрирован", order_line(d, text)};
  if (code == "order.code_scanned") {
    const std::string result = text_of(d, "result");
    // The match is the default: a result other than "mismatch" or "repeat", or none at all, reads
    // as a matching scan.
    const char* action = result == "mismatch" ? "Скан не совпал"
                         : result == "repeat" ? "Повторный скан"
                                              : "Скан совпал";
    return {action, order_line(d, text)};
  }
  if (code == "print_job.created") return {"Задание печати записано", order_line(d, text)};
  if (code == "print_job.submitted") return {"Отправка на принтер отмечена", order_line(d, text)};
  if (code == "print_job.failed") return {"Ошибка печати", order_line(d, text)};
  if (code == "issue.resolved") {
    const std::string kind = text_of(d, "kind");
    // An unknown kind leaves `what` empty, so the line names only the order.
    std::string what = kind == "overdue" ? "срок сборки истёк" : kind == "due_soon" ? "срок сборки близко" : "";
    return {"Проблема отмечена решённой", order_line(d, what)};
  }
  // With imported 12, skipped 3 and demo true the line is "Загружено: 12, пропущено: 3,
  // демонстрационные".
  if (code == "orders.imported")
    return {"Заказы загружены", "Загружено: " + count_of(d, "imported") + ", пропущено: " + count_of(d, "skipped") +
                                    (flag(d, "demo") ? ", демонстрационные" : "")};
  if (code == "warehouse.created") return {"Склад создан", warehouse_line(d)};
  if (code == "warehouse.archived") return {"Склад убран в архив", warehouse_line(d)};
  if (code == "warehouse.restored") return {"Склад восстановлен", warehouse_line(d)};
  if (code == "store.connected") return {"Магазин подключён", store_line(d)};
  if (code == "store.changed") return {"Настройки магазина изменены", store_line(d)};
  if (code == "store.reconnected") return {"Магазин подключён снова", store_line(d)};
  if (code == "store.disconnected") return {"Магазин отключён", store_line(d)};
  if (code == "member.created")
    return {"Сотрудник добавлен", member("memberId", "email") + ", роль «" + role_label(text_of(d, "role")) + "»"};
  if (code == "member.removed") return {"Доступ сотрудника закрыт", member("memberId", "email")};
  if (code == "member.restored") return {"Сотрудник восстановлен", member("memberId", "email")};
  if (code == "company.registered")
    return {"Компания зарегистрирована", in_quotes(text_of(d, "companyName")) + ", владелец " + text_of(d, "email")};
  if (code == "km.session_opened") return {"Открыта сессия печати КМ", ""};
  if (code == "km.intent_created") return {"Создано задание печати КМ", "Принтер " + in_quotes(text_of(d, "printerName"))};
  if (code == "km.intent_claimed") return {"Дубликат КМ выдан на печать", ""};
  if (code == "km.dispatch_result") {
    const std::string outcome = text_of(d, "outcome");
    // The job number is added only when jobId is an integer: 57 gives "Передано в очередь печати,
    // задание 57", while a null or missing one gives the sentence without it.
    if (outcome == "spooled") {
      auto job = d.find("jobId");
      return {"Результат печати КМ", job != d.end() && job->is_number_integer()
                                         ? "Передано в очередь печати, задание " + std::to_string(job->get<int64_t>())
                                         : "Передано в очередь печати"};
    }
    // Only "failed" is reported as a failure. Any other outcome left here, a missing one included,
    // is called unknown, so the journal does not claim a result that was not recorded.
    return {"Результат печати КМ", outcome == "failed" ? "Печать не удалась" : "Исход печати неизвестен"};
  }
  if (code == "km.reprint_created") return {"Перепечатка КМ", "Причина: " + text_of(d, "reason")};
  if (code == "km.control_scan")
    return {"Контрольный скан КМ", flag(d, "match") ? "Код на этикетке совпал" : "Код на этикетке не совпал"};
  if (code == "notifications.settings_changed") {
    // The two switches are always spelled out, and the token is mentioned only when it changed.
    // Enabled true, syncFailures false and tokenChanged true give "Уведомления включены, о сбоях
    // синхронизации — нет, токен бота заменён".
    std::string line = flag(d, "enabled") ? "Уведомления включены" : "Уведомления выключены";
    line += flag(d, "syncFailures") ? ", о сбоях синхронизации — да" : ", о сбоях синхронизации — нет";
    if (flag(d, "tokenChanged")) line += ", токен бота заменён";
    return {"Настройки уведомлений изменены", line};
  }
  if (code == "notifications.disabled") return {"Уведомления отключены", ""};
  // The ticket's id is not put into words here; the audit reply still carries it in `data`.
  if (code == "support.ticket_created") return {"Создано обращение в поддержку", ""};
  if (code == "support.ticket_closed") return {"Обращение в поддержку закрыто", ""};
  if (code == "account.password_changed") return {"Пароль изменён", ""};
  if (code == "account.password_reset") return {"Пароль восстановлен по письму", ""};
  if (code == "account.email_verified") return {"Адрес подтверждён", ""};
  if (code == "account.mfa_enabled") return {"Двухфакторный вход включён", ""};
  if (code == "account.mfa_disabled") return {"Двухфакторный вход отключён", ""};
  // An action this build has no words for (a newer version wrote it): its code and data as they are.
  return {code, d.is_object() && d.empty() ? "" : d.dump()};
}

}  // namespace ilvara::server::team
