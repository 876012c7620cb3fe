#!/usr/bin/env python3
"""How right nodrel_get_impact's direct dependents are on a real Swift or Kotlin tree.

Asked of the real programs, so it judges any build: `nodrel ingest --path TREE` into a scratch
home, then one NodrelMCP over a pipe, asked nodrel_get_impact for each file of the tree that
declares a top-level name.

The truth is read from the code itself, by rules of this script's own, not the tool's:
- Comments and string literals are blanked, then a file's declared names are its top-level
  (brace depth 0) types, type aliases and functions (Kotlin extension functions by their own
  name), private ones left out as their own file's. Members, properties and extensions declare
  nothing here, so a file that holds only those is not asked.
- Visibility. Swift: a file sees the names of the files of its own module, and of every module
  it imports (`import M`, with any attribute such as @testable). A module is the folder of a
  target in the nearest Package.swift (a given `path:`, else Sources/NAME, Tests/NAME for test
  targets, Plugins/NAME for plugins), else a folder below Sources/ or Tests/, else the folder
  two levels below the package (Examples/X), else the top-level folder. Kotlin: a file sees the
  names of the files of its own package (its `package` line, wherever the folder), of every
  package it imports with `.*`, and each name it imports one by one.
- A file U uses F when U is not F, U sees F's names, and U's blanked text holds one of F's
  declared names as a whole word that U does not declare itself. These are F's true direct
  dependents.

Figures, pooled over the asked files: precision = listed direct dependents that are true ones,
over all listed; recall = true dependents listed, over the true ones, for files with 1 to 25 of
them (an answer lists at most 25); and the files with 10 or more true dependents rated "low".
Goals: precision >= 0.9, recall >= 0.8, none rated "low".

Usage: impact_quality_modules.py TREE [--nodrel PATH] [--server PATH] [--limit N] [--show N]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED_FOLDERS = {".git", ".build", "build", "node_modules", ".gradle", "out"}

# ---------------------------------------------------------------------------- reading sources


def blank(text, char_literals):
    """The text with comments and string literals replaced by spaces, line ends kept."""
    out = []
    i, n = 0, len(text)
    depth = 0
    while i < n:
        c = text[i]
        if depth:
            if text.startswith("*/", i):
                depth -= 1
                i += 2
            elif text.startswith("/*", i):
                depth += 1
                i += 2
            else:
                out.append("\n" if c == "\n" else " ")
                i += 1
            continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
            continue
        if text.startswith("/*", i):
            depth = 1
            out.append("  ")
            i += 2
            continue
        if text.startswith('"""', i):
            end = text.find('"""', i + 3)
            end = n if end < 0 else end + 3
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if c == '"' or (c == "'" and char_literals):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def top_level_lines(blanked):
    """The lines that begin at brace depth 0."""
    depth = 0
    for line in blanked.split("\n"):
        if depth == 0:
            yield line
        depth += line.count("{") - line.count("}")
        depth = max(depth, 0)


SWIFT_DECL = re.compile(
    r"^\s*(?:@[\w.]+(?:\([^)]*\))?\s+)*(?:(?:public|package|internal|fileprivate|private|open|"
    r"final|indirect|nonisolated|static)\s+)*(?:class|struct|enum|protocol|actor|typealias|func)"
    r"\s+(\w+)")
KOTLIN_DECL = re.compile(
    r"^\s*(?:@[\w.:]+(?:\([^)]*\))?\s+)*(?:(?:public|internal|private|protected|abstract|open|"
    r"sealed|data|inner|inline|value|enum|annotation|expect|actual|external|final|suspend|"
    r"operator|infix|tailrec)\s+)*(?:(?:class|interface|object|typealias)\s+(\w+)|fun\s+"
    r"(?:<[^>]*(?:<[^>]*>[^>]*)*>\s*)?(?:[\w.<>?,* ]+\.)?`?(\w+)`?\s*\()")


def declared_names(blanked, language):
    pattern = SWIFT_DECL if language == "swift" else KOTLIN_DECL
    names = set()
    for line in top_level_lines(blanked):
        m = pattern.match(line)
        # A private declaration at the top level is seen by its own file only.
        if m and not re.search(r"\b(?:private|fileprivate)\b", m.group(0)):
            names.add(next(g for g in m.groups() if g))
    return names


