/*
 * Turns a method, a path and a body size into a status and a shared JSON body, independent of the
 * engine that sends it. The static and health bodies are built on the first call and then handed
 * out by pointer, while the other answers are serialised per call. The shared bodies are const and
 * nothing else is kept between calls, so engine threads can call in parallel.
 */
#include "routes.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

namespace ilvara::bench::engines {

namespace {

std::shared_ptr<const std::string> make_static() {
  nlohmann::json list = nlohmann::json::array();
  // The offsets keep the digits at a fixed width: i = 999 gives 100000000999, still the 12 digits
  // of a UUID's last group.
  for (int i = 0; i < 1000; ++i)
    list.push_back({{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)},
                    {"externalId", "BENCH-" + std::to_string(100000 + i)},
                    {"title", "Товар " + std::to_string(i)},
                    {"status", "new"},
                    {"demo", false},
                    {"assigneeId", nullptr},
                    {"dueAt", "2026-11-10T09:00:00.000Z"},
                    {"createdAt", "2026-10-10T09:00:00.000Z"},
                    {"updatedAt", "2026-10-10T09:00:00.000Z"}});
  return std::make_shared<const std::string>(list.dump());
}

std::shared_ptr<const std::string> text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

}  // namespace

Out route(const std::string& method, const std::string& path, size_t body_bytes) {
  static const std::shared_ptr<const std::string> kStatic = make_static();
  static const std::shared_ptr<const std::string> kHealth = text(R"({"ok":true})");
  if (method == "GET" && path == "/static") return {200, kStatic};
  if (method == "GET" && path == "/health") return {200, kHealth};
  if (method == "GET" && path == "/slow") {
    // Sleeps on the calling thread, so the engine thread that runs the handler is held for the
    // whole 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return {200, kHealth};
  }
  if (method == "GET" && path == "/items") {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 200; ++i)
      items.push_back({{"id", i}, {"name", "Позиция " + std::to_string(i)}, {"price", 100.5 + i}, {"tags", {"a", "b"}}});
    return {200, text(items.dump())};
  }
  if (method == "POST" && path == "/echo") return {200, text(nlohmann::json{{"bytes", body_bytes}}.dump())};
  return refusal(404, "not_found");
}

// Gives for example {"error":{"code":"not_found"}}; route uses it for its own 404 too.
Out refusal(int status, const char* code) {
  return {status, text(nlohmann::json{{"error", {{"code", code}}}}.dump())};
}

}  // namespace ilvara::bench::engines
