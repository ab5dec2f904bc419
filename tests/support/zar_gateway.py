#!/usr/bin/env python3
"""A self-hosted messaging gateway for the tests, on 127.0.0.1 only.

The agent connects over WebSocket at /ws (query keys guid, user_id, token) and exchanges ZAR
envelopes, one JSON object per text frame. The gateway sends "session.prompt" and "session.cancel"
and takes "session.update", "session.promptResponse" and "ping". A control interface over HTTP
scripts it:

  POST /control/prompts   {"prompts": [{"session_id", "prompt_id", "text", "user_id"?, "msg_id"?,
                           "guid"?}]}  sends each as one "session.prompt" (kept until answered)
  POST /control/cancel    {"session_id", "prompt_id"}
  POST /control/raw       {"text": frame} or {"binary_hex": bytes}: one frame as it is
  POST /control/settings  {"drop_every": seconds (0 = never), "read": bool, "resend": bool}
  POST /control/drop      closes the agent's connection at once (no closing handshake)
  GET  /control/state     counters
  GET  /control/log       counters, every envelope received and the connections' queries

The same server also plays the QQ bot platform (token service, gateway address, the event gateway
over WebSocket and the message endpoints), under /app and /qq (/qq-sandbox for the sandbox):

  POST /app/getAppAccessToken  {"appId", "clientSecret"}
  GET  /qq/gateway             {"url": the event gateway}
  GET  /qq/ws                  hello, then identify/resume -> READY/RESUMED, heartbeat -> ack
  POST /qq/v2/{scope}/{target}/messages
  POST /control/qq/settings    {"app_id", "secret", "expires_in", "token_status", "token_body",
                                "token_delay", "heartbeat" (null: hello without "d"), "gateway_body",
                                "message_status", "message_body", "ready"}
  POST /control/qq/events      {"events": [{"t", "d", "s"?}]} each sent as one dispatch
  POST /control/qq/raw         {"text": frame}
  POST /control/qq/close       closes the event gateway (closing handshake); {"abort": true} cuts it
  GET  /control/qq/state       counters, identifies, resumes, heartbeats, posted messages
  GET  /control/qq/count       {"messages": how many were posted}, cheap enough to ask in a loop

And WeChat's iLink bot interface, under /ilink/bot:

  POST /ilink/bot/get_bot_qrcode?bot_type=3, GET /ilink/bot/get_qrcode_status?qrcode=
  POST /ilink/bot/getupdates   held until updates after the cursor arrive (at most "hold" seconds)
  POST /ilink/bot/sendmessage
  POST /control/ilink/settings {"bot_token", "qr_statuses": [answer...], "fail": null | status |
                                {"ret", "errmsg"}, "hold", "send_body"}
  POST /control/ilink/updates  {"msgs": [entry...]} appended to the updates
  GET  /control/ilink/state    polls (with their times and cursors), sends, headers seen
  GET  /control/ilink/count    {"sends": how many}, cheap enough to ask in a loop

And Feishu (Lark under /lark): the accounts service's app registration and the OpenAPI:

  POST /feishu/accounts/oauth/v1/app/registration, /lark/accounts/...   form "action" init|begin|poll
  POST /feishu/open/open-apis/auth/v3/tenant_access_token/internal
  POST /feishu/open/open-apis/im/v1/messages?receive_id_type=
  POST /control/feishu/settings {"init", "begin", "polls": [answer...], "raw": body for every
                                 registration answer, "hang", "app_id", "app_secret", "send_body", "gzip"}
  POST /control/feishu/addons   {"qr": QR content}: its "addons" parameter unpacked
  GET  /control/feishu/state    registration requests (with the service's brand), sends, token requests

And the gateway's own QR login over HTTP, in every answer form a gateway may use:

  GET  /api/login/{connector}/qr, /pva/login/qr, and any path under /custom/   the next QR answer
  GET  /api/login/{connector}/status, /pva/login/status, /custom/.../status    the next status answer
  POST /pva/login/cancel, /custom/.../cancel                                  recorded
  POST /control/login/settings {"qr": [answer...], "status": [answer...], "status_delay": seconds}
                                an answer is {"status"?: HTTP status, "json"?: body, "text"?: body,
                                "b64"?: body bytes, "content_type"?}; the last one of a list repeats
  GET  /control/login/state     every login request: path, method and query (token values included)

And the discovery answer over UDP (--udp-port): each probe "PAVLUNE_DISCOVER" is answered to its
sender with the texts of "answers" (one datagram each, in order), or not at all when the list is empty:

  POST /control/udp/settings    {"answers": [text...]}
  GET  /control/udp/state       {"probes": count}

With "resend" on, every prompt without a final answer is sent again, with its original message id,
each time the agent connects. With "read" off the gateway stops reading the connection, so it
answers no WebSocket ping either.
"""

