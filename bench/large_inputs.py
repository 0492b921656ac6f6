#!/usr/bin/env python3
"""Peak memory and time of qox on large inputs.

    bench/large_inputs.py QOX CASE [--mb N] [--shape S] [--keys N] [--errors N] [--repeat N] [--wrap CMD]

CASE is one of
  link      `connector-link update` against a loopback connector whose
            "/schema" answer is about N MB of JSON (default 20), of the
            shape S (default tables; see LINK_SHAPES);
  rename    `codemod rename-graphql-prefixes` on one ".vqd" file: of the
            shape "models" (the default), about N MB (default 38) of models
            made by bench/gen_metadata.py; of the shape "link", a
            DataConnectorLink whose schema takes about N MB and 2,000 such
            models (about 17 MB);
  shapes    every shape of link and rename at 5 MB and at 20 MB (--mb, given
            again, sets other sizes), one line each: time and peak memory
            against the input's size, which should stay the same for every
            shape and size;
  capabilities
            `connector-link update` against a loopback connector whose
            "/capabilities" answer holds one object of N keys under
            "query.aggregates" (--keys, each size given; default 10000 and
            40000): the first refresh of an empty link, a second refresh of
            the filled link with the same answer (nothing to write), a
            refresh with one key renamed (rewrites the link), and
            `connector-link show` on the filled link, side by side;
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

SCALARS = ["Int", "String", "Float", "Boolean", "Timestamptz"]


def scalar_types():
    scalars = {}
    for name in SCALARS:
        scalars[name] = {
            "aggregate_functions": {"max": {"result_type": {"type": "named", "name": name}}},
            "comparison_operators": {"_eq": {"type": "equal"}, "_in": {"type": "in"},
                                     "_gt": {"type": "custom", "argument_type": {"type": "named", "name": name}}},
        }
        if name == "String":
            scalars[name] = {"representation": {"type": "string"}, **scalars[name]}
    return scalars


def field(i, f, owner):
    t = {"type": "named", "name": SCALARS[(i + f) % len(SCALARS)]}
    if f:
        t = {"type": "nullable", "underlying_type": t}
    return {"description": f"column {f} of {owner}", "type": t}


def table(i, nfields=20):
    name = f"table_{i:05d}"
    return name, {"description": f"the table {name}",
                  "fields": {f"column_{f:02d}": field(i, f, name) for f in range(nfields)}}


def collection(i, type_name):
    name = f"table_{i:05d}"
    return {"name": name, "arguments": {}, "type": type_name,
            "uniqueness_constraints": {f"{name}_pkey": {"unique_columns": ["column_00"]}},
            "foreign_keys": {}}


def big_collection(i):
    """A collection with arguments and foreign keys: the bulk of the "collections" shape."""
    c = collection(i, "table_00000")
    c["description"] = f"the collection number {i}"
    c["arguments"] = {f"arg_{a}": {"description": f"argument {a}", "type": field(i, a, "x")["type"]}
                      for a in range(4)}
    c["foreign_keys"] = {f"fk_{k}": {"column_mapping": {"column_01": "column_00", "column_02": "column_03"},
                                     "foreign_collection": f"table_{(i + k + 1):05d}"} for k in range(2)}
    return c


def function(i):
    return {"name": f"function_{i:05d}", "description": f"the function number {i}",
            "arguments": {f"arg_{a}": {"description": f"argument {a}", "type": field(i, a, "x")["type"]}
                          for a in range(6)},
            "result_type": {"type": "array", "element_type": {"type": "named", "name": "table_00000"}}}


# How the bulk of a link's schema is laid out: each entry adds one unit to
# the schema (see schema_json).
LINK_SHAPES = {
    "tables": "object types of 20 fields, each with its collection",
    "types": "object types of 20 fields",
    "fields": "one object type with many fields",
    "collections": "collections with arguments and foreign keys",
    "functions": "functions with arguments",
    "small-types": "object types of one field",
}


def schema_json(mb, shape="tables"):
    """A connector's "/schema" answer of about mb MB, its bulk laid out as shape says."""
    schema = {"scalar_types": scalar_types(), "object_types": {}, "collections": [], "functions": [],
              "procedures": []}
    objects, collections = schema["object_types"], schema["collections"]
    if shape in ("fields", "collections", "functions"):
        name, t = table(0)
        objects[name] = t
        collections.append(collection(0, name))
    size, i = 0, 0
    while size < mb * 1e6:
        if shape in ("tables", "types", "small-types"):
            name, t = table(i, 1 if shape == "small-types" else 20)
            objects[name] = t
            unit = [t]
            if shape == "tables":
                collections.append(collection(i, name))
                unit.append(collections[-1])
        elif shape == "fields":
            f = field(i, i % 20, "table_00000")
            objects["table_00000"]["fields"][f"column_{i:07d}"] = f
            unit = [f]
        elif shape == "collections":
            collections.append(big_collection(i + 1))
            unit = [collections[-1]]
        else:
            schema["functions"].append(function(i))
            unit = [schema["functions"][-1]]
        size += sum(len(json.dumps(u)) + 30 for u in unit)
        i += 1
    return json.dumps(schema).encode()


