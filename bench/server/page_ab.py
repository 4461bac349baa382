#!/usr/bin/env python3
# The document page of two builds side by side: round by round, each build's server is started on
# the same CPU in the same folder and measured with wrk -t1 -c1 (time per request = 1 / req/s,
# and the server's CPU time per request); the order alternates between rounds; medians.
# Usage: bench/server/page_ab.py DIR_A DIR_B [--doc FILE] [--rounds N] [--seconds S]
#        (each DIR holds a release build's quenzel, as QUENZEL_BIN_DIR does for the others)
import argparse
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl

CORPUS = os.environ.get("QUENZEL_CORPUS", os.path.join(bl.REPO, "..", "shared", "bench-corpus"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dirs", nargs=2)
    ap.add_argument("--doc", default=os.path.join(CORPUS, "docs", "doc-50k.md"))
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--seconds", type=int, default=3)
    a = ap.parse_args()
    bl.deadline(60 + a.rounds * 2 * (a.seconds + 4))
    srv_cpu, wrk_cpu = bl.pick_cpus(2)
    tmp = bl.tempdir("qz-page-ab-")
    name = os.path.basename(a.doc)
    shutil.copy(a.doc, os.path.join(tmp, name))
    url = f"http://127.0.0.1:{bl.PORT}/{name}"
    print("document page, two builds:", bl.machine())
    print(f"{name}; server on CPU {srv_cpu}, wrk on CPU {wrk_cpu}; {a.rounds} rounds of {a.seconds} s")
    wall = {d: [] for d in a.dirs}
    cpu = {d: [] for d in a.dirs}
    for r in range(a.rounds):
        for d in (a.dirs if r % 2 == 0 else a.dirs[::-1]):
            os.environ["QUENZEL_BIN_DIR"] = d
            q = bl.start_quenzel(tmp, srv_cpu, os.path.join(tmp, "quenzel.log"))
            if q is None:
                sys.exit(f"{d}: no quenzel binary")
            try:
                bl.wrk(wrk_cpu, url, 1, 1)  # warm-up
                c0 = q.cpu_seconds()
                n, rps, _ = bl.wrk(wrk_cpu, url, a.seconds, 1)
                wall[d].append(1e6 / rps)
                cpu[d].append((q.cpu_seconds() - c0) / n * 1e6)
            finally:
                q.stop()
    rows = []
    for d in a.dirs:
        rows.append([d, f"{statistics.median(wall[d]):.1f}", f"{min(wall[d]):.1f}-{max(wall[d]):.1f}",
                     f"{statistics.median(cpu[d]):.1f}", f"{min(cpu[d]):.1f}-{max(cpu[d]):.1f}"])
    bl.table(["build", "wall us/req (median)", "range", "server CPU us/req (median)", "range"], rows)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