import argparse
import asyncio
import base64
import gzip
import json
import sys
import time
import urllib.parse

from aiohttp import web, WSMsgType


class Gateway:
    def __init__(self, token):
        self.token = token
        self.ws = None
        self.transport = None
        self.read = asyncio.Event()
        self.read.set()
        self.resend = False
        self.drop_every = 0.0
        self.dropper = None
        self.connections = 0
        self.refused = 0
        self.queries = []
        self.received = []
        self.pending = {}  # key -> prompt envelope, in the order sent
        self.answers = {}  # key -> set of final-answer msg ids
        self.chunks = {}  # key -> set of chunk msg ids
        self.answer_texts = {}
        self.answer_stops = {}
        self.seen_ids = set()
        self.duplicate_frames = 0
        self.pings = 0
        self.frames = 0
        self.issued = 0

    # The agent's side

    async def agent(self, request):
        query = dict(request.query)
        if self.token and query.get("token") != self.token:
            self.refused += 1
            raise web.HTTPUnauthorized(text="bad token")
        ws = web.WebSocketResponse(autoping=True, max_msg_size=8 * 1024 * 1024)
        await ws.prepare(request)
        if self.ws is not None and not self.ws.closed:
            self._abort()
        self.ws = ws
        self.transport = request.transport
        self.connections += 1
        self.queries.append({k: ("<set>" if k == "token" else v) for k, v in query.items()})
        if self.resend:
            for envelope in list(self.pending.values()):
                await self._send(envelope)
        try:
            while True:
                await self.read.wait()
                if ws.closed:
                    break
                message = await ws.receive()
                if message.type == WSMsgType.TEXT:
                    self._take(message.data)
                elif message.type == WSMsgType.BINARY:
                    self._take(message.data.decode("utf-8", "replace"))
                elif message.type in (WSMsgType.CLOSE, WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
                    break
        finally:
            if self.ws is ws:
                self.ws = None
                self.transport = None
        return ws

    def _take(self, text):
        self.frames += 1
        try:
            envelope = json.loads(text)
        except ValueError:
            return
        if not isinstance(envelope, dict):
            return
        msg_id = envelope.get("msg_id", "")
        if msg_id in self.seen_ids:
            self.duplicate_frames += 1
            return
        self.seen_ids.add(msg_id)
        self.received.append(envelope)
        method = envelope.get("method")
        payload = envelope.get("payload") or {}
        key = "%s/%s" % (payload.get("session_id", ""), payload.get("prompt_id", ""))
        if method == "ping":
            self.pings += 1
        elif method == "session.update":
            self.chunks.setdefault(key, set()).add(msg_id)
        elif method == "session.promptResponse":
            self.answers.setdefault(key, set()).add(msg_id)
            self.answer_stops[key] = payload.get("stop_reason")
            content = payload.get("content") or []
            self.answer_texts[key] = "".join(block.get("text", "") for block in content if isinstance(block, dict))
            self.pending.pop(key, None)

    async def _send(self, envelope):
        ws = self.ws
        if ws is None or ws.closed:
            return False
        try:
            await ws.send_str(json.dumps(envelope, ensure_ascii=False))
            return True
        except (ConnectionError, RuntimeError):
            return False

    def _abort(self):
        if self.transport is not None:
            self.transport.abort()
        self.transport = None

    async def _drop_loop(self):
        while self.drop_every > 0:
            await asyncio.sleep(self.drop_every)
            self._abort()

    # The control interface

    async def prompts(self, request):
        body = await request.json()
        sent = 0
        for prompt in body.get("prompts", []):
            envelope = {
                "msg_id": prompt.get("msg_id") or "gw-%d" % self._next_id(),
                "method": "session.prompt",
                "payload": {
                    "session_id": prompt["session_id"],
                    "prompt_id": prompt["prompt_id"],
                    "agent_app": prompt.get("agent_app", "pva"),
                    "content": [{"type": "text", "text": prompt.get("text", "")}],
                },
            }
            for key in ("guid", "user_id"):
                if key in prompt:
                    envelope[key] = prompt[key]
            key = "%s/%s" % (prompt["session_id"], prompt["prompt_id"])
            if key not in self.answers:
                self.pending[key] = envelope
            if await self._send(envelope):
                sent += 1
        return web.json_response({"ok": True, "sent": sent})

    def _next_id(self):
        self.issued += 1
        return self.issued

    async def cancel(self, request):
        body = await request.json()
        envelope = {
            "msg_id": "cancel-%s-%s" % (body["session_id"], body["prompt_id"]),
            "method": "session.cancel",
            "payload": {"session_id": body["session_id"], "prompt_id": body["prompt_id"]},
        }
        self.pending.pop("%s/%s" % (body["session_id"], body["prompt_id"]), None)
        return web.json_response({"ok": await self._send(envelope)})

    async def raw(self, request):
        body = await request.json()
        ws = self.ws
        if ws is None or ws.closed:
            return web.json_response({"ok": False})
        if "binary_hex" in body:
            await ws.send_bytes(bytes.fromhex(body["binary_hex"]))
        else:
            await ws.send_str(body["text"])
        return web.json_response({"ok": True})

    async def settings(self, request):
        body = await request.json()
        if "read" in body:
            if body["read"]:
                self.read.set()
            else:
                self.read.clear()
        if "resend" in body:
            self.resend = bool(body["resend"])
        if "drop_every" in body:
            self.drop_every = float(body["drop_every"])
            if self.dropper is not None:
                self.dropper.cancel()
                self.dropper = None
            if self.drop_every > 0:
                self.dropper = asyncio.ensure_future(self._drop_loop())
        return web.json_response({"ok": True})

    async def drop(self, request):
        self._abort()
        return web.json_response({"ok": True})

    def _state(self):
        twice = sorted(key for key, ids in self.answers.items() if len(ids) > 1)
        return {
            "connected": self.ws is not None and not self.ws.closed,
            "connections": self.connections,
            "refused": self.refused,
            "answered": len(self.answers),
            "answered_twice": twice,
            "pending": len(self.pending),
            "duplicate_frames": self.duplicate_frames,
            "frames": self.frames,
            "pings": self.pings,
        }

    async def state(self, request):
        return web.json_response(self._state())

    async def log(self, request):
        body = self._state()
        body["queries"] = self.queries
        body["received"] = self.received
        body["answers"] = {key: {"text": self.answer_texts.get(key, ""), "stop_reason": self.answer_stops.get(key),
                                 "chunks": len(self.chunks.get(key, ()))} for key in self.answers}
        return web.json_response(body)


class QqPlatform:
    def __init__(self, port):
        self.port = port
        self.app_id = "app-1"
        self.secret = "secret-1"
        self.expires_in = "7200"
        self.token_status = 200
        self.token_body = None
        self.token_delay = 0.0
        self.heartbeat = 30000
        self.gateway_body = None
        self.message_status = 200
        self.message_body = None
        self.ready = True
        self.tokens = []
        self.token_requests = 0
        self.gateway_requests = 0
        self.connections = 0
        self.identifies = []
        self.resumes = []
        self.heartbeats = []
        self.messages = []
        self.seq = 0
        self.ws = None
        self.transport = None

    def _authorized(self, request):
        auth = request.headers.get("Authorization", "")
        return (auth.startswith("QQBot ") and auth[6:] in self.tokens
                and request.headers.get("X-Union-Appid") == self.app_id)

    async def token(self, request):
        self.token_requests += 1
        body = await request.json()
        if self.token_delay > 0:
            await asyncio.sleep(self.token_delay)
        if self.token_body is not None:
            return web.Response(status=self.token_status, text=self.token_body, content_type="application/json")
        if body.get("appId") != self.app_id or body.get("clientSecret") != self.secret:
            return web.json_response({"code": 100016, "message": "invalid appid or secret"}, status=401)
        token = "qq-token-%d" % self.token_requests
        self.tokens.append(token)
        answer = {"access_token": token}
        if self.expires_in is not None:
            answer["expires_in"] = self.expires_in
        return web.json_response(answer)

    async def gateway(self, request):
        self.gateway_requests += 1
        if not self._authorized(request):
            return web.json_response({"code": 11244, "message": "token not exist or expire"}, status=401)
        if self.gateway_body is not None:
            return web.Response(status=200, text=self.gateway_body, content_type="application/json")
        return web.json_response({"url": "ws://127.0.0.1:%d/qq/ws" % self.port})

    async def socket(self, request):
        ws = web.WebSocketResponse(autoping=True, max_msg_size=8 * 1024 * 1024)
        await ws.prepare(request)
        if self.ws is not None and not self.ws.closed:
            await self.ws.close()
        self.ws = ws
        self.transport = request.transport
        self.connections += 1
        hello = {"op": 10}
        if self.heartbeat is not None:
            hello["d"] = {"heartbeat_interval": self.heartbeat}
        await ws.send_str(json.dumps(hello))
        try:
            async for message in ws:
                if message.type != WSMsgType.TEXT:
                    continue
                try:
                    frame = json.loads(message.data)
                except ValueError:
                    continue
                op = frame.get("op")
                data = frame.get("d")
                if op == 1:
                    self.heartbeats.append(data)
                    await ws.send_str(json.dumps({"op": 11}))
                elif op == 2:
                    self.identifies.append(data)
                    token = (data or {}).get("token", "")
                    if self.ready and token[6:] in self.tokens:
                        await self._dispatch("READY", {"session_id": "session-%d" % self.connections})
                elif op == 6:
                    self.resumes.append(data)
                    await self._dispatch("RESUMED", {})
        finally:
            if self.ws is ws:
                self.ws = None
                self.transport = None
        return ws

    async def _dispatch(self, kind, data, seq=None):
        ws = self.ws
        if ws is None or ws.closed:
            return False
        if seq is None:
            self.seq += 1
            seq = self.seq
        await ws.send_str(json.dumps({"op": 0, "s": seq, "t": kind, "d": data}, ensure_ascii=False))
        return True

    async def post_message(self, request):
        body = await request.json()
        self.messages.append({"scope": request.match_info["scope"], "target": request.match_info["target"],
                              "sandbox": request.path.startswith("/qq-sandbox/"),
                              "authorized": self._authorized(request), "body": body})
        if not self._authorized(request):
            return web.json_response({"code": 11244, "message": "token not exist or expire"}, status=401)
        if self.message_body is not None:
            return web.Response(status=self.message_status, text=self.message_body, content_type="application/json")
        return web.json_response({"id": "sent-%d" % len(self.messages), "timestamp": "2026-01-01T00:00:00+08:00"},
                                 status=self.message_status)

    async def settings(self, request):
        body = await request.json()
        for key in ("app_id", "secret", "expires_in", "token_status", "token_body", "token_delay", "heartbeat",
                    "gateway_body", "message_status", "message_body", "ready"):
            if key in body:
                setattr(self, key, body[key])
        return web.json_response({"ok": True})

    async def events(self, request):
        body = await request.json()
        sent = 0
        for event in body.get("events", []):
            if await self._dispatch(event["t"], event.get("d"), event.get("s")):
                sent += 1
        return web.json_response({"ok": True, "sent": sent})

    async def raw(self, request):
        body = await request.json()
        ws = self.ws
        if ws is None or ws.closed:
            return web.json_response({"ok": False})
        await ws.send_str(body["text"])
        return web.json_response({"ok": True})

    async def close(self, request):
        body = await request.json()
        if body.get("abort"):
            if self.transport is not None:
                self.transport.abort()
        elif self.ws is not None:
            await self.ws.close()
        return web.json_response({"ok": True})

    async def state(self, request):
        return web.json_response({
            "connected": self.ws is not None and not self.ws.closed,
            "token_requests": self.token_requests,
            "gateway_requests": self.gateway_requests,
            "connections": self.connections,
            "identifies": self.identifies,
            "resumes": self.resumes,
            "heartbeats": self.heartbeats,
            "messages": self.messages,
        })

    async def count(self, request):
        return web.json_response({"messages": len(self.messages)})

    def route(self, app):
        app.router.add_post("/app/getAppAccessToken", self.token)
        for prefix in ("/qq", "/qq-sandbox"):
            app.router.add_get(prefix + "/gateway", self.gateway)
            app.router.add_post(prefix + "/v2/{scope}/{target}/messages", self.post_message)
        app.router.add_get("/qq/ws", self.socket)
        app.router.add_post("/control/qq/settings", self.settings)
        app.router.add_post("/control/qq/events", self.events)
        app.router.add_post("/control/qq/raw", self.raw)
        app.router.add_post("/control/qq/close", self.close)
        app.router.add_get("/control/qq/state", self.state)
        app.router.add_get("/control/qq/count", self.count)


class IlinkPlatform:
    def __init__(self):
        self.bot_token = "bot-token-1"
        self.qr_statuses = []
        self.fail = None
        self.hold = 1.0
        self.send_body = None
        self.updates = []
        self.arrived = asyncio.Event()
        self.polls = []
        self.sends = []
        self.qr_requests = []
        self.status_requests = 0
        self.uins = []
        self.unauthorized = 0

    def _authorized(self, request):
        self.uins.append(request.headers.get("X-WECHAT-UIN", ""))
        ok = request.headers.get("Authorization") == "Bearer " + self.bot_token
        if not ok:
            self.unauthorized += 1
        return ok

    async def qrcode(self, request):
        body = await request.json()
        self.qr_requests.append({"body": body, "authorization": request.headers.get("Authorization")})
        return web.json_response({"qrcode": "qr-1", "qrcode_img_content": "https://example.invalid/qr-1"})

    async def qr_status(self, request):
        self.status_requests += 1
        if self.qr_statuses:
            answer = self.qr_statuses.pop(0)
            if answer == "hang":
                await asyncio.sleep(3600)
            return web.json_response(answer)
        return web.json_response({"status": "wait"})

    async def getupdates(self, request):
        body = await request.json()
        self.polls.append({"at": time.monotonic(), "cursor": body.get("get_updates_buf"),
                           "base_info": body.get("base_info")})
        if not self._authorized(request):
            return web.json_response({"ret": -14, "errmsg": "session timeout"})
        if self.fail is not None:
            if isinstance(self.fail, dict):
                return web.json_response(self.fail)
            return web.Response(status=int(self.fail), text="down")
        cursor = body.get("get_updates_buf") or "0"
        start = int(cursor) if cursor.isdigit() else 0
        if start >= len(self.updates):
            self.arrived.clear()
            try:
                await asyncio.wait_for(self.arrived.wait(), self.hold)
            except asyncio.TimeoutError:
                pass
        msgs = self.updates[start:]
        answer = {"ret": 0, "msgs": msgs}
        if msgs:
            answer["get_updates_buf"] = str(start + len(msgs))
        return web.json_response(answer)

    async def sendmessage(self, request):
        body = await request.json()
        self.sends.append({"body": body, "authorized": self._authorized(request)})
        if self.send_body is not None:
            return web.Response(status=200, text=self.send_body, content_type="application/json")
        return web.json_response({})

    async def settings(self, request):
        body = await request.json()
        for key in ("bot_token", "qr_statuses", "fail", "hold", "send_body"):
            if key in body:
                setattr(self, key, body[key])
        return web.json_response({"ok": True})

    async def add_updates(self, request):
        body = await request.json()
        self.updates.extend(body.get("msgs", []))
        self.arrived.set()
        return web.json_response({"ok": True, "count": len(self.updates)})

    async def state(self, request):
        return web.json_response({"polls": self.polls, "sends": self.sends, "qr_requests": self.qr_requests,
                                  "status_requests": self.status_requests, "uins": self.uins,
                                  "unauthorized": self.unauthorized, "updates": len(self.updates)})

    async def count(self, request):
        return web.json_response({"sends": len(self.sends)})

    def route(self, app):
        app.router.add_post("/ilink/bot/get_bot_qrcode", self.qrcode)
        app.router.add_get("/ilink/bot/get_qrcode_status", self.qr_status)
        app.router.add_post("/ilink/bot/getupdates", self.getupdates)
        app.router.add_post("/ilink/bot/sendmessage", self.sendmessage)
        app.router.add_post("/control/ilink/settings", self.settings)
        app.router.add_post("/control/ilink/updates", self.add_updates)
        app.router.add_get("/control/ilink/state", self.state)
        app.router.add_get("/control/ilink/count", self.count)


class FeishuPlatform:
    def __init__(self):
        self.init = {"supported_auth_methods": ["client_secret"]}
        self.begin = {"device_code": "dc-1", "verification_uri_complete": "https://example.invalid/verify?user_code=AB",
                      "interval": "2", "expires_in": 600}
        self.polls = []
        self.raw = None
        self.hang = False
        self.app_id = "cli-1"
        self.app_secret = "feishu-secret-1"
        self.send_body = None
        self.gzip = False
        self.registrations = []
        self.sends = []
        self.token_requests = []

    def _answer(self, body, status=200):
        response = web.json_response(body, status=status)
        if self.gzip:
            response.enable_compression(web.ContentCoding.gzip)
        return response

    async def registration(self, request):
        form = await request.post()
        brand = "lark" if request.path.startswith("/lark/") else "feishu"
        action = form.get("action", "")
        self.registrations.append({"brand": brand, "form": dict(form),
                                   "content_type": request.headers.get("Content-Type", "")})
        if self.hang:
            await asyncio.sleep(3600)
        if self.raw is not None:
            return web.Response(status=502, text=self.raw)
        if action == "init":
            return self._answer(self.init)
        if action == "begin":
            return self._answer(self.begin)
        if action == "poll":
            return self._answer(self.polls.pop(0) if self.polls else {"error": "authorization_pending"})
        return self._answer({"error": "invalid_request"}, 400)

    async def token(self, request):
        body = await request.json()
        self.token_requests.append(body.get("app_id"))
        if body.get("app_id") == self.app_id and body.get("app_secret") == self.app_secret:
            return self._answer({"code": 0, "msg": "ok", "tenant_access_token": "t-feishu-1", "expire": 7200})
        return self._answer({"code": 10014, "msg": "app secret invalid"})

    async def message(self, request):
        body = await request.json()
        self.sends.append({"receive_id_type": request.query.get("receive_id_type"), "body": body,
                           "authorization": request.headers.get("Authorization")})
        if self.send_body is not None:
            return web.Response(status=400, text=self.send_body, content_type="application/json")
        return self._answer({"code": 0, "msg": "success", "data": {"message_id": "om_%d" % len(self.sends)}})

    async def settings(self, request):
        body = await request.json()
        for key in ("init", "begin", "polls", "raw", "hang", "app_id", "app_secret", "send_body", "gzip"):
            if key in body:
                setattr(self, key, body[key])
        return web.json_response({"ok": True})

    async def addons(self, request):
        body = await request.json()
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(body["qr"]).query)
        packed = query["addons"][0]
        raw = gzip.decompress(base64.urlsafe_b64decode(packed + "=" * (-len(packed) % 4)))
        return web.json_response({"addons": json.loads(raw.decode("utf-8")), "query": query})

    async def state(self, request):
        return web.json_response({"registrations": self.registrations, "sends": self.sends,
                                  "token_requests": self.token_requests})

    def route(self, app):
        for prefix in ("/feishu/accounts", "/lark/accounts"):
            app.router.add_post(prefix + "/oauth/v1/app/registration", self.registration)
        app.router.add_post("/feishu/open/open-apis/auth/v3/tenant_access_token/internal", self.token)
        app.router.add_post("/feishu/open/open-apis/im/v1/messages", self.message)
        app.router.add_post("/control/feishu/settings", self.settings)
        app.router.add_post("/control/feishu/addons", self.addons)
        app.router.add_get("/control/feishu/state", self.state)


