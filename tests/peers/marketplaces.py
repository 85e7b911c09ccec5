#!/usr/bin/env python3
"""Stand-in of both marketplaces' seller APIs on one loopback port, for tests and demos: the Wildberries
assembly orders (GET /api/v3/orders, GET /api/v3/orders/new, token in Authorization) and the Ozon FBS
postings (POST /v3/posting/fbs/unfulfilled/list, Client-Id and Api-Key headers).

Control routes (JSON bodies):
  POST /_control/seller  {"marketplace": "wb", "token": T, "orders": [ {...} ], "generate": N}
                         {"marketplace": "ozon", "clientId": C, "apiKey": K, "postings": [ {...} ], "generate": N}
                         seeds (replaces) one seller's credentials and orders; "generate" adds N made-up ones
  POST /_control/fault   {"key": T or C (omit: every seller), "fault": F, "times": N, "retryAfter": S,
                          "seconds": S, "bytes": B, "interval": I}  with F one of none, auth, rate_limit,
                          payment, server_error, reset, malformed, endless, stall, slow, huge (an answer of B
                          bytes, 1 GiB unless told, with no length), drip (an answer one byte every I seconds,
                          0.5 unless told, never ending)
  GET  /_control/log     every request received (method, path, headers, body); DELETE clears it

Start: python3 tests/peers/marketplaces.py [--port N]   (prints "listening on http://127.0.0.1:PORT")"""

import datetime
import json
import urllib.parse

from standin import StandIn, pause, serve


def iso(dt):
    return dt.strftime("%Y-%m-%dT%H:%M:%SZ")


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


