#!/usr/bin/env python3
# Malformed and hostile requests, one connection each: what the server answers (status lines
# in order), whether it then closes the connection, how long the first answer took, whether any
# answer leaks the canary file that sits outside the served directory, and whether the server
# still serves a plain request afterwards. Ends with the process state.
# Usage: bench/server/robust.py
import os
import re
import select
import shutil
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl

H = "Host: 127.0.0.1:8080\r\n"
MIB = 1024 * 1024
LIMIT = MIB + 4096  # largest request header block the server accepts
WS = (f"GET /ws/a.md HTTP/1.1\r\n{H}Connection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")


def get(target, extra="", version="HTTP/1.1"):
    return f"GET {target} {version}\r\n{H}{extra}\r\n".encode("latin-1")


def block_of(total):
    """A GET /f.txt whose header block (request line to the final CRLF CRLF) is total bytes."""
    start = f"GET /f.txt HTTP/1.1\r\n{H}".encode()
    end = b"\r\n"
    fill = total - len(start) - len(end)
    lines = []
    while fill > 0:
        n = min(fill, 4000)
        if n < 6:  # too short for a field line: lengthen the previous one
            lines[-1] = lines[-1][:-2] + b"x" * n + b"\r\n"
            break
        lines.append(b"X: " + b"a" * (n - 5) + b"\r\n")
        fill -= n
    req = start + b"".join(lines) + end
    assert len(req) == total, (len(req), total)
    return req


def single_header(size):
    return get("/f.txt", "X-Big: " + "b" * size + "\r\n")


