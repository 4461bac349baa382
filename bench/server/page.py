#!/usr/bin/env python3
# Document page of a 50 KB document against the converter alone for the same file.
# Page: wrk -c1 on GET /doc-50k.md (time per request = 1 / req/s) and the server's CPU time per
# request. Converter: hyperfine runs of quenzel-md on the file minus runs on an empty file, which
# leaves the conversion (and the reading and writing of that file) without process start-up; and,
# when the release build has it, the in-process per-call figure of bench/markdown_bench, which is
# the reference for the ratio.
# Both pinned to the same CPU; rounds interleaved; medians.
# Usage: bench/server/page.py [--rounds N] [--seconds S] [--doc FILE] [--convert-us US]
import argparse
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl

CORPUS = os.environ.get("QUENZEL_CORPUS", os.path.join(bl.REPO, "..", "shared", "bench-corpus"))
DEFAULT_DOC = os.path.join(CORPUS, "docs", "doc-50k.md")


def converter_us(cpu, md, doc, empty, runs, jpath):
    """Median wall time of quenzel-md on doc minus on an empty file, in microseconds."""
    subprocess.run(["taskset", "-c", str(cpu), "hyperfine", "-N", "--style", "none", "--warmup", "20",
                    "--runs", str(runs), "--export-json", jpath, f"{md} {doc}", f"{md} {empty}"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    with open(jpath) as f:
        r = json.load(f)["results"]
    return (r[0]["median"] - r[1]["median"]) * 1e6, r[0]["median"] * 1e6, r[1]["median"] * 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=3)
    ap.add_argument("--runs", type=int, default=300, help="hyperfine runs per round")
    ap.add_argument("--doc", default=DEFAULT_DOC)
    ap.add_argument("--convert-us", type=float, default=None,
                    help="an in-process per-call conversion time to compare with instead")
    a = ap.parse_args()
    bl.deadline(600)

    srv_cpu, wrk_cpu = bl.pick_cpus(2)
    md = bl.binary("quenzel-md")
    tmp = bl.tempdir("qz-page-")
    name = os.path.basename(a.doc)
    shutil.copy(a.doc, os.path.join(tmp, name))
    empty = os.path.join(tmp, "empty.md")
    open(empty, "w").close()
    print("document page:", bl.machine())
    print(f"{name} ({os.path.getsize(a.doc)} bytes); server and quenzel-md on CPU {srv_cpu}, "
          f"wrk -t1 -c1 -d{a.seconds}s on CPU {wrk_cpu}; {a.rounds} interleaved rounds")
    q = None
    try:
        q = bl.start_quenzel(tmp, srv_cpu, os.path.join(tmp, "quenzel.log"))
        if q is None:
            print("quenzel: binary not found (build/release/quenzel): page not measured")
        else:
            st, body = bl.http_get("/" + name)
            frag = subprocess.run([md, os.path.join(tmp, name)], capture_output=True).stdout if md else b""
            print(f"GET /{name}: status {st}, {len(body)} bytes; converter output {len(frag)} bytes, "
                  f"{'inside the page' if frag and frag in body else 'NOT found inside the page'}")
            bl.wrk(wrk_cpu, f"http://127.0.0.1:{bl.PORT}/{name}", 1, 1)  # warm-up
        page_us, cpu_us, conv, conv_doc, conv_empty, inproc = [], [], [], [], [], []
        for r in range(a.rounds):
            if q is not None:
                c0 = q.cpu_seconds()
                n, rps, errs = bl.wrk(wrk_cpu, f"http://127.0.0.1:{bl.PORT}/{name}", a.seconds, 1)
                cpu_us.append((q.cpu_seconds() - c0) / n * 1e6)
                page_us.append(1e6 / rps)
                if errs:
                    print("note:", errs)
            if md is not None:
                c, d, e = converter_us(srv_cpu, md, os.path.join(tmp, name), empty, a.runs,
                                       os.path.join(tmp, "hf.json"))
                conv.append(c)
                conv_doc.append(d)
                conv_empty.append(e)
            ip = bl.inprocess_us(srv_cpu, name)
            if ip is not None:
                inproc.append(ip)
            print(f"  round {r + 1}: page {page_us[-1] if page_us else float('nan'):.1f} us/req "
                  f"(server CPU {cpu_us[-1] if cpu_us else float('nan'):.1f} us), converter "
                  f"{conv[-1] if conv else float('nan'):.1f} us", flush=True)
        print()
        rows = []
        if page_us:
            rows.append(["page GET /" + name + " (wrk -c1, wall per request)", f"{bl.median(page_us):.1f}"])
            rows.append(["page: server CPU per request", f"{bl.median(cpu_us):.1f}"])
        if conv:
            rows.append([f"quenzel-md {name} (process, wall)", f"{bl.median(conv_doc):.1f}"])
            rows.append(["quenzel-md empty.md (process start-up, wall)", f"{bl.median(conv_empty):.1f}"])
            rows.append(["converter alone = difference", f"{bl.median(conv):.1f}"])
        if inproc:
            rows.append(["converter alone, in-process (bench/markdown_bench, per call)", f"{bl.median(inproc):.1f}"])
        ref = a.convert_us if a.convert_us is not None else (
            bl.median(inproc) if inproc else (bl.median(conv) if conv else None))
        if a.convert_us is not None:
            rows.append(["converter alone, in-process figure given", f"{a.convert_us:.1f}"])
        if page_us and inproc and conv:
            rows.append(["ratio page wall / converter by hyperfine difference", f"{bl.median(page_us) / bl.median(conv):.2f}"])
        if page_us and ref:
            rows.append(["ratio page wall / converter (bar <= 1.3)", f"{bl.median(page_us) / ref:.2f}"])
            rows.append(["ratio page server CPU / converter", f"{bl.median(cpu_us) / ref:.2f}"])
        bl.table(["what", "us"], rows)
        if q is not None and not q.alive():
            print("note: quenzel exited during the run")
    finally:
        if q is not None:
            q.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
