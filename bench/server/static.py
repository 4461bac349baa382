#!/usr/bin/env python3
# Static files over keep-alive: quenzel against nginx (sendfile on, access log off), both serving
# the same temporary directory, both pinned to the same N CPUs (--cpus, default 1; nginx then runs
# N workers and quenzel N threads, one per CPU it may use), wrk -tN pinned to N others.
# Files of 1 KiB, 64 KiB and 1 MiB (--files picks some); rounds interleaved (server order
# alternates); medians of requests/s and of server CPU time per request (utime+stime of the
# server over the run).
# --baseline DIR measures another build's quenzel beside it, in the same rounds.
# Usage: bench/server/static.py [--rounds N] [--seconds S] [--connections C] [--cpus N]
#        [--files f1k.bin,...] [--baseline DIR]
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl

NGINX_PORT = 18081
SIZES = [("f1k.bin", 1024), ("f64k.bin", 64 * 1024), ("f1m.bin", 1024 * 1024)]

NGINX_CONF = """\
daemon off;
master_process on;
worker_processes {workers};
user root;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log warn;
events {{ worker_connections 4096; }}
http {{
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    sendfile on;
    keepalive_requests 100000000;
    keepalive_timeout 300s;
    client_body_temp_path {tmp}/nginx-body;
    proxy_temp_path {tmp}/nginx-proxy;
    fastcgi_temp_path {tmp}/nginx-fastcgi;
    uwsgi_temp_path {tmp}/nginx-uwsgi;
    scgi_temp_path {tmp}/nginx-scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
"""


