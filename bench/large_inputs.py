#!/usr/bin/env python3
"""Peak memory and time of qox on large inputs.

    bench/large_inputs.py QOX CASE [--mb N] [--errors N] [--repeat N] [--wrap CMD]

CASE is one of
  link      `connector-link update` against a loopback connector whose
            "/schema" answer is about N MB of JSON (default 20);
  rename    `codemod rename-graphql-prefixes` on one ".vqd" file of about
            N MB (default 38) made by bench/gen_metadata.py;
  artifact  `supergraph build local` against a loopback control plane
            whose answer carries an engine artifact of about N MB of JSON
            (default 100; the answer is its base64 text);
  errors    `supergraph build local` answered with N build errors and then
            with 2N (default 100000), to show how the time grows.

--wrap runs qox under a command (e.g. --wrap "heaptrack -o build/bench/link"),
to see where the memory goes; the figures are then the command's.

Prints the best wall time of the runs and the peak resident memory of the
run (qox and the children it waited for) against the input's size. The
inputs depend only on the arguments; they go under build/bench.
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile

import loopback

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "build", "bench")


class Answers:
    """What the loopback server answers, by path (GET) or for any POST."""
    get = {}
    post = b""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        body = Answers.get.get(self.path)
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.reply(body)

    def do_POST(self):
        loopback.read_body(self)
        self.reply(Answers.post)

    def log_message(self, *args):
        pass


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


# ---- inputs ----

def schema_json(mb):
    """A connector's "/schema" answer of about mb MB."""
    scalars = {}
    for name in ["Int", "String", "Float", "Boolean", "Timestamptz"]:
        scalars[name] = {
            "representation": {"type": "string"} if name == "String" else None,
            "aggregate_functions": {"max": {"result_type": {"type": "named", "name": name}}},
            "comparison_operators": {"_eq": {"type": "equal"}, "_in": {"type": "in"},
                                     "_gt": {"type": "custom", "argument_type": {"type": "named", "name": name}}},
        }
        if scalars[name]["representation"] is None:
            del scalars[name]["representation"]
    kinds = list(scalars)
    objects, collections = {}, []
    size, i = 0, 0
    while size < mb * 1e6:
        name = f"table_{i:05d}"
        fields = {}
        for f in range(20):
            t = {"type": "named", "name": kinds[(i + f) % len(kinds)]}
            if f:
                t = {"type": "nullable", "underlying_type": t}
            fields[f"column_{f:02d}"] = {"description": f"column {f} of {name}", "type": t}
        objects[name] = {"description": f"the table {name}", "fields": fields}
        collections.append({"name": name, "arguments": {}, "type": name,
                            "uniqueness_constraints": {f"{name}_pkey": {"unique_columns": ["column_00"]}},
                            "foreign_keys": {}})
        size += len(json.dumps(objects[name])) + len(json.dumps(collections[-1])) + 30
        i += 1
    return json.dumps({"scalar_types": scalars, "object_types": objects, "collections": collections,
                       "functions": [], "procedures": []}).encode()


CAPABILITIES = json.dumps({"version": "0.1.6", "capabilities": {"query": {"aggregates": {}}, "mutation": {}}}).encode()


def link_doc(port):
    return ("kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mydb\n  url:\n    singleUrl:\n"
            f"      value: http://127.0.0.1:{port}\n  schema:\n    version: v0.1\n"
            "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
            "    capabilities: {version: \"\", capabilities: {query: {}, mutation: {}}}\n")


def small_project(path):
    """A one-subgraph project for the build cases."""
    if not os.path.exists(os.path.join(path, "supergraph.yaml")):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_metadata.py"), path,
                        "--subgraphs", "1", "--models", "2", "--fields", "3"], check=True, capture_output=True)


def rename_file(mb):
    """A project whose subgraph has one ".vqd" file of about mb MB; returns
    (project, the file, its original text)."""
    project = os.path.join(BENCH, f"rename-{mb}mb")
    one = os.path.join(project, "sg0", "metadata", "all.vqd")
    keep = one + ".orig"
    if not os.path.exists(keep):
        shutil.rmtree(project, ignore_errors=True)
        models = max(1, int(mb * 1e6 / 8400))
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_metadata.py"), project,
                        "--subgraphs", "1", "--models", str(models), "--fields", "20"],
                       check=True, capture_output=True)
        md = os.path.join(project, "sg0", "metadata")
        parts = sorted(os.listdir(md))
        with open(keep + ".tmp", "w") as out:
            for n, name in enumerate(parts):
                with open(os.path.join(md, name)) as f:
                    out.write(("---\n" if n else "") + f.read())
                os.remove(os.path.join(md, name))
        os.rename(keep + ".tmp", keep)
    return project, one, keep


