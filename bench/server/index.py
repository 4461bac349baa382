#!/usr/bin/env python3
# Index page of a tree of 10,000 files (10 dirs x 10 subdirs x 100 files): time per GET /
# (wrk -c1, so one request at a time) and the server's CPU time per request; medians of rounds.
# Usage: bench/server/index.py [--rounds N] [--seconds S]
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl


def make_tree(root):
    for d in range(10):
        for s in range(10):
            sub = os.path.join(root, f"dir{d}", f"sub{s}")
            os.makedirs(sub)
            for i in range(100):
                with open(os.path.join(sub, f"note-{i:03}.md"), "w") as f:
                    f.write("# x\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=3)
    a = ap.parse_args()
    bl.deadline(300)

    srv_cpu, wrk_cpu = bl.pick_cpus(2)
    tmp = bl.tempdir("qz-index-")
    make_tree(tmp)
    print("index page:", bl.machine())
    print(f"10,000 files in 110 directories; server on CPU {srv_cpu}, wrk -t1 -c1 -d{a.seconds}s "
          f"on CPU {wrk_cpu}; {a.rounds} rounds")
    q = None
    try:
        q = bl.start_quenzel(tmp, srv_cpu, os.path.join(tmp, "..", os.path.basename(tmp) + ".log"))
        if q is None:
            print("quenzel: binary not found (build/release/quenzel): not measured")
            return
        st, body = bl.http_get("/")
        links = body.count(b"<a ")
        print(f"GET /: status {st}, {len(body)} bytes, {links} links "
              f"(expected 10,111: ./, 110 directories, 10,000 files)")
        bl.wrk(wrk_cpu, f"http://127.0.0.1:{bl.PORT}/", 1, 1)
        wall, cpu = [], []
        for r in range(a.rounds):
            c0 = q.cpu_seconds()
            n, rps, errs = bl.wrk(wrk_cpu, f"http://127.0.0.1:{bl.PORT}/", a.seconds, 1)
            cpu.append((q.cpu_seconds() - c0) / n * 1e3)
            wall.append(1e3 / rps)
            print(f"  round {r + 1}: {wall[-1]:.2f} ms/req, server CPU {cpu[-1]:.2f} ms/req "
                  f"({n} requests) {errs}", flush=True)
        print()
        bl.table(["what", "ms (median)", "range"],
                 [["GET / wall per request (bar < 15)", f"{bl.median(wall):.2f}",
                   f"{min(wall):.2f}-{max(wall):.2f}"],
                  ["GET / server CPU per request", f"{bl.median(cpu):.2f}",
                   f"{min(cpu):.2f}-{max(cpu):.2f}"]])
        if not q.alive():
            print("note: quenzel exited during the run")
    finally:
        if q is not None:
            q.stop()
        bl.remove_tempdir(tmp)


if __name__ == "__main__":
    main()