def measure(server, cpu, url, seconds, conns, threads):
    c0 = server.cpu_seconds()
    n, rps, errs = bl.wrk(cpu, url, seconds, conns, threads)
    c1 = server.cpu_seconds()
    return rps, (c1 - c0) / max(n, 1) * 1e6, errs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=4)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--cpus", type=int, default=1)
    ap.add_argument("--files", default=",".join(n for n, _ in SIZES))
    ap.add_argument("--baseline", metavar="DIR",
                    help="also measure the quenzel binary in DIR (another build) in the same "
                         "rounds; both quenzels then start afresh for each measurement, since "
                         "they share the port")
    a = ap.parse_args()
    bl.deadline(900)
    sizes = [(n, s) for n, s in SIZES if n in a.files.split(",")]

    picked = bl.pick_cpus(2 * a.cpus)
    srv_cpu, wrk_cpu = picked[:a.cpus], picked[a.cpus:]
    if a.cpus == 1:
        srv_cpu, wrk_cpu = srv_cpu[0], wrk_cpu[0]
    tmp = bl.tempdir("qz-static-")
    root = os.path.join(tmp, "root")
    os.mkdir(root)
    os.chmod(root, 0o755)
    for name, size in SIZES:
        with open(os.path.join(root, name), "wb") as f:
            f.write(os.urandom(size))
    with open(os.path.join(tmp, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(tmp=tmp, root=root, port=NGINX_PORT, workers=a.cpus))

    print("static files:", bl.machine())
    print(f"servers on CPU {bl.cpu_list(srv_cpu)}, wrk -t{a.cpus} -c{a.connections} -d{a.seconds}s "
          f"on CPU {bl.cpu_list(wrk_cpu)}; "
          f"{a.rounds} interleaved rounds; served dir {root}")
    servers = {}
    # With a baseline the quenzels take turns on the port: each starts for its measurement.
    fresh = {}
    try:
        servers["nginx"] = bl.Server(["nginx", "-p", tmp, "-c", os.path.join(tmp, "nginx.conf"),
                                      "-e", os.path.join(tmp, "nginx-error.log")],
                                     tmp, NGINX_PORT, srv_cpu, os.path.join(tmp, "nginx.out"))
        if a.baseline:
            fresh = {"quenzel": None, "baseline": a.baseline}
            servers.update({name: None for name in fresh})
        else:
            q = bl.start_quenzel(root, srv_cpu, os.path.join(tmp, "quenzel.log"))
            if q is None:
                print("quenzel: binary not found (build/release/quenzel): measured nginx only")
            else:
                servers["quenzel"] = q
        ports = {"nginx": NGINX_PORT, "quenzel": bl.PORT, "baseline": bl.PORT}

        def started(name):
            if name not in fresh:
                return servers[name]
            q = bl.start_quenzel(root, srv_cpu, os.path.join(tmp, name + ".log"), fresh[name])
            if q is None:
                raise RuntimeError(f"{name}: no quenzel binary")
            bl.wrk(wrk_cpu, f"http://127.0.0.1:{bl.PORT}/{sizes[0][0]}", 1, a.connections, a.cpus)
            return q

        def done(name, server):
            if name in fresh:
                server.stop()

        for name in servers:  # check each answers 200 with the right length before timing
            server = started(name)
            for fname, size in sizes:
                st, body = bl.http_get("/" + fname, port=ports[name])
                if st != 200 or len(body) != size:
                    print(f"warning: {name} /{fname}: status {st}, {len(body)} bytes")
            if name not in fresh:  # warm-up
                for fname, _ in sizes:
                    bl.wrk(wrk_cpu, f"http://127.0.0.1:{ports[name]}/{fname}", 1, a.connections,
                           a.cpus)
            done(name, server)

        res = {(n, f): [] for n in servers for f, _ in sizes}
        errors = []
        for r in range(a.rounds):
            order = list(servers) if r % 2 == 0 else list(reversed(list(servers)))
            for fname, _ in sizes:
                for name in order:
                    server = started(name)
                    rps, us, errs = measure(server, wrk_cpu,
                                            f"http://127.0.0.1:{ports[name]}/{fname}", a.seconds,
                                            a.connections, a.cpus)
                    if name in fresh and not server.alive():
                        errors.append(f"{name} exited during round {r + 1}")
                    done(name, server)
                    res[(name, fname)].append((rps, us))
                    if errs:
                        errors.append(f"round {r + 1} {name} {fname}: {errs}")
                    print(f"  round {r + 1} {fname:9} {name:8} {rps:10.0f} req/s {us:7.2f} us CPU/req",
                          flush=True)
        for name, s in servers.items():
            if s is not None and not s.alive():
                errors.append(f"{name} exited during the run")

        print()
        rows = []
        for fname, _ in sizes:
            for name in servers:
                rs = res[(name, fname)]
                rows.append([fname, name, f"{bl.median([x[0] for x in rs]):.0f}",
                             f"{min(x[0] for x in rs):.0f}-{max(x[0] for x in rs):.0f}",
                             f"{bl.median([x[1] for x in rs]):.2f}"])
            if "quenzel" in servers:
                q_rps = bl.median([x[0] for x in res[("quenzel", fname)]])
                n_rps = bl.median([x[0] for x in res[("nginx", fname)]])
                q_cpu = bl.median([x[1] for x in res[("quenzel", fname)]])
                n_cpu = bl.median([x[1] for x in res[("nginx", fname)]])
                rows.append([fname, "quenzel/nginx", f"{q_rps / n_rps:.2f}x", "", f"{q_cpu / n_cpu:.2f}x"])
            if "baseline" in servers:
                b_rps = bl.median([x[0] for x in res[("baseline", fname)]])
                b_cpu = bl.median([x[1] for x in res[("baseline", fname)]])
                rows.append([fname, "baseline/nginx", f"{b_rps / n_rps:.2f}x", "",
                             f"{b_cpu / n_cpu:.2f}x"])
        bl.table(["file", "server", "req/s (median)", "req/s (range)", "server CPU us/req (median)"], rows)
        for e in errors:
            print("note:", e)
    finally:
        for s in servers.values():
            if s is not None:
                s.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
