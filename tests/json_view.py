"""Reads JSON (one document, or JSON Lines with --lines) from standard input
with Python's own parser and prints every value on a line of its own as
PATH=VALUE, for the C++ tests to compare. Strings print as str:HEX (the hex
of their UTF-8 bytes), {"hex": ...} objects as hexobj:HEX, arrays add a
PATH.size line."""
import json
import sys


def flat(path, value, out):
    if isinstance(value, dict) and set(value) == {"hex"}:
        out.append(f"{path}=hexobj:{value['hex']}")
    elif isinstance(value, dict):
        for key in sorted(value):
            flat(f"{path}.{key}" if path else key, value[key], out)
    elif isinstance(value, list):
        out.append(f"{path}.size={len(value)}")
        for i, item in enumerate(value):
            flat(f"{path}.{i}", item, out)
    elif isinstance(value, str):
        out.append(f"{path}=str:{value.encode('utf-8').hex()}")
    elif value is None:
        out.append(f"{path}=null")
    elif isinstance(value, bool):
        out.append(f"{path}={'true' if value else 'false'}")
    else:
        out.append(f"{path}={value!r}")


def main():
    data = sys.stdin.buffer.read().decode("utf-8")  # strict: invalid UTF-8 fails
    out = []
    if "--lines" in sys.argv:
        for n, line in enumerate(data.splitlines()):
            flat(str(n), json.loads(line), out)
    else:
        flat("", json.loads(data), out)
    print("\n".join(out))


main()