# ---- the cases ----

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("qox")
    ap.add_argument("case", choices=["link", "rename", "artifact", "errors"])
    ap.add_argument("--mb", type=float)
    ap.add_argument("--errors", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--wrap", default="", help="a command to run qox under")
    a = ap.parse_args()
    qox = os.path.abspath(a.qox)

    port = loopback.serve(Handler)
    work = tempfile.mkdtemp(prefix="qox-bench-")
    env = loopback.qox_env(work, port, TMPDIR=work)
    log = os.path.join(work, "stderr.log")
    os.makedirs(BENCH, exist_ok=True)

    def measure(argv, cwd, before=None, expect=0):
        best, peak = float("inf"), 0
        for _ in range(a.repeat):
            if before:
                before()
            status, wall, kb = loopback.run(a.wrap.split() + argv, env, cwd, log)
            if status != expect:
                sys.stderr.write(open(log, errors="replace").read()[-4000:])
                sys.exit(f"{' '.join(argv[:3])} ended with status {status}")
            best, peak = min(best, wall), max(peak, kb)
        return best, peak

    def report(what, input_bytes, best, peak_kb):
        print(f"{what}: input {input_bytes / 1e6:.1f} MB, best of {a.repeat} {best:.2f} s, "
              f"peak memory {peak_kb / 1e3:.0f} MB = {peak_kb * 1e3 / input_bytes:.1f} x input")

    try:
        if a.case == "link":
            mb = a.mb or 20
            schema = schema_json(mb)
            Answers.get = {"/schema": schema, "/capabilities": CAPABILITIES}
            project = os.path.join(work, "project")
            write(os.path.join(project, "trelvo.yaml"), "version: v3\n")
            write(os.path.join(project, "app", "subgraph.yaml"),
                  "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  includePaths:\n    - metadata\n")
            link = os.path.join(project, "app", "metadata", "mydb.vqd")
            best, peak = measure([qox, "connector-link", "update", "mydb", "--subgraph", "app/subgraph.yaml"],
                                 project, before=lambda: write(link, link_doc(port)))
            report("connector-link update", len(schema), best, peak)
            print(f"link file written: {os.path.getsize(link) / 1e6:.1f} MB")
        elif a.case == "rename":
            project, one, keep = rename_file(a.mb or 38)
            best, peak = measure([qox, "codemod", "rename-graphql-prefixes", "--subgraph", "sg0/subgraph.yaml",
                                  "--graphql-root-field", "app_", "--graphql-type-name", "App_",
                                  "--no-update-subgraph-config"],
                                 project, before=lambda: shutil.copyfile(keep, one))
            report("codemod rename-graphql-prefixes", os.path.getsize(keep), best, peak)
        else:
            project = os.path.join(BENCH, "small-project")
            small_project(project)
            out = os.path.join(work, "out")
            build = [qox, "supergraph", "build", "local", "--no-prompt",
                     "--supergraph", os.path.join(project, "supergraph.yaml"), "--output-dir", out]
            if a.case == "artifact":
                mb = a.mb or 100
                item = json.dumps({"name": "x" * 40, "fields": list(range(20))})
                artifact = ("[" + ",".join([item] * int(mb * 1e6 / (len(item) + 1))) + "]").encode()
                Answers.post = json.dumps({"data": {"qoxGenerateMetadataArtifacts": {
                    "kavrel": base64.b64encode(artifact).decode(),
                    "auth_config": base64.b64encode(b'{"version":"v2"}').decode(),
                    "metadata": base64.b64encode(b'{"engine":true}').decode(),
                    "warnings": []}}}).encode()
                best, peak = measure(build, work, before=lambda: shutil.rmtree(out, ignore_errors=True))
                report("supergraph build local (artifact)", len(Answers.post), best, peak)
            else:
                for n in (a.errors, 2 * a.errors):
                    errors = [{"message": f"build error number {i} in the metadata", "path": ["qoxGenerate", i],
                               "extensions": {"code": "validation-failed"}} for i in range(n)]
                    Answers.post = json.dumps({"data": None, "errors": errors}).encode()
                    best, peak = measure(build, work, expect=1)
                    report(f"supergraph build local ({n} errors)", len(Answers.post), best, peak)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
