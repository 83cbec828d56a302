#!/usr/bin/env python3
"""Validates tqr-connect JSON reports against schema/report.schema.json.

  validate_report.py SCHEMA [--lines] [FILE...]    (no FILE: standard input)

Each input is one report, an array of reports (--json with several
servers), or with --lines one report per line (--json-lines). Prints each
violation with where it is and exits 1 when there is one, 2 when an input is
not JSON or the validator is missing.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("validate_report.py: python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(2)


def documents(text, lines):
    if lines:
        return [json.loads(line) for line in text.splitlines() if line.strip()]
    doc = json.loads(text)
    return doc if isinstance(doc, list) else [doc]


def main(argv):
    args = [a for a in argv[1:] if a != "--lines"]
    lines = "--lines" in argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    with open(args[0], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    inputs = args[1:] or ["-"]
    bad = 0
    for name in inputs:
        text = sys.stdin.read() if name == "-" else open(name, encoding="utf-8").read()
        try:
            docs = documents(text, lines)
        except json.JSONDecodeError as e:
            print(f"{name}: not JSON: {e}", file=sys.stderr)
            return 2
        if not docs:
            print(f"{name}: no report", file=sys.stderr)
            bad += 1
        for i, doc in enumerate(docs):
            for err in sorted(validator.iter_errors(doc), key=lambda e: list(e.path)):
                where = "/".join(str(p) for p in err.absolute_path) or "(top)"
                print(f"{name}[{i}] {where}: {err.message}", file=sys.stderr)
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