class Marketplaces(StandIn):
    def __init__(self):
        super().__init__()
        self.wb = {}    # token -> [orders]
        self.ozon = {}  # (clientId, apiKey) -> [postings]
        self.serial = 1000000

    def control(self, req, name, body):
        if name != "seller":
            return req.reply(404, {"message": "unknown control route"})
        generate = int(body.get("generate", 0))
        with self.lock:
            if body.get("marketplace") == "wb":
                orders = list(body.get("orders", []))
                for _ in range(generate):
                    self.serial += 1
                    orders.append({"id": self.serial, "rid": "r%d" % self.serial, "orderUid": "u%d" % self.serial,
                                   "article": "ART-%d" % self.serial, "skus": ["200%d" % self.serial],
                                   "createdAt": iso(now() - datetime.timedelta(hours=1)), "warehouseId": 1})
                self.wb[body["token"]] = sorted(orders, key=lambda o: o["id"])
            elif body.get("marketplace") == "ozon":
                postings = list(body.get("postings", []))
                for _ in range(generate):
                    self.serial += 1
                    postings.append(self.posting("%d-0001-1" % self.serial, "OFF-%d" % self.serial))
                self.ozon[(body["clientId"], body["apiKey"])] = postings
            else:
                return req.reply(400, {"message": "marketplace must be wb or ozon"})
        req.reply(200, {"ok": True})

    @staticmethod
    def posting(number, offer):
        return {"posting_number": number, "order_id": 1, "status": "awaiting_packaging",
                "in_process_at": iso(now() - datetime.timedelta(hours=1)),
                "shipment_date": iso(now() + datetime.timedelta(days=1)),
                "products": [{"sku": 123456, "offer_id": offer, "name": "Товар " + offer, "quantity": 1}]}

    def handle(self, req):
        url = urllib.parse.urlsplit(req.path)
        if url.path in ("/api/v3/orders", "/api/v3/orders/new") and req.command == "GET":
            return self.wildberries(req, url)
        if url.path == "/v3/posting/fbs/unfulfilled/list" and req.command == "POST":
            return self.ozon_list(req)
        req.reply(404, {"code": 404, "message": "not found"})

    def common_fault(self, req, fault, wb):
        """Answers a fault that does not depend on the data; True when it did."""
        name = fault["fault"]
        retry = int(fault.get("retryAfter", 5))
        if name == "auth":
            req.reply(401, {"code": 401, "message": "unauthorized"}) if wb else \
                req.reply(403, {"code": 7, "message": "Invalid Api-Key, please contact support", "details": []})
        elif name == "rate_limit":
            headers = {"X-Ratelimit-Retry": retry, "Retry-After": retry} if wb else {"Retry-After": retry}
            req.reply(429, {"code": 429, "message": "too many requests", "details": []}, headers)
        elif name == "payment":
            req.reply(402, {"code": 402, "message": "payment required", "details": []})
        elif name == "server_error":
            req.reply(500, {"code": 13, "message": "internal error", "details": []})
        elif name == "reset":
            req.reset()
        elif name == "malformed":
            req.reply(200, None, raw=b'{"orders": [{"id": ' if wb else b'{"result": {"postings": "x"')
        elif name == "stall":
            pause(fault.get("seconds", 30))
            return False
        elif name == "huge":
            req.stream(b'{"orders": [' if wb else b'{"result": {"postings": [', b" " * 65536,
                       int(fault.get("bytes", 1 << 30)), 0)
        elif name == "drip":
            req.stream(b"{", b" ", 1 << 40, float(fault.get("interval", 0.5)))
        else:
            return False
        return True

    def wildberries(self, req, url):
        token = req.headers.get("Authorization", "")
        fault = self.faults.take(token)
        if fault and self.common_fault(req, fault, True):
            return
        with self.lock:
            orders = self.wb.get(token)
        if orders is None:
            return req.reply(401, {"code": 401, "message": "unauthorized"})
        if url.path == "/api/v3/orders/new":
            return req.reply(200, {"orders": orders})
        q = urllib.parse.parse_qs(url.query)
        try:
            limit, cursor = int(q["limit"][0]), int(q["next"][0])
            int(q.get("dateFrom", ["0"])[0])
        except (KeyError, ValueError):
            return req.reply(400, {"code": 400, "message": "bad query"})
        if not 1 <= limit <= 1000:
            return req.reply(400, {"code": 400, "message": "limit out of range"})
        if fault and fault["fault"] == "slow":
            pause(fault.get("seconds", 3))
        if fault and fault["fault"] == "endless":
            page = [dict(orders[0] if orders else {"article": "ENDLESS", "createdAt": iso(now())}, id=9000000 + i)
                    for i in range(limit)]
            return req.reply(200, {"next": cursor + limit, "orders": page})
        page = [o for o in orders if o["id"] > cursor][:limit]
        req.reply(200, {"next": page[-1]["id"] if page else cursor, "orders": page})

    def ozon_list(self, req):
        key = (req.headers.get("Client-Id", ""), req.headers.get("Api-Key", ""))
        fault = self.faults.take(key[0])
        if fault and self.common_fault(req, fault, False):
            return
        with self.lock:
            postings = self.ozon.get(key)
        if postings is None:
            return req.reply(403, {"code": 7, "message": "Invalid Api-Key, please contact support", "details": []})
        try:
            body = json.loads(req.body)
            limit, offset = int(body["limit"]), int(body["offset"])
            body["filter"]["cutoff_from"], body["filter"]["cutoff_to"]
        except (ValueError, KeyError, TypeError):
            return req.reply(400, {"code": 3, "message": "invalid request", "details": []})
        if not 1 <= limit <= 1000 or offset < 0:
            return req.reply(400, {"code": 3, "message": "limit out of range", "details": []})
        if fault and fault["fault"] == "slow":
            pause(fault.get("seconds", 3))
        if fault and fault["fault"] == "endless":
            page = [self.posting("ENDLESS-%d" % i, "OFF-E") for i in range(limit)]
            return req.reply(200, {"result": {"postings": page, "count": offset + 10 * limit}})
        req.reply(200, {"result": {"postings": postings[offset:offset + limit], "count": len(postings)}})


if __name__ == "__main__":
    serve(Marketplaces(), "Stand-in of the marketplaces' seller APIs")