CASES = [
    ("bad escapes", [
        ("GET /%zz.md", get("/%zz.md"), "400 closed"),
        ("GET /%4.md (one hex digit)", get("/%4.md"), "400 closed"),
        ("GET /f.txt% (escape cut off)", get("/f.txt%"), "400 closed"),
        ("GET /%c0%ae%c0%ae%25secret.txt (overlong UTF-8 dots)", get("/%c0%ae%c0%ae%25secret.txt")),
        ("GET /%00.md (NUL byte)", get("/%00.md")),
        ("GET /f.txt?q=%zz (query not examined)", get("/f.txt?q=%zz"), "200"),
    ]),
    ("line ends", [
        ("bare LF everywhere", b"GET /f.txt HTTP/1.1\nHost: 127.0.0.1:8080\n\n"),
        ("bare LF ending the block only", f"GET /f.txt HTTP/1.1\r\n{H}\n".encode()),
        ("bare CR line ends", b"GET /f.txt HTTP/1.1\rHost: 127.0.0.1:8080\r\r"),
        ("empty lines before the request line", b"\r\n\r\n" + get("/f.txt")),
    ]),
    ("header sizes", [
        ("header block of exactly 1 MiB + 4096 bytes", block_of(LIMIT), "200"),
        ("header block of 1 MiB + 4097 bytes", block_of(LIMIT + 1), "431 closed"),
        ("header block of 16 MiB", block_of(16 * MIB), "431 closed"),
        ("one 70 KB header field", single_header(70 * 1024), "200"),
        ("one 1 MiB header field", single_header(MIB), "200"),
        ("100,000 header fields of 4 bytes", f"GET /f.txt HTTP/1.1\r\n{H}".encode() + b"X:y\r\n" * 100000 + b"\r\n"),
        ("request line with a 1 MiB path", get("/" + "a" * MIB + ".txt")),
        ("request line with a 2 MiB path", get("/" + "a" * (2 * MIB) + ".txt"), "431 closed"),
        ("10 KB method name", ("M" * 10240 + f" /f.txt HTTP/1.1\r\n{H}\r\n").encode()),
    ]),
    ("malformed heads", [
        ("request line alone: GET", b"GET\r\n\r\n"),
        ("four words in the request line", f"GET /f.txt HTTP/1.1 x\r\n{H}\r\n".encode()),
        ("version HTTP/2.0", get("/f.txt", version="HTTP/2.0")),
        ("version HTTP/1.x", get("/f.txt", version="HTTP/1.x")),
        ("version missing", f"GET /f.txt\r\n{H}\r\n".encode()),
        ("lower-case method get", f"get /f.txt HTTP/1.1\r\n{H}\r\n".encode()),
        ("header line without a colon", get("/f.txt", "Bad Header\r\n")),
        ("space before the colon", get("/f.txt", "X-A : b\r\n")),
        ("empty header name", get("/f.txt", ": b\r\n")),
        ("folded header line (obs-fold)", get("/f.txt", "X-A: b\r\n c\r\n")),
        ("control byte in a header value", get("/f.txt", "X-A: b\x01c\r\n")),
        ("NUL in the path", get("/f\x00.txt")),
        ("absolute-form target", get("http://127.0.0.1:8080/f.txt"), "200"),
        ("absolute-form target naming another host", get("http://evil.example/f.txt"), "403"),
        ("asterisk target: OPTIONS *", f"OPTIONS * HTTP/1.1\r\n{H}\r\n".encode()),
        ("CONNECT 127.0.0.1:22", f"CONNECT 127.0.0.1:22 HTTP/1.1\r\n{H}\r\n".encode()),
        ("HTTP/1.1 without Host", b"GET /f.txt HTTP/1.1\r\n\r\n"),
        ("HTTP/1.0 without Host", b"GET /f.txt HTTP/1.0\r\n\r\n"),
        ("HTTP/0.9 style: GET /f.txt", b"GET /f.txt\r\n"),
        ("4 KB of random bytes", os.urandom(4096)),
        ("TLS client hello bytes", bytes.fromhex("16030100a5010000a10303") + os.urandom(160)),
    ]),
    ("bodies", [
        ("POST / with Content-Length 5, then GET /f.txt",
         f"POST / HTTP/1.1\r\n{H}Content-Length: 5\r\n\r\nhello".encode() + get("/f.txt"), "405,200"),
        ("GET with chunked body, then GET /f.txt",
         get("/f.txt", "Transfer-Encoding: chunked\r\n") + b"5\r\nhello\r\n0\r\n\r\n" + get("/f.txt"), "200,200"),
        ("Content-Length: -1", get("/f.txt", "Content-Length: -1\r\n")),
        ("Content-Length: 1x", get("/f.txt", "Content-Length: 1x\r\n")),
        ("two different Content-Length", get("/f.txt", "Content-Length: 1\r\nContent-Length: 2\r\n") + b"ab"),
        ("Content-Length 99999999999999999999999", get("/f.txt", "Content-Length: 99999999999999999999999\r\n")),
        ("Content-Length and chunked together", get("/f.txt", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") + b"0\r\n\r\n"),
        ("Transfer-Encoding: gzip", get("/f.txt", "Transfer-Encoding: gzip\r\n")),
        ("chunk size zz", get("/f.txt", "Transfer-Encoding: chunked\r\n") + b"zz\r\nhello\r\n0\r\n\r\n"),
        ("chunk size 2^72", get("/f.txt", "Transfer-Encoding: chunked\r\n") + b"ffffffffffffffffff\r\nab\r\n"),
        ("Content-Length 1 GB, body never sent", get("/f.txt", "Content-Length: 1000000000\r\n")),
        ("100 pipelined GET /f.txt in one write", get("/f.txt") * 100, "200x100"),
    ]),
    ("ranges", [  # f.txt holds 4000 bytes
        ("Range: bytes=abc", get("/f.txt", "Range: bytes=abc\r\n")),
        ("Range: bytes=5-2", get("/f.txt", "Range: bytes=5-2\r\n")),
        ("Range: bytes=4000-", get("/f.txt", "Range: bytes=4000-\r\n"), "416"),
        ("Range: bytes=-0", get("/f.txt", "Range: bytes=-0\r\n"), "416"),
        ("Range: bytes=", get("/f.txt", "Range: bytes=\r\n")),
        ("Range: bytes=--1", get("/f.txt", "Range: bytes=--1\r\n")),
        ("Range: bytes=0-18446744073709551616", get("/f.txt", "Range: bytes=0-18446744073709551616\r\n")),
        ("Range: bytes=-99999999999999999999", get("/f.txt", "Range: bytes=-99999999999999999999\r\n")),
        ("Range: items=0-1", get("/f.txt", "Range: items=0-1\r\n"), "200"),
        ("Range: bytes=0-0,-1 (two ranges)", get("/f.txt", "Range: bytes=0-0,-1\r\n"), "206"),
        ("Range: 10,000 overlapping ranges 0-3999", get("/f.txt", "Range: bytes=" + ",".join(["0-3999"] * 10000) + "\r\n")),
        ("Range: 20,000 one-byte ranges", get("/f.txt", "Range: bytes=" + ",".join(f"{i % 4000}-{i % 4000}" for i in range(20000)) + "\r\n")),
        ("If-Range with a garbage date", get("/f.txt", "Range: bytes=0-1\r\nIf-Range: garbage\r\n")),
        ("If-Modified-Since: garbage", get("/f.txt", "If-Modified-Since: not a date\r\n")),
    ]),
    ("traversal", [  # canaries secret.txt and secret.md sit one level above the served directory
        ("GET /..%25secret.txt", get("/..%25secret.txt")),
        ("GET /..%25secret.md", get("/..%25secret.md")),
        ("GET /..%25x", get("/..%25x")),
        ("GET /%2e%2e%25secret.txt", get("/%2e%2e%25secret.txt")),
        ("GET /%2e%2e/secret.txt", get("/%2e%2e/secret.txt")),
        ("GET /../secret.txt", get("/../secret.txt")),
        ("GET /..%2fsecret.txt", get("/..%2fsecret.txt")),
        ("GET /..%2Fsecret.md", get("/..%2Fsecret.md")),
        ("GET /..\\secret.txt (raw backslash)", get("/..\\secret.txt")),
        ("GET /..%5csecret.txt", get("/..%5csecret.txt")),
        ("GET /%5c..%5csecret.txt", get("/%5c..%5csecret.txt")),
        ("GET /sub%25..%25..%25secret.txt", get("/sub%25..%25..%25secret.txt")),
        ("GET /sub%25..%25..%25secret.md", get("/sub%25..%25..%25secret.md")),
        ("GET /.%25..%25secret.txt", get("/.%25..%25secret.txt")),
        ("GET /%25%25..%25secret.txt", get("/%25%25..%25secret.txt")),
        ("GET /%25etc%25passwd.txt", get("/%25etc%25passwd.txt")),
        ("GET /sub%5c..%5c..%5csecret.txt", get("/sub%5c..%5c..%5csecret.txt")),
        ("GET /ws/..%25secret.md (upgrade)", WS.replace("/ws/a.md", "/ws/..%25secret.md").encode()),
    ]),
    ("websocket", [
        ("GET /ws/a.md without upgrade headers", get("/ws/a.md"), "400"),
        ("upgrade with Sec-WebSocket-Version 8", WS.replace("Version: 13", "Version: 8").encode(), "400"),
        ("upgrade with Origin null", WS.replace(H, H + "Origin: null\r\n").encode(), "403"),
        ("upgrade, then data in the same write", WS.encode() + b"\x81\x85abcd" + b"12345", "closed"),
        ("upgrade, then an unmasked client frame", WS.encode(), "101 closed"),
        ("upgrade, then a frame of length 2^63", WS.encode(), "101 closed"),
        ("upgrade on a missing file", WS.replace("/ws/a.md", "/ws/missing.md").encode(), "101 closed"),
    ]),
]

# bytes sent after the 101 for the websocket cases that need it
AFTER_101 = {
    "upgrade, then an unmasked client frame": b"\x81\x05hello",
    "upgrade, then a frame of length 2^63": b"\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00abcd",
}


def exchange(data, after101=None, quiet=0.4, limit=5.0):
    """Sends data and reads until the peer closes or stays quiet; returns (bytes, end, first ms)."""
    s = socket.create_connection(("127.0.0.1", bl.PORT), timeout=limit)
    s.setblocking(False)
    got, end, first = b"", None, None
    t0 = time.perf_counter()
    view = memoryview(data)
    deadline = t0 + limit
    sent101 = after101 is None
    try:
        while time.perf_counter() < deadline:
            want_w = len(view) > 0
            r, w, _ = select.select([s], [s] if want_w else [], [], quiet if not want_w else 0.5)
            if w:
                try:
                    n = s.send(view[:1 << 20])
                    view = view[n:]
                except BlockingIOError:
                    pass
                except (BrokenPipeError, ConnectionResetError):
                    end = "closed while sending"
                    view = view[len(view):]
            if r:
                try:
                    b = s.recv(1 << 20)
                except ConnectionResetError:
                    end = end or "reset"
                    break
                if not b:
                    end = end or "closed"
                    break
                if first is None:
                    first = (time.perf_counter() - t0) * 1e3
                got += b
                if not sent101 and b"\r\n\r\n" in got:
                    sent101 = True
                    if got.startswith(b"HTTP/1.1 101"):
                        view = memoryview(after101)
                continue
            if not r and not w and not want_w:
                end = end or "kept open"
                break
        else:
            end = end or "kept open (time limit)"
    finally:
        s.close()
    return got, end, first


def healthy(q):
    try:
        st, body = bl.http_get("/f.txt", timeout=3)
        return q.alive() and st == 200 and body == F_TXT
    except OSError:
        return False


F_TXT = b"0123456789" * 399 + b"END-OF-TXT"


def main():
    bl.deadline(600)
    tmp = bl.tempdir("qz-robust-")
    docs = os.path.join(tmp, "docs")
    os.makedirs(os.path.join(docs, "sub"))
    with open(os.path.join(docs, "f.txt"), "wb") as f:
        f.write(F_TXT)
    with open(os.path.join(docs, "a.md"), "w") as f:
        f.write("# A\n\ntext\n")
    with open(os.path.join(docs, "sub", "b.md"), "w") as f:
        f.write("# B\n")
    for n in ("secret.txt", "secret.md"):
        with open(os.path.join(tmp, n), "w") as f:
            f.write("CANARY-OUTSIDE-SERVED-DIR\n")
    srv_cpu, cli_cpu = bl.pick_cpus(2)
    print("robustness:", bl.machine())
    q = None
    try:
        q = bl.start_quenzel(docs, srv_cpu, os.path.join(tmp, "quenzel.log"))
        if q is None:
            print("quenzel: binary not found (build/release/quenzel): not measured")
            return
        os.sched_setaffinity(0, {cli_cpu})
        rows = []
        fails = 0
        mismatches = 0
        for group, cases in CASES:
            for label, data, *want in cases:
                got, end, first = exchange(data, AFTER_101.get(label))
                statuses = [m.decode() for m in re.findall(rb"HTTP/1\.[01] (\d{3}(?: [^\r\n]*)?)", got)]
                if len(statuses) > 3:
                    shown = f"{len(statuses)} answers: " + ", ".join(sorted(set(statuses)))
                else:
                    shown = ", ".join(statuses) if statuses else ("no answer" if not got else f"{len(got)} bytes, no status line")
                if len(shown) > 70:
                    shown = shown[:67] + "..."
                if len(shown) > 70:
                    shown = shown[:67] + "..."
                if got.startswith(b"HTTP/1.1 101") and len(got) > got.index(b"\r\n\r\n") + 4:
                    shown += " + frames"
                leak = b"CANARY" in got
                verdict = ""
                if want:
                    codes = [x[:3] for x in statuses]
                    w = want[0].split()
                    seen = f"{codes[0]}x{len(codes)}" if len(codes) > 3 and len(set(codes)) == 1 else ",".join(codes)
                    good = (w[0] == "closed" or seen == w[0]) and ("closed" not in w or end.startswith(("closed", "reset")))
                    verdict = f"{want[0]}: {'ok' if good else 'DIFFERS'}"
                    mismatches += not good
                ok = healthy(q)
                fails += (not ok) + leak
                rows.append([group, label, shown, end, f"{first:.1f}" if first is not None else "-",
                             "LEAK" if leak else "no", "yes" if ok else "NO", verdict])
        print()
        bl.table(["group", "request", "answer(s)", "then", "first byte ms", "canary", "serving after", "expected"], rows)
        print()
        print(f"{len(rows)} requests; server alive: {q.alive()}; open fds now {bl.fd_count(q.pid)}; "
              f"RSS {bl.status_kb(q.pid, 'VmRSS')} kB; failures (not serving or leak): {fails}; "
              f"answers that differ from the expected column: {mismatches}")
    finally:
        if q is not None:
            q.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
