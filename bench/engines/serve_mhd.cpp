// libmicrohttpd carrying the benchmark routes: epoll on two threads (as many as the Beast engine's I/O threads),
// handlers run on those threads. Limits it has are set as the service sets them; the ones it lacks are checked
// in the request callback: the field count and the encoding once the head is read, the body limit on the bytes
// received (chunked included). Its timeout is an idle timeout, not a deadline for the head.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "routes.h"
#include "serve.h"

namespace ilvara::bench::engines {

namespace {

struct Request {
  size_t bytes = 0;
  bool answered = false;  // refused while the body was still coming: the rest is dropped
};

MHD_Result send(MHD_Connection* c, const Out& out, bool close) {
  MHD_Response* r = MHD_create_response_from_buffer(out.body->size(), const_cast<char*>(out.body->data()),
                                                    MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(r, "Content-Type", "application/json; charset=utf-8");
  if (close) MHD_add_response_header(r, "Connection", "close");
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(out.status), r);
  MHD_destroy_response(r);
  return ok;
}

class Mhd : public Served {
 public:
  explicit Mhd(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Out st = route("GET", "/static", 0);
    static_body_ = st.body;
    static_ = MHD_create_response_from_buffer(static_body_->size(), const_cast<char*>(static_body_->data()),
                                              MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(static_, "Content-Type", "application/json; charset=utf-8");
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &Mhd::on_request, this,
        MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_THREAD_POOL_SIZE, 2u,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(kConnections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(kPerAddress),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeadBytes + 16 * 1024,  // the head and a read buffer share it
        MHD_OPTION_CONNECTION_TIMEOUT, 10u,
        MHD_OPTION_NOTIFY_COMPLETED, &Mhd::on_completed, nullptr, MHD_OPTION_END);
    if (!daemon_) throw std::runtime_error("libmicrohttpd did not start");
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~Mhd() override {
    if (daemon_) MHD_stop_daemon(daemon_);
    MHD_destroy_response(static_);
  }
  int port() const override { return port_; }
  void run() override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return stopped_; });
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                               const char*, size_t* upload_size, void** state) {
    auto* self = static_cast<Mhd*>(cls);
    auto* r = static_cast<Request*>(*state);
    if (!r) {  // the head is read
      *state = r = new Request;
      if (static_cast<size_t>(MHD_get_connection_values(c, MHD_HEADER_KIND, nullptr, nullptr)) > kHeadFields)
        return r->answered = true, send(c, refusal(431, "headers_too_large"), true);
      const char* enc = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Encoding");
      if (enc && strcasecmp(enc, "identity") != 0)
        return r->answered = true, send(c, refusal(415, "unsupported_media_type"), true);
      const char* len = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
      if (len && std::strtoull(len, nullptr, 10) > kBodyLimit)
        return r->answered = true, send(c, refusal(413, "payload_too_large"), true);
      return MHD_YES;
    }
    if (*upload_size) {
      r->bytes += *upload_size;
      *upload_size = 0;
      if (r->answered) return MHD_YES;
      if (r->bytes > kBodyLimit) return r->answered = true, send(c, refusal(413, "payload_too_large"), true);
      return MHD_YES;
    }
    if (r->answered) return MHD_YES;
    r->answered = true;
    if (std::strcmp(method, "GET") == 0 && std::strcmp(url, "/static") == 0)
      return MHD_queue_response(c, 200, self->static_);  // the prepared answer, no copy
    return send(c, route(method, url, r->bytes), false);
  }
  static void on_completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Request*>(*state);
    *state = nullptr;
  }

  std::shared_ptr<const std::string> static_body_;
  MHD_Response* static_ = nullptr;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<Served> serve_mhd(int port) { return std::make_unique<Mhd>(port); }

}  // namespace ilvara::bench::engines
