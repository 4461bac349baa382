#!/usr/bin/env python3
# What the server holds for requests it keeps, and how it treats readers while its budget is
# spent. Loads, each on a freshly started server:
#   heads-unread  40 clients send a 1 MiB head of 349,000 empty fields for a 16 MB file and never
#                 read the answer;
#   heads-ws      40 clients send such a head as a WebSocket upgrade and keep the connection;
#   long-name     40 WebSocket upgrades whose 1 MiB name cleans to an existing file;
#   slow          300 readers of a 3 MB document's page, each reading 80 KB/s with a receive
#                 buffer of 32 KiB (--reader-rcvbuf), so that the kernel takes little of a page;
#   one-reader    150 clients that ask for that page and never read it (receive buffers of 4 KiB),
#                 and one reader at 80 KB/s.
# For each: VmRSS added over the idle server (at the end of the load and at its peak, VmHWM), how
# many connections the server closed or reset, and for the readers how many got the whole page.
# Usage: bench/server/held.py [LOAD ...]   (all loads by default; slow takes a few minutes)
import argparse
import os
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl

CORPUS = os.environ.get("QUENZEL_CORPUS", os.path.join(bl.REPO, "..", "shared", "bench-corpus"))
PAGE_DOC_BYTES = 3_000_000
EMPTY_FIELDS = b"a:\n" * 349_000
UPGRADE = (b"Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
HOST = b"Host: 127.0.0.1:8080\r\n"


def connect(rcvbuf=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(30)
    s.connect(("127.0.0.1", bl.PORT))
    return s


def mb(kb):
    return f"{kb / 1024:.1f}"


def held_load(q, base, make_head, n, expect_upgrade):
    """n clients send make_head(i) and keep their connections without reading (beyond a 101)."""
    conns = []
    for i in range(n):
        s = connect(4096)
        s.sendall(make_head(i))
        conns.append(s)
    upgraded = 0
    if expect_upgrade:
        for s in conns:
            buf = b""
            while b"\r\n\r\n" not in buf:
                b = s.recv(4096)
                if not b:
                    break
                buf += b
            upgraded += buf.startswith(b"HTTP/1.1 101 ")
    bl.settle(q.pid, quiet=0.5, limit=60.0)
    rss = bl.status_kb(q.pid, "VmRSS")
    hwm = bl.status_kb(q.pid, "VmHWM")
    closed = sum(1 for s in conns if bl.closed_by_server(s))
    for s in conns:
        s.close()
    note = f"{upgraded} of {n} upgraded" if expect_upgrade else ""
    return [mb(rss - base), mb(hwm - base), f"{closed} of {n}", note]


def paced_readers(q, base, n_readers, n_stalled, rate, rcvbuf, limit_s):
    """n_stalled clients that never read and n_readers that read `rate` bytes/s each (a token
    bucket per reader, filled every 20 ms), all asking for /page.md at once."""
    stalled = []
    for _ in range(n_stalled):
        s = connect(4096)
        s.sendall(b"GET /page.md HTTP/1.1\r\n" + HOST + b"\r\n")
        stalled.append(s)
    readers = []
    for _ in range(n_readers):
        s = connect(rcvbuf)
        s.sendall(b"GET /page.md HTTP/1.1\r\n" + HOST + b"Connection: close\r\n\r\n")
        s.setblocking(False)
        readers.append({"sock": s, "data": bytearray(), "tokens": 0.0, "done": False,
                        "reset": False})
    start = last = time.monotonic()
    peak = 0
    while time.monotonic() - start < limit_s:
        active = [r for r in readers if not r["done"]]
        if not active:
            break
        now = time.monotonic()
        for r in active:
            r["tokens"] = min(r["tokens"] + rate * (now - last), rate * 0.5)
            while r["tokens"] >= 1:
                try:
                    b = r["sock"].recv(min(int(r["tokens"]), 65536))
                except BlockingIOError:
                    break
                except ConnectionResetError:
                    r["done"] = r["reset"] = True
                    break
                if not b:
                    r["done"] = True
                    break
                r["data"] += b
                r["tokens"] -= len(b)
        last = now
        peak = max(peak, bl.status_kb(q.pid, "VmRSS"))
        time.sleep(0.02)
    elapsed = time.monotonic() - start
    whole = 0
    for r in readers:
        head, _, body = bytes(r["data"]).partition(b"\r\n\r\n")
        length = None
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        whole += length is not None and len(body) == length
        r["sock"].close()
    hwm = bl.status_kb(q.pid, "VmHWM")
    closed = sum(1 for s in stalled if bl.closed_by_server(s))
    for s in stalled:
        s.close()
    resets = sum(1 for r in readers if r["reset"])
    unfinished = sum(1 for r in readers if not r["done"])
    return [mb(peak - base), mb(hwm - base),
            f"{closed} of {n_stalled} that never read" if n_stalled else "",
            f"{whole} of {n_readers} readers got the whole page, {resets} reset, "
            f"{unfinished} unfinished; {elapsed:.0f} s"]


def main():
    loads = ["heads-unread", "heads-ws", "long-name", "slow", "one-reader"]
    ap = argparse.ArgumentParser()
    ap.add_argument("load", nargs="*", default=loads, help=" ".join(loads))
    ap.add_argument("--readers", type=int, default=300)
    ap.add_argument("--stalled", type=int, default=150)
    ap.add_argument("--rate", type=int, default=80_000, help="bytes per second per reader")
    ap.add_argument("--reader-rcvbuf", type=int, default=32768,
                    help="readers' receive buffer (0: the kernel's own, which grows)")
    ap.add_argument("--wmem-max", type=int, default=0,
                    help="set the loopback's largest socket send buffer (net.ipv4.tcp_wmem) to "
                         "this many bytes, so that the kernel takes little of each page; only in "
                         "a private network namespace (bench/server/netns.sh)")
    a = ap.parse_args()
    for load in a.load:
        if load not in loads:
            ap.error(f"unknown load {load}: choose from {' '.join(loads)}")
    bl.deadline(1800)
    bl.raise_fd_limit()
    if a.wmem_max:
        if os.environ.get("QZ_PRIVATE_NETNS") != "1":
            ap.error("--wmem-max changes a setting of the network namespace: run under "
                     "bench/server/netns.sh")
        with open("/proc/sys/net/ipv4/tcp_wmem", "w") as f:
            f.write(f"4096 16384 {a.wmem_max}")
        print(f"net.ipv4.tcp_wmem in this namespace: 4096 16384 {a.wmem_max}")
    srv_cpu, cli_cpu = bl.pick_cpus(2)
    tmp = bl.tempdir("qz-held-")
    with open(os.path.join(tmp, "a.md"), "w") as f:
        f.write("# a\n")
    with open(os.path.join(tmp, "big.bin"), "wb") as f:
        f.truncate(16_000_000)
    bl.copy_lines(os.path.join(CORPUS, "large.md"), os.path.join(tmp, "page.md"), PAGE_DOC_BYTES)
    print("held:", bl.machine())
    print(f"server on CPU {srv_cpu}, client on CPU {cli_cpu}")
    os.sched_setaffinity(0, {cli_cpu})
    long_name = b".%25" * 262_000 + b"a.md"
    heads = {
        "heads-unread": ("40 heads of 349,000 empty fields, answers (a 16 MB file) unread",
                         lambda i: b"GET /big.bin HTTP/1.1\r\n" + HOST + EMPTY_FIELDS + b"\r\n", False),
        "heads-ws": ("40 WebSockets opened with heads of 349,000 empty fields",
                     lambda i: b"GET /ws/a.md HTTP/1.1\r\n" + HOST + UPGRADE + EMPTY_FIELDS + b"\r\n", True),
        "long-name": (f"40 WebSockets on a {len(long_name) // 1024} KiB name that cleans to a.md",
                      lambda i: b"GET /ws/" + long_name + b" HTTP/1.1\r\n" + HOST + UPGRADE + b"\r\n", True),
    }
    rows = []
    try:
        for load in a.load:
            q = bl.start_quenzel(tmp, srv_cpu, tmp + ".log")
            if q is None:
                print("quenzel: binary not found (build/release/quenzel): not measured")
                return
            try:
                st, body = bl.http_get("/page.md", timeout=30)
                time.sleep(0.3)
                base = bl.status_kb(q.pid, "VmRSS")
                with open(f"/proc/{q.pid}/clear_refs", "w") as f:
                    f.write("5")
                if load in heads:
                    what, make, upgrade = heads[load]
                    rows.append([what] + held_load(q, base, make, 40, upgrade))
                elif load == "slow":
                    rows.append([f"{a.readers} readers of the {len(body) // 1000} kB page at "
                                 f"{a.rate // 1000} KB/s"] +
                                paced_readers(q, base, a.readers, 0, a.rate, a.reader_rcvbuf, 900))
                else:
                    rows.append([f"{a.stalled} clients that never read the page and 1 reader at "
                                 f"{a.rate // 1000} KB/s"] +
                                paced_readers(q, base, 1, a.stalled, a.rate, a.reader_rcvbuf, 300))
                if not q.alive():
                    rows[-1][-1] += " (quenzel exited)"
            finally:
                q.stop()
            print(" | ".join(rows[-1]), flush=True)
        print()
        bl.table(["load", "VmRSS added MB", "VmHWM added MB", "closed by the server", "readers"],
                 rows)
    finally:
        bl.remove_tempdir(tmp)


if __name__ == "__main__":
    main()
