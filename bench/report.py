#!/usr/bin/env python3
"""Summaries for bench/markdown.sh: medians, ratios to the peers, and the pathological runs.

    report.py inprocess BENCH_JSON
    report.py hyperfine JSON...
    report.py pathological SCALE1_DIR SCALE4_DIR TIMEOUT_S NAME=COMMAND...
    report.py paired PAIRED_OUTPUT
    report.py peak NAME KB INPUT_BYTES
    report.py idlecpu

COMMAND is a shell-free command line in which {} stands for the input file; a command without {}
reads the file on standard input. Times are wall-clock medians.
"""
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import threading
import time


# The bars on our time over md4c's: in process, large.md at most 0.6 (the aim 0.5) and each doc
# at most 0.5; whole process, large.md at most 0.6. Peak memory of quenzel-md on large.md at most
# twice the input.
INPROCESS_BARS = {'large.md': 0.6, 'doc-5k.md': 0.5, 'doc-50k.md': 0.5, 'doc-250k.md': 0.5,
                  'doc-500k.md': 0.5}
WHOLE_PROCESS_BARS = {'large': 0.6}
PEAK_MEMORY_BAR = 2.0


def bar_mark(ratio, bar):
    return '%.2f %s' % (bar, 'ok' if ratio <= bar else 'MISSED')


def inprocess(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    rounds = {}  # (doc, tool) -> {repetition: real time}; one repetition runs every benchmark
    for b in data['benchmarks']:
        doc, tool = b['run_name'].split('/', 1)
        if b.get('run_type') == 'iteration':
            rounds.setdefault((doc, tool), {})[b.get('repetition_index', 0)] = b['real_time']
        if b.get('aggregate_name') != 'median':
            continue
        rows.setdefault(doc, {})[tool] = b
    print('%-12s %-10s %12s %10s %8s %13s %10s' % ('input', 'converter', 'time/doc', 'MB/s',
                                                  'vs md4c', 'round spread', 'bar'))
    # Repetitions run interleaved in random order; print in a fixed one.
    docs = ['large.md', 'doc-5k.md', 'doc-50k.md', 'doc-250k.md', 'doc-500k.md']
    tools_order = ['ours', 'md4c', 'cmark-gfm']
    for doc in sorted(rows, key=lambda d: docs.index(d) if d in docs else len(docs)):
        tools = rows[doc]
        base = tools.get('md4c')
        for tool in sorted(tools, key=lambda t: tools_order.index(t) if t in tools_order else 9):
            b = tools[tool]
            unit = b['time_unit']
            scale = {'ns': 1e-9, 'us': 1e-6, 'ms': 1e-3, 's': 1.0}[unit]
            secs = b['real_time'] * scale
            mbs = b['bytes_per_second'] / 1e6
            ratio = spread = mark = ''
            if base is not None:
                r = b['real_time'] / base['real_time']
                ratio = '%.2f' % r
                mine = rounds.get((doc, tool), {})
                peer = rounds.get((doc, 'md4c'), {})
                per_round = [mine[k] / peer[k] for k in mine if k in peer]
                if tool != 'md4c' and per_round:
                    spread = '%.2f-%.2f' % (min(per_round), max(per_round))
                if tool == 'ours' and doc in INPROCESS_BARS:
                    mark = bar_mark(r, INPROCESS_BARS[doc])
            print('%-12s %-10s %9.4f ms %10.1f %8s %13s %10s' % (doc, tool, secs * 1e3, mbs, ratio,
                                                              spread, mark))
    print('(vs md4c: time ratio of the medians; round spread: lowest and highest ratio within one'
          ' round of the interleaved repetitions; MB/s are 10^6 bytes per second)')


def paired(path):
    """Marks the bars on markdown_bench --paired output (its table is printed as it stands)."""
    with open(path) as f:
        lines = f.read().splitlines()
    for line in lines:
        words = line.split()
        doc = words[0] if words else ''
        if doc in INPROCESS_BARS and len(words) >= 6:
            print('%s %10s' % (line, bar_mark(float(words[5]), INPROCESS_BARS[doc])))
        else:
            print(line)


def peak(name, kb, input_bytes):
    ratio = kb * 1024 / input_bytes
    mark = bar_mark(ratio, PEAK_MEMORY_BAR) if name == 'ours' else ''
    print('%-10s %8.1f MB peak RSS  %5.2f x input %10s' % (name, kb / 1024, ratio, mark))


def hyperfine(paths):
    """Medians over all runs of every round of each input (files NAME.rN.json are rounds)."""
    groups = {}
    for path in paths:
        doc = os.path.basename(path).split('.')[0].replace('hyperfine-', '')
        with open(path) as f:
            for r in json.load(f)['results']:
                groups.setdefault(doc, {}).setdefault(r['command'], []).extend(r['times'])
    print('%-12s %-10s %12s %12s %6s %10s %10s' % ('input', 'command', 'median', 'stddev',
                                                 'runs', 'vs md4c', 'bar'))
    for doc, commands in groups.items():
        base = commands.get('md4c')
        for command, times in commands.items():
            median = statistics.median(times)
            ratio = mark = ''
            if base:
                r = median / statistics.median(base)
                ratio = '%.2f' % r
                if command == 'ours' and doc in WHOLE_PROCESS_BARS:
                    mark = bar_mark(r, WHOLE_PROCESS_BARS[doc])
            print('%-12s %-10s %9.2f ms %9.2f ms %6d %10s %10s' %
                  (doc, command, median * 1e3, statistics.pstdev(times) * 1e3, len(times), ratio,
                   mark))


def run_once(argv, stdin_path, out, timeout):
    """Runs argv once; returns wall seconds, or None when it ran out of time or failed."""
    # A timer kills the child, so the wait below blocks in waitpid: Popen.wait(timeout) polls
    # with sleeps and would round short runs up to its polling steps.
    stdin = open(stdin_path, 'rb') if stdin_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL)
        timer = threading.Timer(timeout, proc.kill)
        timer.start()
        code = proc.wait()
        elapsed = time.perf_counter() - start
        timer.cancel()
    finally:
        if stdin_path:
            stdin.close()
    return elapsed if code == 0 else None


