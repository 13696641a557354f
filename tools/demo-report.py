#!/usr/bin/env python3
"""Prints the demo's report from what tools/demo collected in build/demo."""
import sys
from pathlib import Path

KINDS = {1: "text", 2: "expandable text", 3: "binary", 4: "integer"}
DRIVE = None  # the folder that is drive U:, set in main()


def place(text):
    """Says whether a path on drive U: names something that is on the stick."""
    if not text.upper().startswith("U:\\"):
        return ""
    found = (DRIVE / text[3:].replace("\\", "/")).exists()
    return "  [on the stick]" if found else "  [NOT on the stick]"


def decode(kind, hexdata):
    data = bytes.fromhex(hexdata)
    if kind in (1, 2):
        text = data.split(b"\0")[0].decode("cp1252")
        return '"' + text + '"' + place(text)
    if kind == 4 and len(data) == 4:
        return str(int.from_bytes(data, "little", signed=True))
    return ",".join(str(b) for b in data)


def record(path):
    fields, trees, tree = {}, {}, None
    for line in path.read_text(encoding="cp1252").splitlines():
        if line.startswith("tree="):
            tree = trees.setdefault(line[5:], [])
        elif tree is not None:
            tree.append(line)
        elif "=" in line:
            name, value = line.split("=", 1)
            fields[name] = value
    return fields, trees


def show_tree(lines):
    if not lines:
        print("    (key absent)")
    for line in lines:
        parts = line.split("|")
        if parts[0] == "key":
            print(f"    [{parts[1]}]")
        else:
            _, _, name, kind, data = parts
            kind = int(kind)
            print(f"      {name or '(default)'} = {decode(kind, data)}  ({KINDS.get(kind, f'kind {kind}')})")


def main():
    global DRIVE
    demo = Path(sys.argv[1])
    DRIVE = demo / "drive"
    folder = DRIVE / "TheBat"
    print("Wimzel demo: a stick on drive U: with the client's portable folder U:\\TheBat, carried settings")
    print("naming drive E:, and a host user with settings of their own under the same keys.\n")
    before = (demo / "host-before.txt").read_text()
    print("Host registry before the first run:")
    print("".join("    " + line + "\n" for line in before.splitlines()))
    for n in (1, 2):
        log = (demo / f"run{n}.log").read_text()
        exit_code = log.strip().splitlines()[-1].split("=")[1]
        fields, trees = record(demo / f"record{n}.txt")
        print(f"=== Run {n}: launcher exit code {exit_code} ===")
        if not fields:
            print("  The client did not run.")
        print(f"  Client command line: {fields.get('cmdline')}")
        print(f"  Client working folder: {fields.get('cwd')}")
        hidden = fields.get("status_visible") == "0" and fields.get("status_window") == "1"
        print(f"  Status window while the client ran: {'hidden' if hidden else 'VISIBLE'}")
        print("  The client saw under its key:")
        show_tree(trees.get("client", []))
        print("  ... and under the plug-in's key:")
        show_tree(trees.get("plugin", []))
        plugins = (demo / f"plugins{n}.ini").read_text(encoding="cp1252").strip().splitlines()
        print("  Plug-in list after the run: " + "; ".join(line.strip() + place(line.split("=", 1)[-1].strip())
                                                         for line in plugins[1:]))
        print("  Files in the folder after the run (time, size, name):")
        for line in (demo / f"files{n}.txt").read_text().splitlines():
            print("    " + line)
        snapshot = folder / "Pos_1024x768.wzl"
        after = (demo / f"host-after{n}.txt").read_text()
        verdict = "identical to before" if after == before else "CHANGED:\n" + after
        print(f"  Host registry after the run: {verdict}\n")
    if snapshot.exists():
        print("Window geometry saved for 1024x768 (Pos_1024x768.wzl):")
        for line in snapshot.read_text(encoding="cp1252").splitlines():
            print("    " + line)


if __name__ == "__main__":
    main()
