// The dispatch of the page's calls to the native commands and the updater.
#include <memory>

#include "bridge.h"
#include "updater/page_commands.h"

namespace ilvara::host {

// Any failure becomes a Reply, so callers test for that alternative first. A well-formed message
// naming `foo` gives "command `foo` not found".
std::variant<Reply, Call> decode_message(std::string_view text) {
  auto envelope = decode_envelope(text);
  if (auto* refusal = std::get_if<Reply>(&envelope)) return *refusal;
  auto& e = std::get<Envelope>(envelope);
  const auto command = command_by_name(e.name);
  if (!command) return bridge_refusal("command `" + e.name + "` not found");
  return Call{*command, std::move(e.args_json)};
}

// Catches everything, from the factory as well as the job, so no exception reaches the worker
// thread and the page still gets an answer. The print system lives until the job has returned.
Reply run_job(Command command, const Job& job, const Dispatcher::PrintSystemFactory& make_print_system) {
  try {
    auto system = make_print_system();
    if (!system) return lost_worker(command);
    return job(*system);
  } catch (...) {
    return lost_worker(command);
  }
}

Dispatcher::Dispatcher(std::string app_origin, bool updater_enabled, Schedule to_worker, Schedule to_main,
                       PrintSystemFactory make_print_system)
    : app_origin_(std::move(app_origin)),
      updater_enabled_(updater_enabled),
      to_worker_(std::move(to_worker)),
      to_main_(std::move(to_main)),
      make_print_system_(std::move(make_print_system)) {}

void Dispatcher::handle(std::string_view page_uri, std::string_view message, Respond respond) const {
  // The message signal says nothing about the sender; the page in the window must be our own.
  if (origin_of(page_uri) != std::optional<std::string>(app_origin_)) {
    respond(answer_json(bridge_refusal("commands are not allowed from this page")));
    return;
  }
  // Updater names are picked out first because decode_message knows only the native commands and
  // would refuse them. A malformed envelope falls through, and decode_message below produces its
  // refusal.
  if (auto envelope = decode_envelope(message); std::holds_alternative<Envelope>(envelope)) {
    const auto& e = std::get<Envelope>(envelope);
    if (updater::is_page_command(e.name)) {
      updater::handle_page_command(updater_, e.name, e.args_json,
                                   {to_update_worker_ ? to_update_worker_ : to_worker_, to_main_, emit_},
                                   std::move(respond));
      return;
    }
  }
  auto decoded = decode_message(message);
  if (auto* refusal = std::get_if<Reply>(&decoded)) {
    respond(answer_json(*refusal));
    return;
  }
  auto& call = std::get<Call>(decoded);
  if (call.command == Command::updater_enabled) {
    respond(answer_json({Reply::Kind::resolved, updater_enabled_ ? "true" : "false"}));
    return;
  }
  // Arguments are decoded here on the calling thread, so a bad request is answered without taking
  // up a worker.
  auto prepared = prepare(call.command, call.args_json);
  if (auto* reply = std::get_if<Reply>(&prepared)) {
    respond(answer_json(*reply));
    return;
  }
  // The task captures copies and the shared gate, not `this`, so it does not depend on the
  // Dispatcher still existing when it runs. It is mutable so that respond can be moved onward.
  to_worker_([command = call.command, job = std::get<Job>(std::move(prepared)), factory = make_print_system_,
              to_main = to_main_, gate = gate_, respond = std::move(respond)]() mutable {
    // The inner function limits the scope of `inside`: the gate is held for the whole print job
    // and released before the answer is posted.
    Reply reply = [&] {
      const auto inside = gate->enter_print();
      return run_job(command, job, factory);
    }();
    to_main([respond = std::move(respond), answer = answer_json(reply)] { respond(answer); });
  });
}

// Replaces all three together: leaving out to_update_worker clears an earlier one, and handle then
// falls back to the print workers.
void Dispatcher::set_updater(std::shared_ptr<updater::Updater> updater, Emit emit, Schedule to_update_worker) {
  updater_ = std::move(updater);
  emit_ = std::move(emit);
  to_update_worker_ = std::move(to_update_worker);
}

}  // namespace ilvara::host