SWIFT_IMPORT = re.compile(
    r"^[ \t]*(?:@\w+(?:\([^)\n]*\))?[ \t]+)*(?:(?:public|package|internal|fileprivate|private)"
    r"[ \t]+)?import[ \t]+(?:(?:typealias|struct|class|enum|protocol|let|var|func)[ \t]+)?(\w+)",
    re.M)
KOTLIN_IMPORT = re.compile(r"^[ \t]*import[ \t]+([\w.]+(?:\.\*)?)(?:[ \t]+as[ \t]+(\w+))?", re.M)
KOTLIN_PACKAGE = re.compile(r"^[ \t]*package[ \t]+([\w.]+)", re.M)

# ------------------------------------------------------------------------ Swift's modules


def package_targets(tree, package_dir):
    """(folder relative to the tree, module name) of each target a Package.swift declares."""
    text = blank(open(os.path.join(tree, package_dir, "Package.swift"), errors="replace").read(),
                 False)
    raw = open(os.path.join(tree, package_dir, "Package.swift"), errors="replace").read()
    targets = []
    for m in re.finditer(r"\.(target|executableTarget|testTarget|plugin|macro)\s*\(", text):
        depth, j = 0, m.end() - 1
        while j < len(text):
            depth += {"(": 1, ")": -1}.get(text[j], 0)
            if depth == 0:
                break
            j += 1
        call = raw[m.end():j]
        name = re.search(r'name:\s*"([^"]+)"', call)
        if not name:
            continue
        path = re.search(r'path:\s*"([^"]+)"', call)
        default = {"testTarget": "Tests", "plugin": "Plugins"}.get(m.group(1), "Sources")
        folder = path.group(1) if path else default + "/" + name.group(1)
        targets.append((os.path.normpath(os.path.join(package_dir, folder)), name.group(1)))
    return targets


def swift_modules(tree, files):
    packages = sorted({os.path.dirname(f) for f in files if os.path.basename(f) == "Package.swift"},
                      key=len, reverse=True)
    targets = []
    for package in packages:
        targets += package_targets(tree, package)
    targets.sort(key=lambda t: len(t[0]), reverse=True)
    modules = {}
    for f in files:
        if os.path.basename(f) == "Package.swift":
            continue
        for folder, name in targets:
            if f.startswith(folder + "/"):
                modules[f] = (folder, name)
                break
        else:
            package = next((p for p in packages if p == "" or f.startswith(p + "/")), None)
            base = package or ""
            rest = f[len(base) + 1:] if base else f
            parts = rest.split("/")[:-1]
            if "Sources" in parts or "Tests" in parts:
                k = next(i for i, p in enumerate(parts) if p in ("Sources", "Tests"))
                folder_parts = parts[:k + 2]
            elif package is not None and len(parts) >= 2:
                folder_parts = parts[:2]
            else:
                folder_parts = parts[:1]
            folder = "/".join(([base] if base else []) + folder_parts)
            modules[f] = (folder, folder_parts[-1] if folder_parts else "")
    return modules


# ------------------------------------------------------------------------------- the truth


def truth(tree, language):
    extensions = (".swift",) if language == "swift" else (".kt", ".kts")
    files = []
    for folder, subfolders, names in os.walk(tree):
        subfolders[:] = sorted(d for d in subfolders
                               if d not in SKIPPED_FOLDERS and not d.startswith("."))
        for name in sorted(names):
            if name.endswith(extensions):
                files.append(os.path.relpath(os.path.join(folder, name), tree))
    texts, blanked, declared = {}, {}, {}
    for f in files:
        texts[f] = open(os.path.join(tree, f), errors="replace").read()
        blanked[f] = blank(texts[f], language == "kotlin")
        declared[f] = declared_names(blanked[f], language)
    # A name a file declares itself is its own wherever it appears there.
    words = {f: set(re.findall(r"\w+", blanked[f])) - declared[f] for f in files}

    users = {f: set() for f in files}
    if language == "swift":
        modules = swift_modules(tree, files)
        by_module = {}
        for f, (folder, name) in modules.items():
            by_module.setdefault(folder, []).append(f)
        folders_named = {}
        for folder, name in set(modules.values()):
            folders_named.setdefault(name, set()).add(folder)
        for u in modules:
            seen = {modules[u][0]}
            for imported in SWIFT_IMPORT.findall(blanked[u]):
                seen |= folders_named.get(imported, set())
            for folder in seen:
                for f in by_module[folder]:
                    if f != u and declared[f] & words[u]:
                        users[f].add(u)
    else:
        package = {}
        for f in files:
            m = KOTLIN_PACKAGE.search(blanked[f])
            package[f] = m.group(1) if m else ""
        by_package = {}
        for f in files:
            by_package.setdefault(package[f], []).append(f)
        for u in files:
            visible = {f: set(declared[f]) for f in by_package[package[u]] if f != u}
            for path, alias in KOTLIN_IMPORT.findall(blanked[u]):
                if path.endswith(".*"):
                    for f in by_package.get(path[:-2], []):
                        if f != u:
                            visible.setdefault(f, set()).update(declared[f])
                    continue
                owner, _, name = path.rpartition(".")
                for f in by_package.get(owner, []):
                    if f != u and name in declared[f]:
                        # An import of a name is a use of it, under whatever alias.
                        users[f].add(u)
            for f, names in visible.items():
                if names & words[u]:
                    users[f].add(u)
    return files, declared, users


