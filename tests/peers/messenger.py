#!/usr/bin/env python3
"""Stand-in of the messenger's bot API on a loopback port: POST /bot<TOKEN>/sendMessage with
{"chat_id", "text"}, answered like the real one ({"ok": true, "result": {...}} or {"ok": false, "error_code",
"description"}).

Control routes (JSON bodies):
  POST /_control/bot       {"token": T, "chats": ["-1001234567890", ...]}  a bot and the chats it is in
  POST /_control/fault     {"key": T (omit: every bot), "fault": F, "times": N, "retryAfter": S, "seconds": S}
                           with F one of none, close (reads the request and closes without answering),
                           rate_limit, blocked, server_error, reset, stall
  GET  /_control/messages  the messages delivered: [{"token", "chat_id", "text", "body"}]
  GET  /_control/log       every request received; DELETE clears it

Start: python3 tests/peers/messenger.py [--port N]   (prints "listening on http://127.0.0.1:PORT")"""

import json
import re

from standin import StandIn, pause, serve

PATH = re.compile(r"^/bot(?P<token>[^/]+)/sendMessage$")


class Messenger(StandIn):
    def __init__(self):
        super().__init__()
        self.bots = {}
        self.messages = []

    def control(self, req, name, body):
        if name == "bot":
            with self.lock:
                self.bots[body["token"]] = set(str(c) for c in body.get("chats", []))
            return req.reply(200, {"ok": True})
        if name == "messages":
            with self.lock:
                return req.reply(200, list(self.messages))
        req.reply(404, {"message": "unknown control route"})

    def handle(self, req):
        match = PATH.match(req.path)
        if not match or req.command != "POST":
            return req.reply(404, {"ok": False, "error_code": 404, "description": "Not Found"})
        token = match.group("token")
        fault = self.faults.take(token)
        name = fault["fault"] if fault else None
        if name == "close":
            return req.close_silently()
        if name == "reset":
            return req.reset()
        if name == "stall":
            pause(fault.get("seconds", 30))
        if name == "rate_limit":
            retry = int(fault.get("retryAfter", 1))
            return req.reply(429, {"ok": False, "error_code": 429, "description": "Too Many Requests: retry after %d"
                                   % retry, "parameters": {"retry_after": retry}})
        if name == "blocked":
            return req.reply(403, {"ok": False, "error_code": 403, "description": "Forbidden: bot was blocked"})
        if name == "server_error":
            return req.reply(500, {"ok": False, "error_code": 500, "description": "Internal Server Error"})
        with self.lock:
            chats = self.bots.get(token)
        if chats is None:
            return req.reply(401, {"ok": False, "error_code": 401, "description": "Unauthorized"})
        try:
            body = json.loads(req.body)
            chat, text = str(body["chat_id"]), body["text"]
        except (ValueError, KeyError, TypeError):
            return req.reply(400, {"ok": False, "error_code": 400, "description": "Bad Request: message text is empty"})
        if chat not in chats:
            return req.reply(400, {"ok": False, "error_code": 400, "description": "Bad Request: chat not found"})
        with self.lock:
            self.messages.append({"token": token, "chat_id": chat, "text": text, "body": body})
            message_id = len(self.messages)
        req.reply(200, {"ok": True, "result": {"message_id": message_id, "chat": {"id": int(chat)}, "text": text}})


if __name__ == "__main__":
    serve(Messenger(), "Stand-in of the messenger's bot API")
