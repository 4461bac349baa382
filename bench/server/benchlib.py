# Helpers shared by the server benchmarks: locating the binaries, choosing CPUs, starting and
# stopping the server under test, reading /proc figures, and printing tables.
# Everything here talks to loopback only; every wait is bounded.
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PORT = 8080  # the server has no configuration: it always listens here
CLK_TCK = os.sysconf("SC_CLK_TCK")


class TimeLimit(Exception):
    pass


def deadline(seconds):
    """Ends the script with TimeLimit after seconds (its finally blocks stop the servers)."""
    def expire(signum, frame):
        raise TimeLimit(f"time limit of {seconds} s reached")
    signal.signal(signal.SIGALRM, expire)
    signal.alarm(seconds)


def binary(name, bin_dir=None):
    """Path of a release binary (bin_dir, else QUENZEL_BIN_DIR, else build/release); None when
    absent."""
    d = bin_dir or os.environ.get("QUENZEL_BIN_DIR", os.path.join(REPO, "build", "release"))
    p = os.path.join(d, name)
    return p if os.access(p, os.X_OK) else None


def cpus():
    """The CPUs this process may use, in order."""
    return sorted(os.sched_getaffinity(0))


def _cpu_times():
    out = {}
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("cpu") and line[3].isdigit():
                v = [int(x) for x in line.split()[1:]]
                out[int(line[3:line.index(" ")])] = (sum(v), v[3] + v[4])  # total, idle + iowait
    return out


def pick_cpus(n):
    """n distinct CPUs of the allowed set, the least busy over half a second (on a shared machine
    others pin work too), preferring the highest numbers on a tie; repeats one when too few exist."""
    c = cpus()
    a = _cpu_times()
    time.sleep(0.5)
    b = _cpu_times()
    busy = {x: 1 - (b[x][1] - a[x][1]) / max(1, b[x][0] - a[x][0]) for x in c if x in a and x in b}
    order = sorted(c, key=lambda x: (round(busy.get(x, 1), 1), -x))
    if len(order) >= n:
        return sorted(order[:n])
    return (order + [order[-1]] * n)[:n]


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_port(port, proc, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            return False
        if port_open(port):
            return True
        time.sleep(0.02)
    return False


class Server:
    """A server process pinned to one CPU, started in cwd, waited for on its port."""

    def __init__(self, argv, cwd, port, cpu, log_path):
        self.port = port
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(["taskset", "-c", cpu_list(cpu)] + argv, cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                     preexec_fn=raise_fd_limit)
        if not wait_port(port, self.proc):
            self.stop()
            raise RuntimeError(f"{argv[0]} did not start listening on :{port} (log: {log_path})")

    @property
    def pid(self):
        return self.proc.pid

    def pids(self):
        """The process and its children (nginx: master and worker)."""
        out = [self.proc.pid]
        try:
            with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                out += [int(x) for x in f.read().split()]
        except OSError:
            pass
        return out

    def cpu_seconds(self):
        return sum(cpu_seconds(p) for p in self.pids())

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.log.close()


def start_quenzel(cwd, cpu, log_path, bin_dir=None):
    exe = binary("quenzel", bin_dir)
    if exe is None:
        return None
    for i in range(301):  # another server holds the fixed port: wait a little
        if not port_open(PORT):
            break
        if i == 0:
            print(f"port {PORT} is taken; waiting up to 60 s (bench/server/netns.sh avoids this)", flush=True)
        if i == 300:
            raise RuntimeError(f"port {PORT} is still taken: run the script under bench/server/netns.sh")
        time.sleep(0.2)
    return Server([exe], cwd, PORT, cpu, log_path)


def cpu_seconds(pid):
    """utime + stime of a process in seconds (fields 14 and 15 of /proc/PID/stat)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            s = f.read()
    except OSError:
        return 0.0
    fields = s[s.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def status_kb(pid, key):
    """A kB figure of /proc/PID/status (VmRSS, RssAnon, ...)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def inotify_watches(pid):
    """Number of inotify watches the process holds (one 'inotify wd:' line each in fdinfo)."""
    n = 0
    for fd in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                n += sum(1 for line in f if line.startswith("inotify wd:"))
        except OSError:
            pass
    return n


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def pct(xs, p):
    s = sorted(xs)
    if not s:
        return float("nan")
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * len(s) + 0.5)) - 1))
    return s[k]


def table(headers, rows):
    """Prints a Markdown table (pasteable into the README)."""
    cells = [[str(h) for h in headers]] + [[str(c) for c in r] for r in rows]
    w = [max(len(r[i]) for r in cells) for i in range(len(headers))]
    line = lambda r: "| " + " | ".join(c.ljust(w[i]) for i, c in enumerate(r)) + " |"
    print(line(cells[0]))
    print("|" + "|".join("-" * (x + 2) for x in w) + "|")
    for r in cells[1:]:
        print(line(r))
    sys.stdout.flush()


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = open("/proc/loadavg").read().split()[0]
    return f"nproc {os.cpu_count()} (usable {len(cpus())}), {model}, {time.strftime('%Y-%m-%d %H:%M %Z')}, load average {load}"


