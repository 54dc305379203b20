#!/usr/bin/env python3
"""The exporter program on loopback against clients that mean harm: request
bodies sent a byte at a time (without, with wrong and with good credentials,
and over TLS without the client certificate), a scrape timeout header of a
day against a device that never answers, a flood of wrong passwords while
Prometheus's probes must still be answered, and target names that would
forge lines in the exporter's log. Each case says what it expected and what
came; every wait is bounded.

Usage: hostile_clients.py EXPORTER WDSIM [CASE...]
       hostile_clients.py EXPORTER WDSIM --flood-figures N SECONDS
The second form prints the latency of authenticated probes under N
wrong-password connections, and the authenticated throughput (for
docs/BENCHMARKS.md)."""

import base64
import multiprocessing
import os
import queue
import random
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

EXPORTER, WDSIM = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="sentrova-hostile-")
children = []
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


def start(args, log, ready, limit=5.0):
    """Starts a child with stderr (and stdout) to `log`; waits for `ready` in it."""
    out = open(os.path.join(work, log), "w")
    p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
    children.append(p)
    end = time.time() + limit
    while time.time() < end:
        text = open(os.path.join(work, log)).read()
        if ready in text:
            return p, text
        if p.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError("%s did not start: %s" % (args[0], open(os.path.join(work, log)).read()))


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def wdsim(*args):
    p, text = start([WDSIM, "--port", "0", *args], "wdsim-%d.log" % len(children), "port ")
    port = int(text.split("port ", 1)[1].split()[0])
    return p, port


def exporter(settings, *args, log="exporter.log"):
    p, text = start([EXPORTER, "--config", settings, "--listen", "127.0.0.1:0", *args], log, "listening on")
    port = int(text.split("listening on 127.0.0.1:", 1)[1].split(":")[0])
    return p, port


def settings(entries, name="settings.ini"):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(b"[Watchdogs]\nCount=%d\n" % len(entries))
        for i, (n, port) in enumerate(entries):
            f.write(b"[Watchdog%d]\nName=%s\nAddress=127.0.0.1\nPort=%d\n" % (i, n, port))
    return path