class LoginService:
    def __init__(self):
        self.qr_answers = [{"json": {"session_id": "s-1", "qr_content": "https://gw.invalid/qr/s-1", "expires_in": 300}}]
        self.status_answers = [{"json": {"status": "waiting"}}]
        self.status_delay = 0.0
        self.requests = []

    @staticmethod
    def _next(answers):
        return answers.pop(0) if len(answers) > 1 else answers[0]

    @staticmethod
    def _respond(answer):
        status = answer.get("status", 200)
        if "b64" in answer:
            return web.Response(status=status, body=base64.b64decode(answer["b64"]),
                                content_type=answer.get("content_type", "application/octet-stream"))
        if "text" in answer:
            return web.Response(status=status, text=answer["text"],
                                content_type=answer.get("content_type", "text/html"))
        return web.json_response(answer.get("json", {}), status=status)

    def _record(self, request):
        self.requests.append({"path": request.path, "method": request.method, "query": dict(request.query)})

    async def qr(self, request):
        self._record(request)
        return self._respond(self._next(self.qr_answers))

    async def status_of(self, request):
        self._record(request)
        if self.status_delay:
            await asyncio.sleep(self.status_delay)
        return self._respond(self._next(self.status_answers))

    async def cancel(self, request):
        self._record(request)
        return web.json_response({"ok": True})

    async def custom(self, request):
        if request.method == "POST":
            return await self.cancel(request)
        if request.path.endswith("/status"):
            return await self.status_of(request)
        return await self.qr(request)

    async def settings(self, request):
        body = await request.json()
        for key, name in (("qr", "qr_answers"), ("status", "status_answers"), ("status_delay", "status_delay")):
            if key in body:
                setattr(self, name, body[key])
        return web.json_response({"ok": True})

    async def state(self, request):
        return web.json_response({"requests": self.requests})

    def route(self, app):
        app.router.add_get("/api/login/{connector}/qr", self.qr)
        app.router.add_get("/pva/login/qr", self.qr)
        app.router.add_get("/api/login/{connector}/status", self.status_of)
        app.router.add_get("/pva/login/status", self.status_of)
        app.router.add_post("/pva/login/cancel", self.cancel)
        app.router.add_route("*", "/custom/{tail:.*}", self.custom)
        app.router.add_post("/control/login/settings", self.settings)
        app.router.add_get("/control/login/state", self.state)


