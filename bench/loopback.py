"""What the benchmarks that run qox against loopback fakes share: reading a
request body, starting the fake, qox's environment pointed at it (nothing
else reached), and running qox with its wall time and peak memory."""
import http.server
import os
import subprocess
import tempfile
import threading
import time


def read_body(handler):
    """Reads a request's body (chunked or sized) through; returns its size."""
    got = 0
    if handler.headers.get("Transfer-Encoding", "").lower() == "chunked":
        while True:
            size = int(handler.rfile.readline().split(b";")[0], 16)
            got += len(handler.rfile.read(size))
            handler.rfile.readline()
            if size == 0:
                break
        return got
    left = int(handler.headers.get("Content-Length", "0"))
    while left > 0:
        chunk = handler.rfile.read(min(left, 1 << 20))
        if not chunk:
            break
        got += len(chunk)
        left -= len(chunk)
    return got


def serve(handler):
    """Starts a threading server of handler on 127.0.0.1, port 0; returns its port."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def qox_env(home, port, **extra):
    """qox's environment: HOME, a token and user, the control plane on port;
    telemetry, update checks and crash reports pointed at a closed port."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "TZ": "UTC",
        "NO_COLOR": "1",
        "TRELVO_QOX_PAT": "bench-token",
        "TRELVO_QOX_USER_ID": "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01",
        "TRELVO_QOX_CONTROL_PLANE_HOST": f"http://127.0.0.1:{port}",
        "TRELVO_QOX_ENABLE_TELEMETRY": "false",
        "TRELVO_QOX_TELEMETRY_HOST": "http://127.0.0.1:9",
        "TRELVO_QOX_SHOW_UPDATE_NOTIFICATION": "false",
        "TRELVO_QOX_RELEASE_LOCATION": "http://127.0.0.1:9",
        "TRELVO_QOX_CRASH_REPORT_DSN": "http://key@127.0.0.1:9/1",
    }
    env.update(extra)
    return env


def run(argv, env, cwd, log):
    """Runs argv; returns (status, wall seconds, peak resident KB).

    The peak is taken by GNU time, which starts argv: a process started
    from this one straight away would count this one's own peak as its own
    (the kernel keeps the peak of the memory a child had before its exec,
    which for Python's vfork is this process's), and the generators make
    this process large."""
    fd, figures = tempfile.mkstemp(prefix="qox-bench-time-")
    os.close(fd)
    try:
        with open(log, "wb") as err:
            start = time.perf_counter()
            p = subprocess.Popen(["time", "-q", "-f", "%x %M", "-o", figures] + argv, env=env, cwd=cwd,
                                 stdout=subprocess.DEVNULL, stderr=err)
            p.wait()
            wall = time.perf_counter() - start
        with open(figures) as f:
            status, kb = f.read().split()[-2:]
    finally:
        os.remove(figures)
    return int(status), wall, int(kb)
