#!/usr/bin/env python3
"""A stand-in for the star-pack download service, on 127.0.0.1 only.

POST /pack/<switch> answers the service request (JSON); GET /file/<switch>/<name>
serves a few-KB "gaia_lv_test.cat" with real Range support. Every request is
logged to --log as one line: METHOD PATH RANGE (RANGE "-" when absent).

Switches (the endpoint path's last part):
  ok            the pack, with its digest
  upper         the digest in upper case
  folders       the name has folders before it
  norange       the file ignores Range (always 200 and the whole file)
  416           a Range request is answered 416
  drop          a request without Range breaks off mid-file
  wrongdigest   another file's digest
  nodigest      no digest
  badname       a name that is not a catalog name
  error         ok false with an "error" text (with markup in it)
  noerror       ok false without a text
  403           HTTP 403 with ok false
  redirect      the file redirects to plain http on another host
  short         the offer announces fewer bytes than the file has
  slow          a request without Range sends half the file, then waits 60 s

  fake_starpack_service.py [--log FILE] --port-file FILE      serve until killed
  fake_starpack_service.py [--log FILE] --switch S --run CMD...
        serve, run CMD with LVS_PACK_URL=http://127.0.0.1:<port>/pack/S, exit
        with its status.
"""
import hashlib
import http.server
import json
import os
import subprocess
import sys
import threading
import time

SIZE = 6000
DATA = bytes((i * 7 + 3) % 256 for i in range(SIZE))
DIGEST = hashlib.sha256(DATA).hexdigest()
NAME = "gaia_lv_test.cat"
LOG = None
LOCK = threading.Lock()


def log(line):
    if LOG:
        with LOCK, open(LOG, "a") as f:
            f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        log("POST %s %s %s" % (self.path, self.headers.get("Content-Type", "-"), body.decode("utf-8", "replace")))
        switch = self.path.rstrip("/").split("/")[-1]
        offer = {"ok": True, "name": NAME, "sha256": DIGEST, "size": SIZE, "url": "../file/%s/%s" % (switch, NAME)}
        status = 200
        if switch == "upper":
            offer["sha256"] = DIGEST.upper()
        elif switch == "folders":
            offer["name"] = "some/folders/" + NAME
        elif switch == "wrongdigest":
            offer["sha256"] = hashlib.sha256(b"another file").hexdigest()
        elif switch == "nodigest":
            del offer["sha256"]
        elif switch == "badname":
            offer["name"] = "evil.sh"
        elif switch == "error":
            offer = {"ok": False, "error": "<b>Quota</b> exceeded for today."}
        elif switch == "noerror":
            offer = {"ok": False}
        elif switch == "short":
            offer["size"] = SIZE // 2
        elif switch == "403":
            offer = {"ok": False}
            status = 403
        self.reply(status, json.dumps(offer).encode())

    def do_GET(self):
        rng = self.headers.get("Range")
        log("GET %s %s" % (self.path, rng or "-"))
        parts = self.path.split("/")
        if len(parts) < 4 or parts[1] != "file":
            self.reply(404, b"{}")
            return
        switch = parts[2]
        if switch == "redirect":
            self.send_response(302)
            self.send_header("Location", "http://starpack.invalid/" + NAME)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start = 0
        if rng and switch != "norange":
            if switch == "416":
                self.reply(416, b"", headers=[("Content-Range", "bytes */%d" % SIZE)])
                return
            start = int(rng.split("=")[1].split("-")[0])
            if start >= SIZE:
                self.reply(416, b"", headers=[("Content-Range", "bytes */%d" % SIZE)])
                return
            body = DATA[start:]
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, SIZE - 1, SIZE))
        else:
            body = DATA
            self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if switch == "drop" and not rng:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if switch == "slow" and not rng:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(60)
        try:
            self.wfile.write(body if not (switch == "slow" and not rng) else body[len(body) // 2:])
        except OSError:
            pass


def main():
    global LOG
    args = sys.argv[1:]
    switch = "ok"
    port_file = None
    cmd = None
    while args:
        a = args.pop(0)
        if a == "--log":
            LOG = args.pop(0)
        elif a == "--switch":
            switch = args.pop(0)
        elif a == "--port-file":
            port_file = args.pop(0)
        elif a == "--run":
            cmd = args
            break
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    if cmd is None:
        if port_file:
            with open(port_file + ".tmp", "w") as f:
                f.write(str(port))
            os.replace(port_file + ".tmp", port_file)
        # Bounded life: a test that forgets the service does not leave it running.
        threading.Timer(600, server.shutdown).start()
        server.serve_forever()
        return 0
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, LVS_PACK_URL="http://127.0.0.1:%d/pack/%s" % (port, switch))
    try:
        status = subprocess.call(cmd, env=env, timeout=300)
    except subprocess.TimeoutExpired:
        status = 124
    server.shutdown()
    return status


if __name__ == "__main__":
    sys.exit(main())