def yaml_block(v, indent=0):
    """v as block YAML text (strings quoted), as the lines below a key or item."""
    pad = " " * indent
    if isinstance(v, dict):
        if not v:
            return " {}\n"
        out = "\n"
        for k, x in v.items():
            out += f"{pad}{json.dumps(k)}:{yaml_block(x, indent + 2)}"
        return out
    if isinstance(v, list):
        if not v:
            return " []\n"
        out = "\n"
        for x in v:
            out += f"{pad}-{yaml_block(x, indent + 2)}"
        return out
    return f" {json.dumps(v)}\n"


CAPABILITIES = json.dumps({"version": "0.1.6", "capabilities": {"query": {"aggregates": {}}, "mutation": {}}}).encode()


def capabilities_json(keys, renamed=False):
    """A "/capabilities" answer with one object of keys entries under
    query.aggregates; renamed: the same with its middle key renamed."""
    aggregates = {f"count_{i:07d}": i for i in range(keys)}
    if renamed:
        aggregates[f"renamed_{keys // 2:07d}"] = aggregates.pop(f"count_{keys // 2:07d}")
    return json.dumps({"version": "0.1.6", "capabilities": {"query": {"aggregates": aggregates},
                                                           "mutation": {}}}).encode()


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


LINK_MODELS = 2000  # the models beside the link in the rename's "link" shape


