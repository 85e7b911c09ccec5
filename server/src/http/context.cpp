/*
 * Checks a request body against the member names a handler lists, so the handler can read required
 * members without testing for their presence. Values are not checked here.
 */
#include "http/context.h"

#include "common/text.h"
#include "http/errors.h"

namespace ilvara::server::http {

using common::lower;
using common::trim;

Json Ctx::body(std::initializer_list<const char*> members) const {
  bool all_optional = true;
  // An empty body passes as {} when no name is required: {"?note"} accepts it, {"name", "?note"}
  // does not, and an empty list does.
  for (const char* m : members)
    if (m[0] != '?') all_optional = false;
  Json value;
  if (req.body.empty()) {
    if (!all_optional) fail(400, "invalid_json", "Нужно тело запроса в формате JSON.");
    value = Json::object();
  } else {
    std::string type = req.header("Content-Type");
    // Parameters are cut before comparing, so "Application/JSON; charset=utf-8" matches; without a
    // semicolon, find gives npos and substr keeps the whole value.
    type = lower(trim(type.substr(0, type.find(';'))));
    if (type != "application/json")
      fail(415, "unsupported_media_type", "Тело запроса должно иметь тип application/json.");
    try {
      value = common::parse_strict_json(req.body);
    } catch (const std::invalid_argument&) {
      fail(400, "invalid_json", "Тело запроса не является корректным JSON (повторяющиеся поля не допускаются).");
    }
    if (!value.is_object()) fail(400, "invalid_json", "Тело запроса должно быть JSON-объектом.");
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    bool known = false;
    for (const char* m : members) {
      const char* name = m[0] == '?' ? m + 1 : m;
      if (it.key() == name) known = true;
    }
    if (!known) invalid("Неизвестное поле «" + it.key() + "».");
  }
  // Presence is enough: {"name": null} satisfies a required "name", so null and type checks remain
  // with the handler.
  for (const char* m : members)
    if (m[0] != '?' && !value.contains(m)) invalid(std::string("Не хватает поля «") + m + "».");
  return value;
}

std::string Ctx::client_address() const { return req.remote_addr; }
bool Ctx::has_param(const char* name) const { return req.has_param(name); }
std::string Ctx::param(const char* name) const { return req.param(name); }

}  // namespace ilvara::server::http
