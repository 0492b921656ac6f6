#!/usr/bin/env python3
"""Writes a metadata project for the build-document benchmark.

    bench/gen_metadata.py OUT [--subgraphs 10] [--models 200] [--fields 20]

OUT/trelvo.yaml makes OUT a project; OUT/supergraph.yaml lists
OUT/<subgraph>/subgraph.yaml, whose include path is its "metadata" directory:
one ".vqd" file per model, holding the ObjectType, TypePermissions,
BooleanExpressionType, Model and ModelPermissions documents of the model,
shaped like the metadata a connector introspection produces. Each subgraph
has an env file (".env") and maps its connector's read and write URLs and
authorization header from it, as a connector's subgraph does. The output
depends only on the arguments.
"""
import argparse
import os
import random

SCALARS = [("Int", "int4", "IntBoolExp"), ("String", "text", "StringBoolExp"),
           ("Float", "float8", "FloatBoolExp"), ("Boolean", "bool", "BooleanBoolExp"),
           ("Timestamptz", "timestamptz", "TimestamptzBoolExp")]
ENV_VARS = ["READ_URL", "WRITE_URL", "AUTHORIZATION_HEADER"]
WORDS = ["album", "artist", "track", "invoice", "customer", "employee", "genre", "media",
         "playlist", "line", "order", "product", "supplier", "shipper", "region", "store"]


def camel(parts):
    return parts[0] + "".join(p.capitalize() for p in parts[1:])


def pascal(parts):
    return "".join(p.capitalize() for p in parts)


def model_file(rng, sg, m, nfields):
    entity = WORDS[m % len(WORDS)]
    type_name = f"{pascal([sg, entity])}{m:04d}"
    collection = f"{entity}_{m:04d}"
    connector = f"{sg}_pg"
    fields = []
    for f in range(nfields):
        cols = [entity if f == 0 else rng.choice(WORDS), "id" if f == 0 else f"attr{f:02d}"]
        scalar = SCALARS[0] if f == 0 else rng.choice(SCALARS)
        fields.append((camel(cols), "_".join(cols), scalar))
    key = fields[0][0]
    out = []
    w = out.append

    w("---\nkind: ObjectType\nversion: v1\ndefinition:\n")
    w(f"  name: {type_name}\n  fields:\n")
    for name, _, (gql, _, _) in fields:
        bang = "!" if name == key else ""
        w(f"    - name: {name}\n      type: {gql}{bang}\n")
        w(f"      description: The {name} of a {entity}\n")
    w(f"  graphql:\n    typeName: {sg.capitalize()}_{type_name}\n")
    w(f"    inputTypeName: {sg.capitalize()}_{type_name}Input\n")
    w(f"  dataConnectorTypeMapping:\n    - dataConnectorName: {connector}\n")
    w(f"      dataConnectorObjectType: {collection}\n      fieldMapping:\n")
    for name, column, _ in fields:
        w(f"        {name}:\n          column:\n            name: {column}\n")

    w("\n---\nkind: TypePermissions\nversion: v1\ndefinition:\n")
    w(f"  typeName: {type_name}\n  permissions:\n    - role: admin\n      output:\n        allowedFields:\n")
    for name, _, _ in fields:
        w(f"          - {name}\n")

    w("\n---\nkind: BooleanExpressionType\nversion: v1\ndefinition:\n")
    w(f"  name: {type_name}BoolExp\n  operand:\n    object:\n      type: {type_name}\n      comparableFields:\n")
    for name, _, (_, _, boolexp) in fields:
        w(f"        - fieldName: {name}\n          booleanExpressionType: {boolexp}\n")
    w("      comparableRelationships: []\n")
    w("  logicalOperators:\n    enable: true\n  isNull:\n    enable: true\n")
    w(f"  graphql:\n    typeName: {sg.capitalize()}_{type_name}BoolExp\n")

    w("\n---\nkind: Model\nversion: v1\ndefinition:\n")
    w(f"  name: {type_name}s\n  objectType: {type_name}\n")
    w(f"  source:\n    dataConnectorName: {connector}\n    collection: {collection}\n")
    w(f"  filterExpressionType: {type_name}BoolExp\n  orderableFields:\n")
    for name, _, _ in fields:
        w(f"    - fieldName: {name}\n      orderByDirections:\n        enableAll: true\n")
    w("  graphql:\n")
    w(f"    selectMany:\n      queryRootField: {camel([sg, entity])}{m:04d}s\n")
    w(f"    selectUniques:\n      - queryRootField: {camel([sg, entity])}{m:04d}ById\n")
    w(f"        uniqueIdentifier:\n          - {key}\n")
    w(f"    orderByExpressionType: {sg.capitalize()}_{type_name}OrderBy\n")
    w(f"  description: \"The {collection} table: every {entity} & its attributes\"\n")

    w("\n---\nkind: ModelPermissions\nversion: v1\ndefinition:\n")
    w(f"  modelName: {type_name}s\n  permissions:\n    - role: admin\n      select:\n")
    w("        filter: null\n        allowSubscriptions: true\n")
    return "".join(out)[len("---\n"):]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--subgraphs", type=int, default=10)
    ap.add_argument("--models", type=int, default=200)
    ap.add_argument("--fields", type=int, default=20)
    a = ap.parse_args()

    rng = random.Random(12)
    total = 0
    names = [f"sg{i}" for i in range(a.subgraphs)]
    os.makedirs(a.out, exist_ok=True)
    with open(os.path.join(a.out, "trelvo.yaml"), "w") as f:
        f.write("version: v3\n")
    with open(os.path.join(a.out, "supergraph.yaml"), "w") as f:
        f.write("kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n")
        for sg in names:
            f.write(f"    - {sg}/subgraph.yaml\n")
    for sg in names:
        md = os.path.join(a.out, sg, "metadata")
        os.makedirs(md, exist_ok=True)
        with open(os.path.join(a.out, sg, "subgraph.yaml"), "w") as f:
            f.write(f"kind: Subgraph\nversion: v2\ndefinition:\n  name: {sg}\n  envFile: .env\n"
                    "  includePaths:\n    - metadata\n  envMapping:\n")
            for var in ENV_VARS:
                f.write(f"    {sg.upper()}_PG_{var}:\n      fromEnv: {sg.upper()}_PG_{var}\n")
        with open(os.path.join(a.out, sg, ".env"), "w") as f:
            f.write(f"{sg.upper()}_PG_READ_URL=http://local.example:8080\n")
            f.write(f"{sg.upper()}_PG_WRITE_URL=http://local.example:8080\n")
            f.write(f"{sg.upper()}_PG_AUTHORIZATION_HEADER=\"Bearer {sg}-secret-token\"\n")
            f.write("UNMAPPED=not sent\n")
        for m in range(a.models):
            text = model_file(rng, sg, m, a.fields)
            total += len(text)
            with open(os.path.join(md, f"{m:04d}.vqd"), "w") as f:
                f.write(text)
    print(f"{a.out}: {a.subgraphs} subgraphs x {a.models} models x {a.fields} fields, "
          f"{a.subgraphs * a.models} files, {total} bytes of metadata")


if __name__ == "__main__":
    main()
