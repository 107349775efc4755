#!/usr/bin/env python3
"""Remote files: resquery and h5py (driver='ros3') reading result files from
nginx on 127.0.0.1, beside resquery on the local file; started by
scripts/bench.sh --remote.

    remote_bench.py --resquery BIN --make-sample BIN --python PY --h5py-script PY
                    --work-dir DIR [--quick] [--reps N] [--md FILE]

Workloads: (a) 10 IDs of a 10,000-row domain in a 20M-row file of 2000
domains; (g) 10 IDs of one 20M-row domain; (b) every ID of a 100k-row domain
(--quick: 2M-row file, 1M-row domain, 10k-row domain). Each program runs once
to warm up, then --reps rounds in turn; the time is the median whole-process
wall time. Requests and bytes (bodies sent) are counted from nginx's access
log, for resquery and h5py alike. "At 20 ms" models a cloud store: requests
x 20 ms + bytes at 100 MB/s, the local computation left out. "resquery, 20 ms
a request" is measured: through a delaying proxy of the benchmark's own on
127.0.0.1 that holds every request 20 ms (--delay-ms) before it passes it
to nginx, with its wall time, requests and the connections it took.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RTT_S = 0.020
BANDWIDTH = 100e6


def writer_flags(domains, rows):
    return '--kind displacement --domains %d --rows-per-domain %d' % (domains, rows)


def make_file(args, name, domains, rows):
    """NAME.h5 in the work dir, reused when its .flags match (the scheme of
    bench.sh, so the files are shared with it)."""
    path = os.path.join(args.work_dir, name + '.h5')
    flags = writer_flags(domains, rows)
    try:
        with open(path + '.flags') as f:
            if f.read().strip() == flags and os.path.exists(path):
                return path
    except OSError:
        pass
    print('   writing %s (%s)' % (path, flags), flush=True)
    subprocess.run([args.make_sample, path] + flags.split(), check=True, stdout=subprocess.DEVNULL)
    with open(path + '.flags', 'w') as f:
        f.write(flags + '\n')
    return path


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Nginx:
    """nginx in the foreground, one process of the current user, config, pid
    file, logs and temporary paths in a directory of its own."""

    def __init__(self, root):
        self.dir = tempfile.mkdtemp(prefix='resquery-remote-bench-')
        self.log = os.path.join(self.dir, 'access.log')
        self.port = free_port()
        build = subprocess.run(['nginx', '-V'], capture_output=True, text=True).stderr
        temps = ''.join('  %s_temp_path %s/%s;\n' % (m, self.dir, m)
                        for m in ('proxy', 'fastcgi', 'uwsgi', 'scgi')
                        if '--without-http_%s_module' % m not in build)
        conf = os.path.join(self.dir, 'nginx.conf')
        with open(conf, 'w') as f:
            f.write('daemon off;\nmaster_process off;\npid %s/nginx.pid;\nerror_log %s/error.log;\n'
                    'events { worker_connections 1024; }\nhttp {\n'
                    '  client_body_temp_path %s/client_body;\n%s'
                    "  log_format counted '$request_method|$status|$body_bytes_sent|$connection';\n"
                    '  access_log %s counted;\n'
                    '  server { listen 127.0.0.1:%d; root %s; }\n}\n'
                    % (self.dir, self.dir, self.dir, temps, self.log, self.port, root))
        self.proc = subprocess.Popen(['nginx', '-p', self.dir, '-c', conf, '-e',
                                      os.path.join(self.dir, 'error.log')],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.025)
        self.stop()
        raise RuntimeError('nginx did not start')

    def url(self, path):
        return 'http://127.0.0.1:%d/%s' % (self.port, path)

    def clear(self):
        os.truncate(self.log, 0)

    def counts(self):
        requests = bytes_sent = 0
        with open(self.log) as f:
            for line in f:
                requests += 1
                bytes_sent += int(line.rstrip('\n').split('|')[2])
        return requests, bytes_sent

    def connections(self):
        """The connections the logged requests came on."""
        with open(self.log) as f:
            return len({line.rstrip('\n').split('|')[3] for line in f})

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class DelayProxy:
    """A TCP proxy on 127.0.0.1 in front of nginx that holds each request
    `delay` seconds before passing it on (a request ends its head with a
    blank line; GET and HEAD have no body), as a far server would; it counts
    the connections it was asked for."""

    def __init__(self, target_port, delay):
        self.target_port = target_port
        self.delay = delay
        self.connections = 0
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(256)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        try:
            server = socket.create_connection(('127.0.0.1', self.target_port))
        except OSError:
            client.close()
            return
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self.pipe, args=(server, client), daemon=True).start()
        pending = b''
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                pending += data
                while b'\r\n\r\n' in pending:
                    head, pending = pending.split(b'\r\n\r\n', 1)
                    time.sleep(self.delay)
                    server.sendall(head + b'\r\n\r\n')
        except OSError:
            pass
        self.shut(client, server)

    @staticmethod
    def pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        DelayProxy.shut(source, sink)

    @staticmethod
    def shut(*sockets):
        """Ends both directions of each socket, as far as they are still open."""
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def url(self, path):
        return 'http://127.0.0.1:%d/%s' % (self.port, path)

    def stop(self):
        self.stopping = True
        self.listener.close()


def run(argv, out):
    started = time.perf_counter()
    with open(out, 'wb') as o:
        subprocess.run(argv, stdout=o, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - started


def spread_ids(rows, count=10):
    step = max(rows // count, 1)
    return ' '.join(str(1 + k * step) for k in range(min(count, rows)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--resquery', required=True)
    ap.add_argument('--make-sample', required=True)
    ap.add_argument('--python', default=sys.executable)
    ap.add_argument('--h5py-script', required=True)
    ap.add_argument('--work-dir', required=True)
    ap.add_argument('--quick', action='store_true')
    ap.add_argument('--reps', type=int, default=0)
    ap.add_argument('--md', default='')
    ap.add_argument('--json', default='', help='the figures for the page (bench/page.py)')
    ap.add_argument('--delay-ms', type=float, default=20.0)
    args = ap.parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    reps = args.reps or (3 if args.quick else 5)
    if args.quick:
        a_domains, a_rows, g_rows, b_rows = 200, 10000, 1000000, 10000
    else:
        a_domains, a_rows, g_rows, b_rows = 2000, 10000, 20000000, 100000
    workloads = [
        ('a', '10 IDs, %dM-row file of %d domains' % (a_domains * a_rows // 1000000, a_domains),
         'file_%d' % (a_domains * a_rows), a_domains, a_rows, a_domains // 2 + 1,
         spread_ids(a_rows)),
        ('g', '10 IDs of one %dM-row domain' % (g_rows // 1000000), 'onedomain_%d' % g_rows, 1,
         g_rows, 1, spread_ids(g_rows)),
        ('b', 'every ID of a %dk-row domain' % (b_rows // 1000), 'dom_%d' % b_rows, 3, b_rows, 2,
         '1:%d' % b_rows),
    ]
    print('== remote files: result files in %s' % args.work_dir, flush=True)
    paths = {w[0]: make_file(args, w[2], w[3], w[4]) for w in workloads}
    server = Nginx(args.work_dir)
    proxy = DelayProxy(server.port, args.delay_ms / 1000.0)
    delayed_label = 'resquery, %g ms a request' % args.delay_ms
    sink = tempfile.mkdtemp(prefix='resquery-remote-out-')
    rows = []
    connections = {}  # by workload and program: the proxy's count, or nginx's for resquery
    try:
        for key, title, name, _, _, domain, ids in workloads:
            path = paths[key]
            url = server.url(os.path.basename(path))
            query = [str(domain), 'NODAL/DISPLACEMENT', ids]
            delayed = proxy.url(os.path.basename(path))
            programs = [('resquery, local file', [args.resquery, path] + query, False),
                        ('resquery over HTTP', [args.resquery, url] + query, True),
                        (delayed_label, [args.resquery, delayed] + query, True),
                        ("h5py driver='ros3'", [args.python, args.h5py_script, url] + query, True)]
            outputs = []
            counted = {}
            for label, argv, remote in programs:  # warm-up, counts, output check
                out = os.path.join(sink, 'out-%s-%d' % (key, len(outputs)))
                server.clear()
                before = proxy.connections
                run(argv, out)
                counted[label] = server.counts() if remote else None
                if label == delayed_label:
                    connections[key, label] = proxy.connections - before
                elif remote and label.startswith('resquery'):
                    connections[key, label] = server.connections()
                with open(out, 'rb') as f:
                    outputs.append(f.read())
            same = all(o == outputs[0] for o in outputs)
            times = {label: [] for label, _, _ in programs}
            for r in range(reps):
                order = programs[r % len(programs):] + programs[:r % len(programs)]
                for label, argv, _ in order:
                    times[label].append(run(argv, os.path.join(sink, 'out')))
            print('-- (%s) %s%s' % (key, title, '' if same else '  OUTPUTS DIFFER'), flush=True)
            for label, _, _ in programs:
                ms = statistics.median(times[label]) * 1000
                c = counted[label]
                model = '' if c is None else '%.0f' % ((c[0] * RTT_S + c[1] / BANDWIDTH) * 1000)
                if label == delayed_label:
                    model = 'measured, %d connections' % connections[key, label]
                rows.append((key, title, label, ms, c, model, connections.get((key, label))))
                print('   %-26s %9.1f ms  %s' % (label, ms, '' if c is None else
                                                 '%d requests, %d bytes, %s%s'
                                                 % (c[0], c[1], model,
                                                    '' if label == delayed_label
                                                    else ' ms at 20 ms')), flush=True)
    finally:
        proxy.stop()
        server.stop()
        shutil.rmtree(sink, ignore_errors=True)

    lines = ['| workload | program | median ms (loopback) | requests | bytes | at 20 ms, 100 MB/s |',
             '| --- | --- | ---: | ---: | ---: | ---: |']
    for key, title, label, ms, c, model, _ in rows:
        lines.append('| (%s) %s | %s | %.1f | %s | %s | %s |' % (
            key, title, label, ms, '' if c is None else c[0],
            '' if c is None else '{:,}'.format(c[1]),
            model + (' ms' if model and not model.startswith('measured') else '')))
    table = '\n'.join(lines) + '\n'
    print()
    print(table)
    if args.md:
        with open(args.md, 'w') as f:
            f.write(table)
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({'date': time.strftime('%Y-%m-%d'), 'quick': args.quick, 'reps': reps,
                       'delay_ms': args.delay_ms,
                       'sizes': {'a_file': a_domains * a_rows, 'a_domains': a_domains,
                                 'g_rows': g_rows, 'b_rows': b_rows},
                       'rows': [{'key': key, 'title': title, 'label': label, 'ms': ms,
                                 'requests': None if c is None else c[0],
                                 'bytes': None if c is None else c[1], 'connections': n}
                                for key, title, label, ms, c, _, n in rows]}, f, indent=1)
    return 0


if __name__ == '__main__':
    sys.exit(main())
