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

With "resend" on, every prompt without a final answer is sent again, with its original message id,
each time the agent connects. With "read" off the gateway stops reading the connection, so it
answers no WebSocket ping either.
"""

import argparse
import asyncio
import json
import sys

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--token", default="")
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
    web.run_app(app, host="127.0.0.1", port=args.port, print=None, access_log=None, handle_signals=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
