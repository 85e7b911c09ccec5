#!/usr/bin/env python3
"""Stand-in of both marketplaces' seller APIs on one loopback port, for tests and demos, answering as their public
documentation describes them.

Wildberries (token in Authorization):
  GET  /api/v3/orders/new                   the seller's new assembly orders (still "new" and "waiting")
  GET  /api/v3/orders?limit&next&dateFrom&dateTo
                                            assembly orders created in the period, WITHOUT their status; a period
                                            longer than 30 days is a 400
  POST /api/v3/orders/status {"orders": [id, ...]}   up to 1000 ids: supplierStatus and wbStatus of each
  POST /api/v3/orders/stickers?type=zplv|zplh|svg|png&width=58&height=40 {"orders": [id, ...]}
                                            up to 100 ids: the sticker of each order in assembly ("confirm"), base64
Ozon (Client-Id and Api-Key headers):
  POST /v3/posting/fbs/unfulfilled/list     postings with their status and every product with its quantity

Control routes (JSON bodies):
  POST /_control/seller  {"marketplace": "wb", "token": T, "orders": [ {...} ], "generate": N}
                         {"marketplace": "ozon", "clientId": C, "apiKey": K, "postings": [ {...} ], "generate": N}
                         seeds (replaces) one seller's credentials and orders; "generate" adds N made-up ones.
                         A Wildberries order may carry "supplierStatus" and "wbStatus" (default "new", "waiting"):
                         they are answered by the status method only, never in the order lists.
  POST /_control/status  {"key": T or C, "id": order id or posting number, "supplierStatus": S, "wbStatus": W}
                         {"key": C, "id": N, "status": S}: changes one order's status between synchronisations
  POST /_control/fault   {"key": T or C (omit: every seller), "fault": F, "times": N, "retryAfter": S,
                          "seconds": S, "bytes": B, "interval": I}  with F one of none, auth, rate_limit,
                          payment, server_error, reset, malformed, endless, stall, slow, huge (an answer of B
                          bytes, 1 GiB unless told, with no length), drip (an answer one byte every I seconds,
                          0.5 unless told, never ending)
  GET  /_control/log     every request received (method, path, headers, body); DELETE clears it

Start: python3 tests/peers/marketplaces.py [--port N]   (prints "listening on http://127.0.0.1:PORT")"""

import base64
import datetime
import json
import urllib.parse

from standin import StandIn, pause, serve

MAX_PERIOD = 30 * 24 * 3600  # a request of the order list covers at most 30 days
# Every member of an order that the order lists answer; the statuses are not among them.
WB_STATUS_MEMBERS = ("supplierStatus", "wbStatus")


def iso(dt):
    return dt.strftime("%Y-%m-%dT%H:%M:%SZ")


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def unix(text):
    return int(datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp())


def listed(order):
    return {k: v for k, v in order.items() if k not in WB_STATUS_MEMBERS}


def sticker_zpl(order, kind):
    """A 58 x 40 mm sticker as ZPL; vertical ("zplv") or horizontal ("zplh")."""
    turn = "^FWR" if kind == "zplv" else "^FWN"
    part_a, part_b = str(order["id"])[:-4] or "0", str(order["id"])[-4:]
    return ("^XA^CI28^PW464^LL320%s^FO20,20^BCN,120,N,N^FD%s^FS^FO20,160^A0N,40,40^FD%s %s^FS"
            "^FO20,220^A0N,30,30^FD%s^FS^XZ\n" % (turn, order["id"], part_a, part_b, order.get("article", "")))


