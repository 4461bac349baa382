#!/usr/bin/env python3
# Memory of the server: RSS and RssAnon (/proc/PID/status) idle after start and after some
# requests; then with 1,000 idle keep-alive connections open (each after one request), RSS and
# the latency of requests on another connection meanwhile; then after those are closed.
# Usage: bench/server/memory.py [--connections N]
import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl


def snapshot(pid):
    return (bl.status_kb(pid, "VmRSS"), bl.status_kb(pid, "RssAnon"), bl.status_kb(pid, "RssFile"),
            bl.fd_count(pid))


def request(sock, path):
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n".encode())
    st, _, body, rest = bl.read_response(sock)
    return st, body


def latencies(path, n):
    """n requests one after another on one new keep-alive connection; times in ms."""
    out = []
    with socket.create_connection(("127.0.0.1", bl.PORT), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(n):
            t = time.perf_counter()
            st, _ = request(s, path)
            out.append((time.perf_counter() - t) * 1e3)
            if st != 200:
                raise RuntimeError(f"status {st} on the probe connection")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--connections", type=int, default=1000)
    a = ap.parse_args()
    bl.deadline(300)
    bl.raise_fd_limit()
    srv_cpu, cli_cpu = bl.pick_cpus(2)
    tmp = bl.tempdir("qz-mem-")
    with open(os.path.join(tmp, "f.txt"), "w") as f:
        f.write("x" * 1000 + "\n")
    with open(os.path.join(tmp, "a.md"), "w") as f:
        f.write("# A\n\nSome *text*.\n")
    print("memory:", bl.machine())
    print(f"server on CPU {srv_cpu}, client on CPU {cli_cpu}")
    os.sched_setaffinity(0, {cli_cpu})
    q = None
    conns = []
    try:
        q = bl.start_quenzel(tmp, srv_cpu, tmp + ".log")
        if q is None:
            print("quenzel: binary not found (build/release/quenzel): not measured")
            return
        time.sleep(0.5)
        rows = [["idle after start"] + list(snapshot(q.pid)) + [""]]
        for p in ("/f.txt", "/a.md", "/", "/missing.txt"):
            for _ in range(25):
                bl.http_get(p)
        time.sleep(0.3)
        rows.append(["idle after 100 requests (file, page, index, 404)"] + list(snapshot(q.pid)) + [""])
        base = latencies("/f.txt", 200)
        rows[-1][-1] = f"median {bl.median(base):.3f}, p99 {bl.pct(base, 99):.3f}, max {max(base):.3f}"

        t0 = time.perf_counter()
        for _ in range(a.connections):
            s = socket.create_connection(("127.0.0.1", bl.PORT), timeout=5)
            st, _ = request(s, "/f.txt")
            if st != 200:
                raise RuntimeError(f"status {st} while opening connections")
            conns.append(s)
        opened = time.perf_counter() - t0
        time.sleep(0.5)
        lat = latencies("/f.txt", 200)
        fresh = []
        for _ in range(50):
            t = time.perf_counter()
            st, _ = bl.http_get("/f.txt")
            fresh.append((time.perf_counter() - t) * 1e3)
        rows.append([f"{a.connections} idle keep-alive connections open"] + list(snapshot(q.pid)) +
                     [f"median {bl.median(lat):.3f}, p99 {bl.pct(lat, 99):.3f}, max {max(lat):.3f}; "
                      f"new connection each: median {bl.median(fresh):.3f}"])
        again = sum(1 for s in conns if request(s, "/f.txt")[0] == 200)
        for s in conns:
            s.close()
        conns = []
        time.sleep(0.5)
        rows.append(["after closing them"] + list(snapshot(q.pid)) + [""])
        print(f"opened {a.connections} connections in {opened:.2f} s; a second request on each: "
              f"{again} of {a.connections} answered 200")
        print()
        bl.table(["state", "VmRSS kB", "RssAnon kB", "RssFile kB", "open fds",
                  "request latency on another connection, ms"], rows)
        print("bars: idle RSS < 10240 kB, RssAnon < 2048 kB; with 1,000 connections RSS < 30720 kB")
        if not q.alive():
            print("note: quenzel exited during the run")
    finally:
        for s in conns:
            s.close()
        if q is not None:
            q.stop()
        bl.remove_tempdir(tmp)


if __name__ == "__main__":
    main()