def rename_file(mb, shape="models"):
    """A project whose subgraph has one ".vqd" file; returns (project, the
    file, its original text). Shape "models": models only, about mb MB;
    "link": a DataConnectorLink whose schema takes about mb MB, then
    LINK_MODELS models (about 17 MB more)."""
    project = os.path.join(BENCH, f"rename-{shape}-{mb}mb")
    one = os.path.join(project, "sg0", "metadata", "all.vqd")
    keep = one + ".orig"
    if not os.path.exists(keep):
        shutil.rmtree(project, ignore_errors=True)
        models = LINK_MODELS if shape == "link" else max(1, int(mb * 1e6 / 8400))
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_metadata.py"), project,
                        "--subgraphs", "1", "--models", str(models), "--fields", "20"],
                       check=True, capture_output=True)
        md = os.path.join(project, "sg0", "metadata")
        parts = sorted(os.listdir(md))
        with open(keep + ".tmp", "w") as out:
            if shape == "link":
                schema = json.loads(schema_json(mb / 1.66))  # its block YAML is about 1.66 times the JSON
                out.write("kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: sg0_pg\n  url:\n"
                          "    singleUrl:\n      value: http://local.example:8080\n  schema:\n"
                          "    version: v0.1\n    schema:" + yaml_block(schema, 6) +
                          "    capabilities:" + yaml_block(json.loads(CAPABILITIES), 6) + "---\n")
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
    ap.add_argument("case", choices=["link", "rename", "shapes", "capabilities", "artifact", "errors"])
    ap.add_argument("--mb", type=float, action="append", help="the input's size (shapes: each size given)")
    ap.add_argument("--shape", help="link: " + ", ".join(LINK_SHAPES) + "; rename: models, link")
    ap.add_argument("--keys", type=int, action="append", help="capabilities: the keys of the object (each size given)")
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
              f"peak memory {peak_kb / 1e3:.0f} MB = {peak_kb * 1e3 / input_bytes:.1f} x input", flush=True)

    def link_project():
        """The project of the link cases; returns it and the link's file."""
        project = os.path.join(work, "project")
        write(os.path.join(project, "trelvo.yaml"), "version: v3\n")
        write(os.path.join(project, "app", "subgraph.yaml"),
              "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  includePaths:\n    - metadata\n")
        return project, os.path.join(project, "app", "metadata", "mydb.vqd")

    update = [qox, "connector-link", "update", "mydb", "--subgraph", "app/subgraph.yaml"]

    def link(mb, shape):
        schema = schema_json(mb, shape)
        Answers.get = {"/schema": schema, "/capabilities": CAPABILITIES}
        project, doc = link_project()
        best, peak = measure(update, project, before=lambda: write(doc, link_doc(port)))
        report(f"connector-link update ({shape})", len(schema), best, peak)
        return os.path.getsize(doc)

    def capabilities(keys):
        caps = capabilities_json(keys)
        Answers.get = {"/schema": schema_json(0), "/capabilities": caps}
        project, doc = link_project()
        first, _ = measure(update, project, before=lambda: write(doc, link_doc(port)))
        with open(doc) as f:
            filled = f.read()
        second, peak = measure(update, project)  # the same answer: nothing to write
        with open(doc) as f:
            if f.read() != filled:
                sys.exit("the second refresh of the same answer changed the link")
        shown, _ = measure([qox, "connector-link", "show", "mydb", "--subgraph", "app/subgraph.yaml"], project)
        Answers.get = {**Answers.get, "/capabilities": capabilities_json(keys, renamed=True)}
        renamed, _ = measure(update, project, before=lambda: write(doc, filled))
        print(f"capabilities of {keys} keys ({len(caps) / 1e6:.2f} MB, link {len(filled) / 1e6:.2f} MB), "
              f"best of {a.repeat}: first refresh {first:.2f} s, second {second:.2f} s, "
              f"one key renamed {renamed:.2f} s, connector-link show {shown:.2f} s; "
              f"peak memory of the second {peak / 1e3:.0f} MB", flush=True)

    def rename(mb, shape):
        project, one, keep = rename_file(mb, shape)
        best, peak = measure([qox, "codemod", "rename-graphql-prefixes", "--subgraph", "sg0/subgraph.yaml",
                              "--graphql-root-field", "app_", "--graphql-type-name", "App_",
                              "--no-update-subgraph-config"],
                             project, before=lambda: shutil.copyfile(keep, one))
        report(f"codemod rename-graphql-prefixes ({shape})", os.path.getsize(keep), best, peak)

    try:
        if a.case == "link":
            if (a.shape or "tables") not in LINK_SHAPES:
                sys.exit(f"link shapes: {', '.join(LINK_SHAPES)}")
            size = link(a.mb[-1] if a.mb else 20, a.shape or "tables")
            print(f"link file written: {size / 1e6:.1f} MB")
        elif a.case == "rename":
            if (a.shape or "models") not in ("models", "link"):
                sys.exit("rename shapes: models, link")
            rename(a.mb[-1] if a.mb else 38, a.shape or "models")
        elif a.case == "capabilities":
            for keys in a.keys or [10000, 40000]:
                capabilities(keys)
        elif a.case == "shapes":
            # What the process takes whatever its input: a part of each figure below.
            _, _, idle = loopback.run([qox, "version"], env, work, log)
            print(f"qox version: peak memory {idle / 1e3:.0f} MB", flush=True)
            for mb in a.mb or [5, 20]:
                for shape in LINK_SHAPES:
                    link(mb, shape)
                for shape in ("models", "link"):
                    rename(mb, shape)
        else:
            project = os.path.join(BENCH, "small-project")
            small_project(project)
            out = os.path.join(work, "out")
            build = [qox, "supergraph", "build", "local", "--no-prompt",
                     "--supergraph", os.path.join(project, "supergraph.yaml"), "--output-dir", out]
            if a.case == "artifact":
                mb = a.mb[-1] if a.mb else 100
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