def tempdir(prefix):
    d = tempfile.mkdtemp(prefix=prefix)
    os.chmod(d, 0o755)
    return d


def copy_lines(src, dst, limit):
    """Writes the first `limit` bytes of src to dst, cut back to the end of the last whole line."""
    with open(src, "rb") as f:
        doc = f.read(limit)
    with open(dst, "wb") as f:
        f.write(doc[:doc.rfind(b"\n") + 1])


def remove_tempdir(d):
    """Removes a tempdir and the server log kept beside it (d + ".log"), whichever exist."""
    shutil.rmtree(d, ignore_errors=True)
    try:
        os.unlink(d + ".log")
    except OSError:
        pass


def settle(pid, quiet, limit):
    """Waits, at most `limit` seconds, until the process has used no CPU for `quiet` seconds (the
    server has taken in a load)."""
    end = time.time() + limit
    last = cpu_seconds(pid)
    while time.time() < end:
        time.sleep(quiet)
        now = cpu_seconds(pid)
        if now == last:
            return
        last = now


def closed_by_server(sock):
    """Whether the server has closed or reset a connection that still waits for an answer. What
    is queued for the client is read first: a reset connection still yields what arrived before
    the reset, and an open one what the server sends meanwhile."""
    sock.setblocking(False)
    try:
        while True:
            if not sock.recv(1 << 16):
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def http_get(path, port=PORT, host="127.0.0.1", timeout=5.0, headers=""):
    """One GET on a fresh connection; returns (status, body bytes)."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n{headers}\r\n".encode())
        data = b""
        while True:
            b = s.recv(1 << 16)
            if not b:
                break
            data += b
    head, _, body = data.partition(b"\r\n\r\n")
    parts = head.split(b" ", 2)
    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None
    return status, body


def cpu_list(cpu):
    """taskset's form of one CPU or of a list of them."""
    return ",".join(str(c) for c in cpu) if isinstance(cpu, (list, tuple)) else str(cpu)


def wrk(cpu, url, seconds, conns, threads=1):
    """Runs wrk on the CPU or CPUs given; returns (requests, req/s, errors text)."""
    cmd = ["taskset", "-c", cpu_list(cpu), "wrk", f"-t{threads}", f"-c{conns}", f"-d{seconds}s", url]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 30).stdout
    m = re.search(r"(\d+) requests in", out)
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errs = []
    for pat in (r"Non-2xx or 3xx responses: \d+", r"Socket errors: [^\n]+"):
        e = re.search(pat, out)
        if e:
            errs.append(e.group(0))
    if not m or not rps:
        raise RuntimeError("wrk output not understood:\n" + out)
    return int(m.group(1)), float(rps.group(1)), "; ".join(errs)


def read_response(sock, buf=b""):
    """Reads one HTTP response with a Content-Length (or none: up to close) from a blocking socket.
    Returns (status, headers bytes, body, rest of buffer); status None when the peer closed first."""
    while b"\r\n\r\n" not in buf:
        b = sock.recv(1 << 16)
        if not b:
            return None, buf, b"", b""
        buf += b
    head, _, rest = buf.partition(b"\r\n\r\n")
    m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    parts = head.split(b" ", 2)
    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None
    if m is None:
        while True:
            b = sock.recv(1 << 16)
            if not b:
                return status, head, rest, b""
            rest += b
    n = int(m.group(1))
    while len(rest) < n:
        b = sock.recv(1 << 16)
        if not b:
            break
        rest += b
    return status, head, rest[:n], rest[n:]


def inprocess_us(cpu, doc):
    """Per-call time of our converter on a corpus document, in microseconds, from the in-process
    benchmark (build/release/bench/markdown_bench, the median of its runs); None when absent."""
    d = os.environ.get("QUENZEL_BIN_DIR", os.path.join(REPO, "build", "release"))
    exe = os.path.join(d, "bench", "markdown_bench")
    if not os.access(exe, os.X_OK):
        return None
    out = subprocess.run(["taskset", "-c", str(cpu), exe, "--benchmark_filter=^" + doc.replace(".", "[.]") + "/ours$",
                          "--benchmark_format=json"], capture_output=True, text=True, timeout=300).stdout
    import json
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    try:
        runs = json.loads(out)["benchmarks"]
    except (ValueError, KeyError):
        return None
    times = [b["real_time"] * scale[b["time_unit"]] for b in runs
             if b["name"] == f"{doc}/ours" and b.get("run_type", "iteration") == "iteration"]
    return median(times) if times else None
