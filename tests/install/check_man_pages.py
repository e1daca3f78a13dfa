#!/usr/bin/env python3
"""Each manual page in docs/man lists exactly the options of its program's
--help (and, for a program with subcommands, exactly its commands and their
options), so that a page cannot fall behind the program or run ahead of it.

Usage: check_man_pages.py BIN_DIR MAN_DIR PROGRAM...
"""
import re
import subprocess
import sys

# An option line of --help: CLI11's "  -h,--help   text" and listres's
# "  -h, --help   text" alike.
HELP_OPTION = re.compile(r"^\s+(-[-\w]+(?:,\s*-[-\w]+)*)")
# An option term of a page: a definition that starts with a bold option.
PAGE_TERM = re.compile(r"^\*\*-")
PAGE_OPTION = re.compile(r"\*\*(-[-\w]+)\*\*")
PAGE_COMMAND = re.compile(r"^\*\*([a-z][-\w]*)\*\*")


def help_text(program, *arguments):
    done = subprocess.run([program, *arguments, "--help"], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{program} {' '.join(arguments)} --help exited {done.returncode}")
    return done.stdout


def help_options(text):
    options = set()
    for line in text.splitlines():
        match = HELP_OPTION.match(line)
        if match:
            options.update(part.strip() for part in match.group(1).split(","))
    return options


def help_commands(text):
    lines = text.splitlines()
    if "Subcommands:" not in lines:
        return set()
    section = lines[lines.index("Subcommands:") + 1:]
    return {line.split()[0] for line in section if line.startswith("  ") and line.strip()}


def page_sections(path):
    sections, current = {}, None
    for line in open(path, encoding="utf-8"):
        if line.startswith("# "):
            current = line[2:].strip()
            sections[current] = []
        elif current is not None:
            sections[current].append(line.rstrip("\n"))
    return sections


def compare(what, page, program):
    problems = []
    if page - program:
        problems.append(f"{what}: the page has {sorted(page - program)}, which --help lacks")
    if program - page:
        problems.append(f"{what}: --help has {sorted(program - page)}, which the page lacks")
    return problems


def check(bin_dir, man_dir, name):
    program = f"{bin_dir}/{name}"
    top = help_text(program)
    commands = help_commands(top)
    wanted = help_options(top)
    for command in commands:
        wanted |= help_options(help_text(program, command))
    sections = page_sections(f"{man_dir}/{name}.1.md")
    listed = set()
    for lines in sections.values():
        for line in lines:
            if PAGE_TERM.match(line):
                listed.update(PAGE_OPTION.findall(line))
    problems = compare(f"{name}(1) options", listed, wanted)
    if commands or "COMMANDS" in sections:
        terms = {m.group(1) for line in sections.get("COMMANDS", []) if (m := PAGE_COMMAND.match(line))}
        problems += compare(f"{name}(1) commands", terms, commands)
    return problems


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    bin_dir, man_dir, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    problems = [p for name in names for p in check(bin_dir, man_dir, name)]
    for problem in problems:
        print(f"FAIL: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"manual pages: the options of {', '.join(names)} match their --help")
    return 0


if __name__ == "__main__":
    sys.exit(main())
