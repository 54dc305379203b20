#!/usr/bin/env python3
"""Stands in for ntfy, Gotify, Telegram's Bot API, Slack (Mattermost,
Rocket.Chat), Discord and Teams webhooks on 127.0.0.1, for the hooks' test.

Usage: notify_receiver.py FILE SECRET
Prints "port N". Each request is appended to FILE as one JSON line
{"service", "method", "path", "headers", "body", "problems"}; the service
comes from the path as each API has it, and "problems" lists every way the
request differs from what that API documents (method, path, content type,
credentials, required fields and their types). A request with problems is
answered as the service answers a bad one (400, or 401 for credentials); a
good one as the service does. SECRET is the token every credential must be.
"""
import http.server
import json
import re
import signal
import sys
import threading


def json_body(raw, problems):
    try:
        body = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        problems.append("body is not JSON: %s" % e)
        return {}
    if not isinstance(body, dict):
        problems.append("body is not a JSON object")
        return {}
    return body


def need(body, key, kind, problems):
    if not isinstance(body.get(key), kind) or (kind is str and not body[key]):
        problems.append("%s missing or not a %s" % (key, kind.__name__))
        return None
    return body[key]


def check(method, path, headers, raw, secret):
    """(service, problems, status, answer)"""
    problems = []
    ctype = (headers.get("Content-Type") or "").split(";")[0].strip().lower()
    if method != "POST":
        problems.append("method %s, not POST" % method)
    if path.startswith("/ntfy/"):
        # https://docs.ntfy.sh/publish/: POST to the topic, the body is the message.
        if not re.fullmatch(r"/ntfy/[-_A-Za-z0-9]{1,64}", path):
            problems.append("not a topic URL: " + path)
        if not raw.strip():
            problems.append("empty message")
        try:
            raw.decode("utf-8")
        except UnicodeDecodeError:
            problems.append("message not UTF-8")
        if headers.get("Priority") not in ("1", "2", "3", "4", "5"):
            problems.append("Priority %r not 1-5" % headers.get("Priority"))
        if not headers.get("Title"):
            problems.append("no Title")
        elif not all(32 <= ord(c) < 127 for c in headers["Title"]):
            problems.append("Title not ASCII or RFC 2047")
        auth = headers.get("Authorization")
        if auth is not None and auth != "Bearer " + secret:
            return "ntfy", problems, 401, {"code": 40101, "http": 401, "error": "unauthorized"}
        return "ntfy", problems, 400 if problems else 200, {"id": "x", "event": "message"}
    if path.startswith("/gotify/"):
        # https://gotify.net/api-docs: POST /message, token in X-Gotify-Key.
        if headers.get("X-Gotify-Key") != secret:
            return "gotify", problems + ["bad X-Gotify-Key"], 401, {"error": "Unauthorized", "errorCode": 401}
        if path != "/gotify/message":
            problems.append("path %s, not /message" % path)
        if ctype != "application/json":
            problems.append("content type %s" % ctype)
        body = json_body(raw, problems)
        need(body, "message", str, problems)
        if "title" in body and not isinstance(body["title"], str):
            problems.append("title not a string")
        if "priority" in body and not isinstance(body["priority"], int):
            problems.append("priority not an integer")
        return "gotify", problems, 400 if problems else 200, {"id": 1}
    m = re.fullmatch(r"/telegram/bot([^/]+)/([A-Za-z]+)", path)
    if path.startswith("/telegram/"):
        # https://core.telegram.org/bots/api#sendmessage
        if not m or m.group(1) != secret:
            return "telegram", problems + ["bad token"], 401, {"ok": False, "error_code": 401,
                                                                "description": "Unauthorized"}
        if m.group(2) != "sendMessage":
            problems.append("method %s, not sendMessage" % m.group(2))
        if ctype != "application/json":
            problems.append("content type %s" % ctype)
        body = json_body(raw, problems)
        if not isinstance(body.get("chat_id"), (int, str)) or body.get("chat_id") == "":
            problems.append("chat_id missing")
        need(body, "text", str, problems)
        if len(body.get("text") or "") > 4096:
            problems.append("text longer than 4096")
        if "disable_notification" in body and not isinstance(body["disable_notification"], bool):
            problems.append("disable_notification not a boolean")
        if problems:
            return "telegram", problems, 400, {"ok": False, "error_code": 400, "description": "; ".join(problems)}
        return "telegram", problems, 200, {"ok": True, "result": {"message_id": 1}}
    if path.startswith("/slack/"):
        # https://api.slack.com/messaging/webhooks: JSON with "text".
        if path != "/slack/services/T000/B000/" + secret:
            return "slack", problems + ["unknown webhook"], 404, "no_service"
        if ctype != "application/json":
            problems.append("content type %s" % ctype)
        body = json_body(raw, problems)
        need(body, "text", str, problems)
        return "slack", problems, 400 if problems else 200, "invalid_payload" if problems else "ok"
    if path.startswith("/discord/"):
        # https://discord.com/developers/docs/resources/webhook#execute-webhook
        if path != "/discord/api/webhooks/1234/" + secret:
            return "discord", problems + ["unknown webhook"], 401, {"message": "Invalid Webhook Token", "code": 50027}
        if ctype != "application/json":
            problems.append("content type %s" % ctype)
        body = json_body(raw, problems)
        embeds = body.get("embeds")
        if not body.get("content") and not embeds:
            problems.append("neither content nor embeds")
        for e in embeds or []:
            if not isinstance(e, dict) or not (e.get("title") or e.get("description")):
                problems.append("an embed without title or description")
            elif "color" in e and not isinstance(e["color"], int):
                problems.append("embed color not an integer")
        return "discord", problems, 400 if problems else 204, None
    if path.startswith("/teams/"):
        # Workflows / incoming webhook: a message with an Adaptive Card attachment.
        if path != "/teams/webhookb2/" + secret:
            return "teams", problems + ["unknown webhook"], 404, None
        if ctype != "application/json":
            problems.append("content type %s" % ctype)
        body = json_body(raw, problems)
        if body.get("type") != "message":
            problems.append("type not message")
        atts = body.get("attachments")
        if not isinstance(atts, list) or not atts:
            problems.append("no attachments")
        for a in atts or []:
            card = a.get("content") if isinstance(a, dict) else None
            if a.get("contentType") != "application/vnd.microsoft.card.adaptive" or not isinstance(card, dict):
                problems.append("attachment not an Adaptive Card")
            elif card.get("type") != "AdaptiveCard" or not card.get("version") or not card.get("body"):
                problems.append("card without type, version or body")
        return "teams", problems, 400 if problems else 202, None
    return "unknown", problems + ["no service at " + path], 404, None


class Handler(http.server.BaseHTTPRequestHandler):
    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        service, problems, status, answer = check(self.command, self.path, self.headers, raw,
                                                  self.server.secret)
        record = {"service": service, "method": self.command, "path": self.path,
                  "headers": {k: v for k, v in self.headers.items()},
                  "body": raw.decode("utf-8", "replace"), "problems": problems}
        with self.server.lock, open(self.server.out_path, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")
        data = b"" if answer is None else (answer if isinstance(answer, str) else json.dumps(answer)).encode()
        self.send_response(status)
        if data:
            self.send_header("Content-Type", "text/plain" if isinstance(answer, str) else "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_POST = do_GET = do_PUT = handle_any

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.out_path = sys.argv[1]
    server.secret = sys.argv[2]
    server.lock = threading.Lock()
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
