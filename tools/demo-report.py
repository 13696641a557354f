#!/usr/bin/env python3
"""Prints the demo's report from what tools/demo collected in build/demo."""
import sys
import time
from pathlib import Path

KINDS = {1: "text", 2: "expandable text", 3: "binary", 4: "integer"}
DRIVE = None  # the folder that is drive U:, set in main()
ROOT = "HKEY_CURRENT_USER"


def place(text):
    """Says whether a path on drive U: names something that is on the stick."""
    if not text.upper().startswith("U:\\"):
        return ""
    found = (DRIVE / text[3:].replace("\\", "/")).exists()
    return "  [on the stick]" if found else "  [NOT on the stick]"


def value_of(kind, data, wide=False):
    """A value's data as Python holds it: text (code page bytes, or UTF-16 ones where Wide), an integer, bytes."""
    if kind in (1, 2):
        return data.decode("utf-16-le" if wide else "cp1252").split("\0")[0]
    if kind == 4 and len(data) == 4:
        return int.from_bytes(data, "little", signed=True)
    return data


def shown(kind, value, with_place=True):
    """A value as the report shows it: text in quotes (marked as found on the stick or not), an integer in
    decimal, other bytes listed."""
    if isinstance(value, str):
        return '"' + value + '"' + (place(value) if with_place else "")
    if isinstance(value, int):
        return str(value)
    return ",".join(str(b) for b in value)


def reg_values(path):
    """The values of a .reg file, REGEDIT4 or the editor's UTF-16 form: {(key, name): (kind, value)}, the key
    without its root, the value as value_of gives it."""
    raw = path.read_bytes()
    wide = raw.startswith(b"\xff\xfe")
    text = raw[2:].decode("utf-16-le") if wide else raw.decode("cp1252")
    lines, joined = [], ""
    for line in text.replace("\r\n", "\n").split("\n"):
        joined += line.strip() if joined else line
        if joined.endswith("\\") and not joined.endswith('"'):
            joined = joined[:-1]
            continue
        lines.append(joined)
        joined = ""
    values, key = {}, None
    for line in lines:
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1]
            key = key[len(ROOT):] if key.startswith(ROOT) else key
            continue
        if key is None or not line.startswith('"'):
            continue
        at, name = 1, ""
        while line[at] != '"':
            if line[at] == "\\":
                at += 1
            name += line[at]
            at += 1
        data = line[at + 2:]
        if data.startswith('"'):
            values[(key, name)] = (1, data[1:-1].replace('\\"', '"').replace("\\\\", "\\"))
        elif data.startswith("dword:"):
            values[(key, name)] = (4, value_of(4, int(data[6:], 16).to_bytes(4, "little")))
        elif data.startswith("hex"):
            kind = 3 if data.startswith("hex:") else int(data[4:data.index(")")], 16)
            digits = data[data.index(":") + 1:]
            values[(key, name)] = (kind, value_of(kind, bytes(int(b, 16) for b in digits.split(",") if b), wide))
    return values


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


def seen_values(trees):
    """What the client saw under both keys: {(key, name): (kind, value)}."""
    values = {}
    for tree in ("client", "plugin"):
        for line in trees.get(tree, []):
            parts = line.split("|")
            if parts[0] == "value":
                kind = int(parts[3])
                values[(parts[1], parts[2])] = (kind, value_of(kind, bytes.fromhex(parts[4])))
    return values


def actions(path):
    """The stand-in client's set actions of a run: {(key, name): (kind, value)}."""
    done = {}
    for line in path.read_text(encoding="cp1252").splitlines():
        parts = line.strip().split("|")
        if parts[0] == "set":
            kind = int(parts[3])
            done[(parts[1], parts[2])] = (kind, value_of(kind, bytes.fromhex(parts[4])))
    return done


def show_tree(lines, changed_in):
    if not lines:
        print("    (key absent)")
    for line in lines:
        parts = line.split("|")
        if parts[0] == "key":
            print(f"    [{parts[1]}]")
            continue
        _, key, name, kind, data = parts
        kind = int(kind)
        run = changed_in.get((key, name))
        note = f"  <- changed by the client in run {run}" if run else ""
        value = value_of(kind, bytes.fromhex(data))
        print(f"      {name or '(default)'} = {shown(kind, value)}  ({KINDS.get(kind, f'kind {kind}')}){note}")


def plugin_entries(path):
    lines = path.read_text(encoding="cp1252").strip().splitlines()
    return [line.strip() for line in lines[1:] if "=" in line]


