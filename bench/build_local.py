#!/usr/bin/env python3
"""Times `qox supergraph build local` on a generated project against a
loopback fake of the control plane, beside the build-document figure.

    bench/build_local.py QOX BENCH_BUILD_DOCUMENT PROJECT [--repeat N]

The fake reads each request body whole and answers at once with small
artifacts. Prints the best wall time of N builds, the "read + assemble +
JSON" time that bench_build_document measures for the same project in the
same run, their ratio, and the build's peak memory above that of
`qox version` against the size of the project's metadata.
"""
import argparse
import base64
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import loopback

ANSWER = json.dumps({"data": {"qoxGenerateMetadataArtifacts": {
    "kavrel": base64.b64encode(b'{"version":"v2"}').decode(),
    "auth_config": base64.b64encode(b'{"version":"v2"}').decode(),
    "metadata": base64.b64encode(b'{"engine":true}').decode(),
    "warnings": []}}}).encode()

request_bytes = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        request_bytes.append(loopback.read_body(self))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(ANSWER)))
        self.end_headers()
        self.wfile.write(ANSWER)

    def log_message(self, *args):
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("qox")
    ap.add_argument("bench_build_document")
    ap.add_argument("project")
    ap.add_argument("--repeat", type=int, default=5)
    a = ap.parse_args()
    project = os.path.abspath(a.project)

    port = loopback.serve(Handler)
    work = tempfile.mkdtemp(prefix="qox-bench-")
    try:
        env = loopback.qox_env(work, port)
        log = os.path.join(work, "stderr.log")
        out = os.path.join(work, "out")
        build = [a.qox, "supergraph", "build", "local", "--no-prompt",
                 "--supergraph", os.path.join(project, "supergraph.yaml"), "--output-dir", out]

        # The baseline process and one warm-up build (also checks that it works).
        version_wall, version_kb = float("inf"), 0
        for _ in range(a.repeat):
            _, wall, kb = loopback.run([a.qox, "version"], env, work, log)
            version_wall, version_kb = min(version_wall, wall), max(version_kb, kb)
        status, _, _ = loopback.run(build, env, work, log)
        if status != 0 or not os.path.exists(os.path.join(out, "kav_rel.json")):
            sys.stderr.write(open(log).read())
            sys.exit(f"qox supergraph build local failed with status {status}")

        best, peak_kb = float("inf"), 0
        for _ in range(a.repeat):
            status, wall, kb = loopback.run(build, env, work, log)
            if status != 0:
                sys.stderr.write(open(log).read())
                sys.exit(f"qox supergraph build local failed with status {status}")
            best = min(best, wall)
            peak_kb = max(peak_kb, kb)

        doc = subprocess.run([a.bench_build_document, project, "--repeat", str(a.repeat)],
                             check=True, capture_output=True, text=True).stdout
        m = re.search(r"read \+ assemble \+ JSON:\s+([0-9.]+) s", doc)
        assemble = float(m.group(1))

        input_bytes = 0
        for root, _, files in os.walk(project):
            input_bytes += sum(os.path.getsize(os.path.join(root, f)) for f in files if f.endswith(".vqd"))
        mb = input_bytes / 1e6
        above_kb = peak_kb - version_kb

        print(doc.strip())
        print()
        print(f"input: {mb:.1f} MB of metadata; request body {request_bytes[-1] / 1e6:.1f} MB")
        print(f"qox supergraph build local (best of {a.repeat}): {best:7.3f} s")
        print(f"read + assemble + JSON (same project):        {assemble:7.3f} s")
        print(f"ratio: {best / assemble:.2f} (target <= 1.2)")
        print(f"qox version (start-up and the run's fixed exit wait): {version_wall:.3f} s; "
              f"the build less that: {best - version_wall:.3f} s, ratio {(best - version_wall) / assemble:.2f}")
        print(f"peak memory: build {peak_kb / 1e3:.1f} MB, qox version {version_kb / 1e3:.1f} MB; "
              f"above version {above_kb / 1e3:.1f} MB = {above_kb * 1e3 / input_bytes:.2f} x input (target <= 4)")
    finally:
        # The fake serves from a daemon thread, which ends with this process.
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