def measure(template, path, timeout):
    """Median wall time of a command on one file, and its output size in bytes."""
    words = shlex.split(template)
    argv = [path if w == '{}' else w for w in words]
    stdin_path = None if '{}' in words else path
    with tempfile.TemporaryFile() as out:
        first = run_once(argv, stdin_path, out, timeout)
        out.seek(0, os.SEEK_END)
        out_bytes = out.tell()
    if first is None:
        return None, 0
    # Fast runs are repeated so the median means something; slow ones are not, to bound the run.
    runs = 7 if first < 0.2 else 3 if first < 5 else 1
    times = [first] if runs == 1 else []
    with open(os.devnull, 'wb') as null:
        for _ in range(runs if runs > 1 else 0):
            t = run_once(argv, stdin_path, null, timeout)
            if t is None:
                return None, out_bytes
            times.append(t)
    return statistics.median(times), out_bytes


def pathological(dir1, dir4, timeout, commands):
    tools = [c.split('=', 1) for c in commands]
    timeout = float(timeout)
    print('%-24s %-10s %10s %10s %7s %9s %11s  %s' %
          ('file', 'command', 'scale 1', 'scale 4', 't4/t1', 'bytes x', 'per-byte x', 'bar'))
    for name in sorted(os.listdir(dir1)):
        p1, p4 = os.path.join(dir1, name), os.path.join(dir4, name)
        in1, in4 = os.path.getsize(p1), os.path.getsize(p4)
        for tool, template in tools:
            t1, out1 = measure(template, p1, timeout)
            t4, out4 = measure(template, p4, timeout)
            fmt = lambda t: ('>%.0f s' % timeout) if t is None else '%.1f ms' % (t * 1e3)
            if t1 is None or t4 is None:
                print('%-24s %-10s %10s %10s %7s %9s %11s  %s' %
                      (name, tool, fmt(t1), fmt(t4), '-', '-', '-', 'over time'))
                continue
            growth = max(in4, out4) / max(in1, out1, 1)
            ratio = t4 / t1
            per_byte = ratio / growth
            # The bar: under 0.5 s at scale 1, and at most 5x at scale 4; where the bytes grow by
            # more than 4x (squared input, multiplied output) it is time per byte, at most 5/4x.
            if growth > 4.5:
                ok = t1 < 0.5 and per_byte <= 1.25
            else:
                ok = t1 < 0.5 and ratio <= 5
            print('%-24s %-10s %10s %10s %7.2f %9.1f %11.2f  %s' %
                  (name, tool, fmt(t1), fmt(t4), ratio, growth, per_byte, 'ok' if ok else 'MISSED'))
    print('(bytes x: growth of max(input, output) bytes from scale 1 to 4; per-byte x: t4/t1 over it)')


def idlecpu():
    """Prints the core that was least busy over one second, to pin the runs to."""
    def snap():
        cores = {}
        with open('/proc/stat') as f:
            for line in f:
                if line.startswith('cpu') and line[3].isdigit():
                    fields = line.split()
                    ticks = [int(x) for x in fields[1:]]
                    cores[int(fields[0][3:])] = (sum(ticks), ticks[3] + ticks[4])
        return cores
    before = snap()
    time.sleep(1)
    after = snap()
    allowed = os.sched_getaffinity(0)
    def busy(c):
        total = after[c][0] - before[c][0]
        return 1 - (after[c][1] - before[c][1]) / total if total else 1
    # Core 0 takes most interrupts; prefer the highest-numbered core among equals.
    print(min(sorted(allowed, reverse=True), key=lambda c: (busy(c) > 0.05, c == 0, busy(c))))


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ''
    if cmd == 'inprocess' and len(sys.argv) == 3:
        inprocess(sys.argv[2])
    elif cmd == 'hyperfine' and len(sys.argv) > 2:
        hyperfine(sys.argv[2:])
    elif cmd == 'paired' and len(sys.argv) == 3:
        paired(sys.argv[2])
    elif cmd == 'peak' and len(sys.argv) == 5:
        peak(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == 'idlecpu':
        idlecpu()
    elif cmd == 'pathological' and len(sys.argv) > 5:
        pathological(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