# --------------------------------------------------------------------------- the programs


class Server:
    def __init__(self, program, home):
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, text=True)
        self.next_id = 0

    def call(self, method, params):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.next_id,
                                             "method": method, "params": params}) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def impact(self, project, path):
        reply = self.call("tools/call", {"name": "nodrel_get_impact",
                                         "arguments": {"project": project, "files": [path]}})
        return json.loads(reply["result"]["content"][0]["text"])

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("tree")
    parser.add_argument("--nodrel", default=os.path.join(here, "..", "build-release", "cli",
                                                         "nodrel"))
    parser.add_argument("--server", default=os.path.join(here, "..", "build-release", "server",
                                                         "NodrelMCP"))
    parser.add_argument("--limit", type=int, default=400)
    parser.add_argument("--show", type=int, default=0, help="worst files to print")
    args = parser.parse_args()
    tree = os.path.realpath(args.tree)
    has_kotlin = any(n.endswith(".kt") for _, _, ns in os.walk(tree) for n in ns)
    language = "kotlin" if has_kotlin else "swift"
    files, declared, users = truth(tree, language)

    home = tempfile.mkdtemp(prefix="nodrel-impact-modules-")
    try:
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        subprocess.run([args.nodrel, "ingest", "--path", tree], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server = Server(args.server, home)
        asked = [f for f in files if declared[f]][:args.limit]
        listed_total = listed_right = 0
        recall_truth = recall_found = 0
        low = []
        rows = []
        for f in asked:
            report = server.impact(tree, f)
            listed = report.get("directDependents", report.get("direct_dependents", []))
            risk = report.get("riskLevel", report.get("risk_level"))
            blast = report.get("blastRadius", report.get("blast_radius"))
            right = [p for p in listed if p in users[f]]
            listed_total += len(listed)
            listed_right += len(right)
            if 1 <= len(users[f]) <= 25:
                recall_truth += len(users[f])
                recall_found += len(right)
            if len(users[f]) >= 10 and risk == "low":
                low.append((f, len(users[f]), blast))
            rows.append((f, len(users[f]), len(listed), len(right), blast, risk,
                         sorted(users[f] - set(listed))[:3], [p for p in listed if p not in users[f]][:3]))
        server.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)

    precision = listed_right / listed_total if listed_total else float("nan")
    recall = recall_found / recall_truth if recall_truth else float("nan")
    print(f"{language} tree {tree}: {len(files)} files, {len(asked)} asked")
    print(f"precision {precision:.3f} ({listed_right}/{listed_total})  "
          f"recall(<=25 users) {recall:.3f} ({recall_found}/{recall_truth})  "
          f"files with >=10 users rated low: {len(low)} of "
          f"{sum(1 for f in asked if len(users[f]) >= 10)}")
    for f, count, blast in sorted(low, key=lambda r: -r[1])[:5]:
        print(f"  low: {f} ({count} users, blast {blast})")
    if args.show:
        rows.sort(key=lambda r: (r[3] - min(r[1], 25)) + (r[3] - r[2]))
        for f, truth_count, listed, right, blast, risk, missed, wrong in rows[:args.show]:
            print(f"  {f}: users {truth_count}, listed {listed}, right {right}, blast {blast} "
                  f"{risk}; missed {missed}; wrong {wrong}")


if __name__ == "__main__":
    sys.exit(main())