def main():
    global DRIVE
    demo = Path(sys.argv[1])
    DRIVE = demo / "drive"
    folder = DRIVE / "TheBat"
    carried = demo / "carried"
    print("Wimzel demo: a stick on drive U: with the client's portable folder U:\\TheBat. Its carried settings")
    print("(tb1.reg, bf1.reg and Mail\\TBPlugIn.ini, from the repository's demo/) were last saved on a computer")
    print("where the stick was drive E:. The host user has settings of their own under the same keys.\n")

    carried_values = {**reg_values(carried / "tb1.reg"), **reg_values(carried / "bf1.reg")}
    on_e = {spot: value for spot, value in carried_values.items()
            if isinstance(value[1], str) and value[1].upper().startswith("E:")}
    carried_plugins = plugin_entries(carried / "TBPlugIn.ini")
    print("The carried paths that name drive E: (the launcher rewrites them to the drive it runs from):")
    for (key, name), (kind, data) in on_e.items():
        print(f"    [{key}] {name} = {shown(kind, data, False)}  ({KINDS[kind]})")
    for entry in carried_plugins:
        if entry.split("=", 1)[1].upper().startswith("E:"):
            print(f"    Mail\\TBPlugIn.ini [Plugins] {entry}")
    print()

    before = (demo / "host-before.txt").read_text()
    print("Host registry before the first run:")
    print("".join("    " + line + "\n" for line in before.splitlines()))

    changed_in = {}   # (key, name) -> the run whose client changed it
    exports = {}      # file bytes -> which run's export it is
    snapshot = folder / "Pos_1024x768.wzl"
    for n in (1, 2):
        log = (demo / f"run{n}.log").read_text()
        exit_code = log.strip().splitlines()[-1].split("=")[1]
        fields, trees = record(demo / f"record{n}.txt")
        print(f"=== Run {n}: launcher exit code {exit_code} ===")
        print("  tools/demo started it in its folder U:\\TheBat, as a double-click does, with arguments of its own:")
        print(f"    {(demo / f'started{n}.txt').read_text().strip()}")
        if not fields:
            print("  The client did not run.")
        print(f"  Client command line: {fields.get('cmdline')}")
        print("    (the launcher passes its own command line on behind the client's quoted name: its path, then the")
        print(f"    arguments it was started with, here tools/demo's --from-demo \"run {n}\")")
        print(f"  Client working folder: {fields.get('cwd')}")
        hidden = fields.get("status_visible") == "0" and fields.get("status_window") == "1"
        print(f"  Status window while the client ran: {'hidden' if hidden else 'VISIBLE'}")

        seen = seen_values(trees)
        brought = {**reg_values(demo / f"before{n}" / "tb1.reg"), **reg_values(demo / f"before{n}" / "bf1.reg")}
        print(f"  The carried paths as the client saw them (tb1.reg and bf1.reg as they lay before run {n}):")
        rebased = 0
        for spot, (kind, data) in brought.items():
            if not isinstance(data, str) or not data.upper().startswith("E:") or spot not in seen:
                continue
            was, now = shown(kind, data, False), shown(*seen[spot])
            rebased += 1
            print(f"    {spot[1]}: {was} ({KINDS[kind]}) -> {now} ({KINDS[seen[spot][0]]})")
        if rebased == 0:
            print("    none names drive E: any more: the run before saved them as rebased to U:")
        else:
            print("    The launcher writes every path it rebases as plain text (REG_SZ), also one carried as")
            print("    expandable text (REG_EXPAND_SZ), as ProgramDir is here.")
        plugins = plugin_entries(demo / f"plugins{n}.ini")
        before_plugins = plugin_entries(demo / f"before{n}" / "TBPlugIn.ini")
        for was, now in zip(before_plugins, plugins):
            if was != now:
                print(f"    Mail\\TBPlugIn.ini {was.split('=', 1)[0]}: {was.split('=', 1)[1]} -> "
                      f"{now.split('=', 1)[1]}{place(now.split('=', 1)[1])}")
        print("  The client saw under its key:")
        show_tree(trees.get("client", []), changed_in)
        print("  ... and under the plug-in's key:")
        show_tree(trees.get("plugin", []), changed_in)

        done = actions(demo / f"actions{n}.txt")
        if done:
            print("  tools/demo had the stand-in client change these, as a user would in the client:")
            for (key, name), (kind, data) in done.items():
                was = seen.get((key, name))
                print(f"    [{key}] {name} = {shown(kind, data, False)}"
                      + (f" (was {shown(*was, with_place=False)})" if was else " (new)"))
                changed_in[(key, name)] = n
        else:
            print("  tools/demo had the stand-in client change nothing in this run.")

        print("  Plug-in list after the run: " + "; ".join(line + place(line.split("=", 1)[-1]) for line in plugins))
        print("  Files in the folder after the run (time, size, name, what it is):")
        earlier = {path.name: path for path in (demo / f"before{n}").glob("*") if path.suffix != ".ini"}
        originals = {path.read_bytes(): path.name for path in carried.glob("*.reg")}
        for path in sorted((demo / f"after{n}").iterdir(), key=lambda p: (p.suffix, p.name[:2], p.name)):
            data = path.read_bytes()
            was = earlier.get(path.name)
            rewritten = was is None or path.stat().st_mtime > was.stat().st_mtime
            same = was is not None and was.read_bytes() == data
            moved = [name for name, old in earlier.items() if old.read_bytes() == data and name != path.name]
            if path.suffix == ".wzl":
                what = "the window geometry for this screen size, " + (
                    ("saved by this run" + (", as it was" if same else "")) if rewritten else "as it was")
            elif not rewritten:
                what = "as it was"
            elif path.name[2] == "1":
                what = "this run's new export (the editor's UTF-16 form, two bytes a character)"
                if data in exports:
                    what = f"this run's new export, the same bytes as run {exports[data]}'s: the client changed nothing"
                exports.setdefault(data, n)
            elif data in originals:
                what = f"the carried {originals[data]} from demo/ (REGEDIT4)" + (f", moved up from {moved[0]}" if moved else "")
            elif data in exports:
                what = f"run {exports[data]}'s export" + (f", moved up from {moved[0]}" if moved else "")
            else:
                what = "moved up from " + moved[0] if moved else "new"
            stamp = time.strftime("%H:%M:%S", time.localtime(path.stat().st_mtime))
            print(f"    {stamp} {len(data):6} {path.name:18} {what}")
        after = (demo / f"host-after{n}.txt").read_text()
        verdict = "identical to before" if after == before else "CHANGED:\n" + after
        print(f"  Host registry after the run: {verdict}\n")
    if snapshot.exists():
        print("Window geometry saved for 1024x768 (Pos_1024x768.wzl):")
        for line in snapshot.read_text(encoding="cp1252").splitlines():
            print("    " + line)


if __name__ == "__main__":
    main()