def run(*args):
    subprocess.run(args, check=True, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def bcrypt_hash(user, password, cost=10):
    out = subprocess.run(["htpasswd", "-nbBC", str(cost), user, password], check=True, capture_output=True,
                         text=True).stdout
    return out.strip().split(":", 1)[1]


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def connect(port, tls_context=None):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    if tls_context is not None:
        s = tls_context.wrap_socket(s, server_hostname="127.0.0.1")
    return s


def read_reply(s, limit):
    """What the server sends until it closes or `limit` seconds pass: (bytes, closed, seconds)."""
    start_at = time.time()
    data = b""
    closed = False
    s.settimeout(0.1)
    while time.time() - start_at < limit:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        except (ConnectionResetError, ssl.SSLError, OSError):
            closed = True
            break
        if not chunk:
            closed = True
            break
        data += chunk
    return data, closed, time.time() - start_at


def status_of(reply):
    try:
        return int(reply.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


def get(port, path, headers=None, limit=10.0, tls_context=None):
    """One request on a connection of its own: (status, body)."""
    s = connect(port, tls_context)
    head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" % path
    for k, v in (headers or {}).items():
        head += "%s: %s\r\n" % (k, v)
    s.sendall((head + "\r\n").encode())
    data, _, _ = read_reply(s, limit)
    s.close()
    body = data.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in data else b""
    return status_of(data), body


def slow_body(port, method, path, auth, tls_context=None, limit=3.0):
    """A complete head announcing a megabyte, then two bytes and a byte every
    0.5 s: the reply must come, and the connection close, before the body."""
    s = connect(port, tls_context)
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n" % (method, path)
    if auth:
        head += "Authorization: %s\r\n" % auth
    s.sendall((head + "\r\nab").encode())
    stop_trickle = threading.Event()

    def trickle():
        while not stop_trickle.wait(0.5):
            try:
                s.send(b"x")
            except OSError:
                return

    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    data, closed, seconds = read_reply(s, limit)
    stop_trickle.set()
    t.join()
    s.close()
    return status_of(data), closed, seconds


# --- cases -------------------------------------------------------------------

def case_slow_body():
    """Credentials, a required client certificate and the method are judged
    from the head alone: 401/403/405/400 and the connection closed at once."""
    _, wd = wdsim()
    conf = settings([(b"wd", wd)])
    with open(os.path.join(work, "web.yml"), "w") as f:
        f.write("basic_auth_users:\n  prometheus: '%s'\n" % bcrypt_hash("prometheus", "good secret"))
    p, port = exporter(conf, "--web-config", os.path.join(work, "web.yml"), "--header-timeout", "30")
    good, wrong = basic("prometheus", "good secret"), basic("prometheus", "wrong")
    table = [
        ("POST without credentials", "POST", "/probe?target=wd", None, 401),
        ("POST with a wrong password", "POST", "/probe?target=wd", wrong, 401),
        ("POST with an unknown user", "POST", "/metrics", basic("mallory", "x"), 401),
        ("POST with good credentials", "POST", "/probe?target=wd", good, 405),
        ("GET with a body and good credentials", "GET", "/probe?target=wd", good, 400),
        ("GET with a body and no credentials", "GET", "/metrics", None, 401),
    ]
    for what, method, path, auth, expected in table:
        status, closed, seconds = slow_body(port, method, path, auth)
        if status != expected or not closed:
            fail("slow body, %s: expected %d and the connection closed within 3 s; got %s, %s after %.1f s"
                 % (what, expected, status or "no reply", "closed" if closed else "still open", seconds))
    # Meanwhile and after, an authenticated scrape works.
    status, body = get(port, "/probe?target=wd", {"Authorization": good})
    if status != 200 or b"sentrova_up 1" not in body:
        fail("slow body: an authenticated probe after the attack gave %d" % status)
    stop(p)


def tls_files():
    def quiet(*args):
        run("openssl", *args)
    quiet("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
          "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=hostile-test-ca")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    quiet("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
          "-out", "server.csr", "-subj", "/CN=server")
    quiet("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
          "-out", "server.crt", "-extfile", "server.ext")


def case_tls_without_client_certificate():
    """With a required client certificate and basic auth, a client with no
    certificate gets 403 before its body, even with good credentials."""
    _, wd = wdsim()
    conf = settings([(b"wd", wd)])
    tls_files()
    with open(os.path.join(work, "web-tls.yml"), "w") as f:
        f.write("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
                "basic_auth_users:\n  prometheus: '%s'\n" % bcrypt_hash("prometheus", "good secret", 5))
    p, port = exporter(conf, "--web-config", os.path.join(work, "web-tls.yml"), "--header-timeout", "30",
                       log="exporter-tls.log")
    context = ssl.create_default_context(cafile=os.path.join(work, "ca.crt"))
    for what, auth in [("no credentials", None), ("good credentials", basic("prometheus", "good secret"))]:
        status, closed, seconds = slow_body(port, "POST", "/probe?target=wd", auth, context)
        if status != 403 or not closed:
            fail("TLS without a client certificate, slow body, %s: expected 403 and closed within 3 s; got %s, %s "
                 "after %.1f s" % (what, status or "no reply", "closed" if closed else "still open", seconds))
    stop(p)


def case_day_long_scrape_timeout():
    """Scrapes asking for 86 400 s against a device that never answers: past
    --max-waiting (default 8) a scrape gets 503 at once; /metrics stays
    answerable; the probe ends when its clients go; the header is cut to
    --max-scrape-timeout."""
    _, silent = wdsim("--fault", "silent")
    conf = settings([(b"silent", silent)])
    day = {"X-Prometheus-Scrape-Timeout-Seconds": "86400"}
    p, port = exporter(conf, log="exporter-day.log")  # the defaults
    waiting = []
    for _ in range(8):
        s = connect(port)
        s.sendall(b"GET /probe?target=silent HTTP/1.1\r\nHost: x\r\nX-Prometheus-Scrape-Timeout-Seconds: 86400\r\n\r\n")
        waiting.append(s)
    time.sleep(0.5)  # the eight are waiting on the device now
    t0 = time.time()
    status, _ = get(port, "/probe?target=silent", day, limit=3)
    if status != 503 or time.time() - t0 > 2:
        fail("a ninth scrape of one silent device past the default --max-waiting 8: expected 503 at once; got %s "
             "after %.1f s" % (status or "no reply", time.time() - t0))
    t0 = time.time()
    status, body = get(port, "/metrics", limit=5)
    if status != 200 or time.time() - t0 > 2:
        fail("/metrics while scrapes wait on a silent device: got %d after %.1f s" % (status, time.time() - t0))
    if b"sentrova_exporter_probes_in_flight 8" not in body:
        fail("expected 8 probes in flight while the scrapes wait")
    for s in waiting:
        s.close()
    end = time.time() + 5
    in_flight = []
    while time.time() < end:
        _, body = get(port, "/metrics", limit=5)
        in_flight = [line for line in body.split(b"\n") if line.startswith(b"sentrova_exporter_probes_in_flight ")]
        if in_flight == [b"sentrova_exporter_probes_in_flight 0"]:
            break
        time.sleep(0.1)
    else:
        fail("the probes of clients that went away did not end within 5 s: %s" % in_flight)
    stop(p)

    p, port = exporter(conf, "--max-scrape-timeout", "2", log="exporter-day2.log")
    t0 = time.time()
    status, body = get(port, "/probe?target=silent", day, limit=10)
    seconds = time.time() - t0
    if status != 200 or b"sentrova_up 0" not in body or seconds > 4:
        fail("86400 s header, silent device: expected sentrova_up 0 within the 2 s cap; got %d after %.1f s"
             % (status, seconds))
    stop(p)


def attack(port, connections, stop_at, results):
    """`connections` keep-alive clients sending wrong passwords (a new one
    each time) as fast as they are answered, until `stop_at`; the replies by
    status go into the queue `results`."""
    replies = {}
    lock = threading.Lock()

    def attacker():
        try:
            s = connect(port)
        except OSError:
            return
        s.settimeout(5)
        buf = b""
        while time.time() < stop_at:
            head = ("GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n\r\n"
                    % basic("prometheus", "guess%d" % random.getrandbits(48))).encode()
            try:
                s.sendall(head)
                while b"\r\n\r\n" not in buf:
                    chunk = s.recv(65536)
                    if not chunk:
                        raise OSError("closed")
                    buf += chunk
                head_end = buf.index(b"\r\n\r\n") + 4
                length = 0
                for line in buf[:head_end].split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                while len(buf) < head_end + length:
                    chunk = s.recv(65536)
                    if not chunk:
                        raise OSError("closed")
                    buf += chunk
                status = status_of(buf)
                closing = b"connection: close" in buf[:head_end].lower()
                buf = buf[head_end + length:]
            except (OSError, ValueError):
                status, closing = "error", True
            with lock:
                replies[status] = replies.get(status, 0) + 1
            if closing:
                try:
                    s.close()
                    s = connect(port)
                    s.settimeout(5)
                    buf = b""
                except OSError:
                    return
        s.close()

    threads = [threading.Thread(target=attacker, daemon=True) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, stop_at - time.time()) + 20)
    results.put(replies)


def flood(port, auth_good, connections, seconds, wd_name):
    """A flood of wrong passwords from `connections` connections (in worker
    processes, so that the measuring client is not starved of the
    interpreter); meanwhile one client probes with the right credentials.
    Returns (latencies of the good probes, their statuses, flood replies by
    status)."""
    stop_at = time.time() + seconds
    results = multiprocessing.Queue()
    workers = max(1, min(8, connections // 50))
    procs = [multiprocessing.Process(target=attack, args=(port, connections // workers + (i < connections % workers),
                                                          stop_at, results))
             for i in range(workers)]
    for pr in procs:
        pr.start()
    time.sleep(min(1.0, seconds / 4))  # the flood is on
    latencies, statuses = [], []
    while time.time() < stop_at - 0.2 or not latencies:
        t0 = time.time()
        try:
            status, body = get(port, "/probe?target=" + wd_name, {"Authorization": auth_good}, limit=15)
        except OSError:
            status = 0
        latencies.append(time.time() - t0)
        statuses.append(status)
    replies = {}
    for pr in procs:
        try:
            for k, v in results.get(timeout=max(0.0, stop_at - time.time()) + 30).items():
                replies[k] = replies.get(k, 0) + v
        except queue.Empty:
            pass
    for pr in procs:
        pr.join(10)
        if pr.is_alive():
            pr.kill()
    return latencies, statuses, replies


def flood_setup(cost=10):
    _, wd = wdsim()
    conf = settings([(b"wd", wd)])
    web = os.path.join(work, "web-flood.yml")
    with open(web, "w") as f:
        f.write("basic_auth_users:\n  prometheus: '%s'\n" % bcrypt_hash("prometheus", "good secret", cost))
    return conf, web


def case_password_flood():
    """Wrong passwords from many connections: a bounded number of bcrypt
    checks at once and 429 beyond, so authenticated probes stay fast."""
    conf, web = flood_setup()
    p, port = exporter(conf, "--web-config", web, log="exporter-flood.log")
    good = basic("prometheus", "good secret")
    get(port, "/probe?target=wd", {"Authorization": good})  # Prometheus scraped before the flood began
    latencies, statuses, replies = flood(port, good, 200, 4.0, "wd")
    stop(p)
    print("password flood: 200 connections, %d authenticated probes, median %.3f s, max %.3f s; flood replies %s"
          % (len(latencies), statistics.median(latencies) if latencies else -1, max(latencies or [-1]), replies),
          flush=True)
    if not latencies or any(s != 200 for s in statuses):
        fail("password flood: authenticated probes answered %s" % statuses)
    elif statistics.median(latencies) > 1.0:
        fail("password flood: authenticated probes took a median of %.2f s (more than 1 s)"
             % statistics.median(latencies))
    if replies.get(429, 0) == 0:
        fail("password flood: no wrong-password request was told 429 (%s)" % replies)


def case_log_lines():
    """Names that hold a newline or escape bytes are escaped in the log; a
    refused probe is logged once per target and reason, with a suggestion."""
    _, wd = wdsim()
    dead = socket.socket()
    dead.bind(("127.0.0.1", 0))  # bound, never listening: connects are refused
    conf = settings([(b"Gone Rack", wd), (b"Rack\x1b[31m", dead.getsockname()[1])])
    p, port = exporter(conf, log="exporter-log.log")
    forged = "/probe?target=x%0A2027-01-01T00:00:00Z%20probe%20of%20y%20failed%20(ok)%1B%5B2J"
    get(port, forged)
    get(port, "/probe?target=Gone%20rack")
    get(port, "/probe?target=Gone%20rack")
    get(port, "/probe?target=Rack%1B%5B31m")
    time.sleep(0.3)
    stop(p)
    dead.close()
    raw = open(os.path.join(work, "exporter-log.log"), "rb").read()
    lines = raw.split(b"\n")
    if b"\x1b" in raw:
        fail("an escape byte reached the exporter's log: %r" % raw)
    if any(line.startswith(b"2027-01-01T00:00:00Z") for line in lines):
        fail("a target forged a line of the exporter's log: %r" % raw)
    if not any(b"refused (unknown_target)" in line and b"x\\n2027-01-01T00:00:00Z" in line for line in lines):
        fail("the refused target with a newline is not logged escaped on one line: %r" % raw)
    gone = [line for line in lines if b"probe of 'Gone rack' refused (unknown_target)" in line]
    if len(gone) != 1 or b'did you mean "Gone Rack"?' not in gone[0]:
        fail("expected one refusal line for 'Gone rack' with did you mean \"Gone Rack\"; got %r" % gone)
    if not any(b"Rack\\x1b[31m" in line and b"failed (refused)" in line for line in lines):
        fail("the failed probe of a name with an escape byte is not logged escaped: %r" % raw)


CASES = {
    "slow_body": case_slow_body,
    "tls_without_client_certificate": case_tls_without_client_certificate,
    "day_long_scrape_timeout": case_day_long_scrape_timeout,
    "password_flood": case_password_flood,
    "log_lines": case_log_lines,
}


def main():
    try:
        if len(sys.argv) > 3 and sys.argv[3] == "--flood-figures":
            connections, seconds = int(sys.argv[4]), float(sys.argv[5])
            conf, web = flood_setup()
            p, port = exporter(conf, "--web-config", web, log="exporter-figures.log")
            good = basic("prometheus", "good secret")
            get(port, "/probe?target=wd", {"Authorization": good})
            # Throughput of authenticated probes alone, then under the flood.
            n, t0 = 0, time.time()
            while time.time() - t0 < seconds:
                status, _ = get(port, "/probe?target=wd", {"Authorization": good})
                n += status == 200
            print("authenticated probes alone (one client, a connection each): %.0f/s" % (n / (time.time() - t0)))
            latencies, statuses, replies = flood(port, good, connections, seconds, "wd")
            latencies.sort()
            print("under %d wrong-password connections: %d probes, %d answered 200, median %.3f s, p90 %.3f s, "
                  "max %.3f s; flood replies %s" % (connections, len(latencies), statuses.count(200),
                                                    statistics.median(latencies),
                                                    latencies[int(len(latencies) * 0.9)], latencies[-1], replies))
            stop(p)
            return 0
        chosen = sys.argv[3:] or list(CASES)
        for name in chosen:
            print("case " + name, flush=True)
            CASES[name]()
        return 1 if failures else 0
    finally:
        for c in children:
            stop(c)
        if failures:
            for f in sorted(os.listdir(work)):
                if f.endswith(".log"):
                    print("--- " + f)
                    print(open(os.path.join(work, f), errors="replace").read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
