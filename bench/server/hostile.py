#!/usr/bin/env python3
# Memory under hostile loads, against the server's budget for bytes held on behalf of clients:
# (1) 1,000 connections that each send 1 MB of a request head and never end it; (2) 50 clients
# that ask for the document page of a 3.4 MB Markdown file (the first 3.4 MB of the corpus's
# large.md) and never read it. For each: the server's VmRSS (sampled while the load builds up,
# and VmHWM, the peak), how many of the hostile connections the server closed, and the latency
# of requests of a reading client (a 1 KiB file, 50 requests on one keep-alive connection) once
# the server has taken in the load, while the hostile connections stay open.
# Usage: bench/server/hostile.py [--heads N] [--head-bytes B] [--stalled N]
import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl

CORPUS = os.path.join(os.environ.get("QUENZEL_CORPUS", os.path.join(bl.REPO, "..", "shared", "bench-corpus")),
                      "large.md")
DOC_BYTES = 3_400_000


def reset_peak(pid):
    """Resets VmHWM to the current RSS where the kernel allows it (clear_refs 5)."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def probe(n=50):
    """n requests of /f.txt on one keep-alive connection; times in ms."""
    out = []
    with socket.create_connection(("127.0.0.1", bl.PORT), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = b""
        for _ in range(n):
            t = time.perf_counter()
            s.sendall(b"GET /f.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n")
            st, _, _, buf = bl.read_response(s, buf)
            out.append((time.perf_counter() - t) * 1e3)
            if st != 200:
                raise RuntimeError(f"status {st} on the probe connection")
    return out


def lat_text(xs):
    return f"median {bl.median(xs):.3f}, p99 {bl.pct(xs, 99):.3f}, max {max(xs):.3f}"


def heads_load(q, n, size, rows):
    reset_peak(q.pid)
    head = b"GET /f.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Fill: " + b"a" * (size - 60)
    conns, failed, peak = [], 0, 0
    t0 = time.perf_counter()
    for i in range(n):
        s = socket.create_connection(("127.0.0.1", bl.PORT), timeout=10)
        try:
            s.sendall(head)
        except OSError:
            failed += 1  # closed by the server while sending
        conns.append(s)
        if i % 50 == 49:
            peak = max(peak, bl.status_kb(q.pid, "VmRSS"))
    built = time.perf_counter() - t0
    bl.settle(q.pid, quiet=0.3, limit=30.0)
    peak = max(peak, bl.status_kb(q.pid, "VmRSS"))
    lat = probe()
    rss = bl.status_kb(q.pid, "VmRSS")
    hwm = bl.status_kb(q.pid, "VmHWM")
    closed = sum(1 for s in conns if bl.closed_by_server(s))
    rows.append([f"{n} unfinished heads of {size // 1000} kB", max(peak, rss), hwm, rss,
                 f"{closed} of {n}", lat_text(lat)])
    for s in conns:
        s.close()
    print(f"heads: sent in {built:.1f} s; {failed} connections failed while sending")


def stalled_load(q, n, rows):
    reset_peak(q.pid)
    conns, peak = [], 0
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        s.connect(("127.0.0.1", bl.PORT))
        s.sendall(b"GET /big.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n")
        conns.append(s)
        peak = max(peak, bl.status_kb(q.pid, "VmRSS"))
    bl.settle(q.pid, quiet=0.3, limit=30.0)
    peak = max(peak, bl.status_kb(q.pid, "VmRSS"))
    lat = probe()
    rss = bl.status_kb(q.pid, "VmRSS")
    hwm = bl.status_kb(q.pid, "VmHWM")
    closed = sum(1 for s in conns if bl.closed_by_server(s))
    # A reader of the same page meanwhile: the whole page, timed.
    t = time.perf_counter()
    st, body = bl.http_get("/big.md", timeout=30)
    page_ms = (time.perf_counter() - t) * 1e3
    rows.append([f"{n} stalled readers of the 3.4 MB document's page", max(peak, rss), hwm, rss,
                 f"{closed} of {n}", lat_text(lat)])
    for s in conns:
        s.close()
    print(f"stalled: a reader's GET /big.md meanwhile: status {st}, {len(body)} bytes, "
          f"{page_ms:.1f} ms")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--heads", type=int, default=1000)
    ap.add_argument("--head-bytes", type=int, default=1_000_000)
    ap.add_argument("--stalled", type=int, default=50)
    a = ap.parse_args()
    bl.deadline(600)
    bl.raise_fd_limit()
    srv_cpu, cli_cpu = bl.pick_cpus(2)
    tmp = bl.tempdir("qz-hostile-")
    with open(os.path.join(tmp, "f.txt"), "w") as f:
        f.write("x" * 1023 + "\n")
    bl.copy_lines(CORPUS, os.path.join(tmp, "big.md"), DOC_BYTES)
    print("hostile:", bl.machine())
    print(f"server on CPU {srv_cpu}, client on CPU {cli_cpu}")
    os.sched_setaffinity(0, {cli_cpu})
    q = None
    try:
        q = bl.start_quenzel(tmp, srv_cpu, tmp + ".log")
        if q is None:
            print("quenzel: binary not found (build/release/quenzel): not measured")
            return
        time.sleep(0.5)
        rows = []
        base = probe()
        rows.append(["idle", bl.status_kb(q.pid, "VmRSS"), bl.status_kb(q.pid, "VmHWM"),
                     bl.status_kb(q.pid, "VmRSS"), "", lat_text(base)])
        heads_load(q, a.heads, a.head_bytes, rows)
        time.sleep(0.5)
        stalled_load(q, a.stalled, rows)
        print()
        bl.table(["load", "VmRSS peak sampled kB", "VmHWM kB", "VmRSS at probe kB",
                  "closed by the server", "probe request latency, ms"], rows)
        print("bars: RSS < 300 MB (292969 kB) under each load; probe requests < 10 ms")
        if not q.alive():
            print("note: quenzel exited during the run")
    finally:
        if q is not None:
            q.stop()
        bl.remove_tempdir(tmp)


if __name__ == "__main__":
    main()