class DiscoveryAnswer(asyncio.DatagramProtocol):
    def __init__(self):
        self.answers = []
        self.probes = 0
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, address):
        if data != b"PAVLUNE_DISCOVER":
            return
        self.probes += 1
        for text in self.answers:
            self.transport.sendto(text.encode("utf-8"), address)

    async def settings(self, request):
        body = await request.json()
        self.answers = body.get("answers", [])
        return web.json_response({"ok": True})

    async def state(self, request):
        return web.json_response({"probes": self.probes})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--token", default="")
    parser.add_argument("--udp-port", type=int, default=0)
    parser.add_argument("--udp-host", default="127.0.0.1")
    args = parser.parse_args()
    gateway = Gateway(args.token)
    app = web.Application(client_max_size=16 * 1024 * 1024)
    app.router.add_get("/ws", gateway.agent)
    app.router.add_post("/control/prompts", gateway.prompts)
    app.router.add_post("/control/cancel", gateway.cancel)
    app.router.add_post("/control/raw", gateway.raw)
    app.router.add_post("/control/settings", gateway.settings)
    app.router.add_post("/control/drop", gateway.drop)
    app.router.add_get("/control/state", gateway.state)
    app.router.add_get("/control/log", gateway.log)
    QqPlatform(args.port).route(app)
    IlinkPlatform().route(app)
    FeishuPlatform().route(app)
    LoginService().route(app)
    if args.udp_port:
        answer = DiscoveryAnswer()
        app.router.add_post("/control/udp/settings", answer.settings)
        app.router.add_get("/control/udp/state", answer.state)

        async def listen(app):
            await asyncio.get_running_loop().create_datagram_endpoint(
                lambda: answer, local_addr=(args.udp_host, args.udp_port))

        app.on_startup.append(listen)
    web.run_app(app, host="127.0.0.1", port=args.port, print=None, access_log=None, handle_signals=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