class Marketplaces(StandIn):
    def __init__(self):
        super().__init__()
        self.wb = {}    # token -> [orders]
        self.ozon = {}  # (clientId, apiKey) -> [postings]
        self.serial = 1000000

    def control(self, req, name, body):
        if name == "status":
            return self.set_status(req, body)
        if name != "seller":
            return req.reply(404, {"message": "unknown control route"})
        generate = int(body.get("generate", 0))
        with self.lock:
            if body.get("marketplace") == "wb":
                orders = [dict(o) for o in body.get("orders", [])]
                for _ in range(generate):
                    self.serial += 1
                    orders.append({"id": self.serial, "rid": "r%d" % self.serial, "orderUid": "u%d" % self.serial,
                                   "article": "ART-%d" % self.serial, "skus": ["200%d" % self.serial],
                                   "createdAt": iso(now() - datetime.timedelta(hours=1)), "warehouseId": 1})
                for o in orders:
                    o.setdefault("supplierStatus", "new")
                    o.setdefault("wbStatus", "waiting")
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

    def set_status(self, req, body):
        with self.lock:
            if body.get("key") in self.wb:
                for o in self.wb[body["key"]]:
                    if o["id"] == body.get("id"):
                        for member in WB_STATUS_MEMBERS:
                            if member in body:
                                o[member] = body[member]
                        return req.reply(200, {"ok": True})
            for (client, _), postings in self.ozon.items():
                if client == body.get("key"):
                    for p in postings:
                        if p["posting_number"] == body.get("id"):
                            p["status"] = body["status"]
                            return req.reply(200, {"ok": True})
        req.reply(404, {"message": "no such order"})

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
        if url.path in ("/api/v3/orders/status", "/api/v3/orders/stickers") and req.command == "POST":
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

    @staticmethod
    def ids_of(req, most):
        """The "orders" id list of a POST body, or None when it is not one of 1..most integers."""
        try:
            ids = json.loads(req.body)["orders"]
        except (ValueError, KeyError, TypeError):
            return None
        if not isinstance(ids, list) or not 1 <= len(ids) <= most or \
                not all(isinstance(i, int) and not isinstance(i, bool) for i in ids):
            return None
        return ids

    def wildberries(self, req, url):
        token = req.headers.get("Authorization", "")
        fault = self.faults.take(token)
        if fault and self.common_fault(req, fault, True):
            return
        with self.lock:
            orders = [dict(o) for o in self.wb.get(token, [])] if token in self.wb else None
        if orders is None:
            return req.reply(401, {"code": 401, "message": "unauthorized"})
        bad = {"code": "IncorrectRequest", "message": "Передан некорректный запрос"}
        if url.path == "/api/v3/orders/new":
            return req.reply(200, {"orders": [listed(o) for o in orders
                                              if o["supplierStatus"] == "new" and o["wbStatus"] == "waiting"]})
        if url.path == "/api/v3/orders/status":
            ids = self.ids_of(req, 1000)
            if ids is None:
                return req.reply(400, bad)
            known = {o["id"]: o for o in orders}
            return req.reply(200, {"orders": [{"id": i, "supplierStatus": known[i]["supplierStatus"],
                                               "wbStatus": known[i]["wbStatus"]} for i in ids if i in known]})
        if url.path == "/api/v3/orders/stickers":
            q = urllib.parse.parse_qs(url.query)
            kind = q.get("type", [""])[0]
            size = (q.get("width", [""])[0], q.get("height", [""])[0])
            ids = self.ids_of(req, 100)
            if ids is None or kind not in ("svg", "zplv", "zplh", "png") or size not in (("58", "40"), ("40", "30")):
                return req.reply(400, bad)
            known = {o["id"]: o for o in orders}
            stickers = []
            for i in ids:
                o = known.get(i)
                if o is None or o["supplierStatus"] != "confirm":
                    continue  # stickers are given for orders in assembly only
                text = sticker_zpl(o, kind) if kind.startswith("zpl") else "<svg/>"
                stickers.append({"orderId": i, "partA": int(str(i)[:-4] or 0), "partB": int(str(i)[-4:]),
                                 "barcode": "*%d" % i, "file": base64.b64encode(text.encode("utf-8")).decode()})
            return req.reply(200, {"stickers": stickers})
        q = urllib.parse.parse_qs(url.query)
        try:
            limit, cursor = int(q["limit"][0]), int(q["next"][0])
            moment = int(now().timestamp())
            date_to = int(q.get("dateTo", [str(moment)])[0])
            date_from = int(q.get("dateFrom", [str(date_to - MAX_PERIOD)])[0])
        except (KeyError, ValueError):
            return req.reply(400, bad)
        if not 1 <= limit <= 1000 or date_from > date_to or date_to - date_from > MAX_PERIOD:
            return req.reply(400, bad)
        if fault and fault["fault"] == "slow":
            pause(fault.get("seconds", 3))
        if fault and fault["fault"] == "endless":
            page = [dict(listed(orders[0]) if orders else {"article": "ENDLESS", "createdAt": iso(now())},
                         id=9000000 + i) for i in range(limit)]
            return req.reply(200, {"next": cursor + limit, "orders": page})
        period = [o for o in orders if date_from <= unix(o["createdAt"]) <= date_to]
        page = [listed(o) for o in period if o["id"] > cursor][:limit]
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
