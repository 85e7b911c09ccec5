// The messenger's bot API: one plain-text message to one chat, and what is known afterwards about whether it
// arrived. Only a certain non-delivery may be tried again; a request that may have reached the messenger is
// "uncertain" and never repeated, so the chat does not get a notice twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "peers/endpoint.h"

namespace ilvara::server::peers {

enum class Sent {
  delivered,  // the messenger answered ok
  refused,    // it answered no (bad token, unknown chat, bot blocked): sending again will not help
  retry,      // certainly not delivered (no connection, or told to wait): may be sent again
  uncertain,  // the request may have been read: never sent again
};

struct SendOutcome {
  Sent result = Sent::uncertain;
  std::string error;  // Russian text for the delivery history; empty when delivered
  int64_t retry_after_seconds = 0;
};

// digits, a colon, then letters, digits, "_" and "-": checked before the token goes into a URL path.
bool valid_bot_token(std::string_view token);
// An integer, negative for groups and channels.
bool valid_chat_id(std::string_view chat_id);

class Messenger {
 public:
  virtual ~Messenger() = default;
  virtual SendOutcome send(const std::string& token, const std::string& chat_id, const std::string& text) const = 0;
};

std::unique_ptr<Messenger> telegram(Endpoint e, Timeouts t = {});

}  // namespace ilvara::server::peers
