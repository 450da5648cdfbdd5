#!/usr/bin/env python3
"""The manual page and docs/usage.md hold the same messages and variables.

usage: man_matches_usage.py USAGE_MD MANUAL_PAGE   (the page may be .gz)

Every message of usage.md's message tables must appear in the manual page,
every DIAGNOSTICS entry of the page must appear in those tables, and both
must name the same DAPLOAD_ environment variables. Placeholders (N, IN,
... in usage.md; italic words in the page) split a message into the fixed
pieces that are compared.
"""
import gzip
import re
import shlex
import sys

HOLE = "\x00"  # where a placeholder stood
# usage.md's placeholders inside a message.
USAGE_HOLES = re.compile(r"…|\.\.\.|(?<=0x)NN\b|\b(?:IN|OUT|TAG|N|M|NN)\b")
MESSAGE_TABLE_HEADS = ("| Output | Meaning |", "| Message | Meaning |")


def squeeze(text):
    return re.sub(r"\s+", " ", text).strip()


def pieces(text, holes):
    """The fixed pieces of a message, without its placeholders."""
    return [p for p in (squeeze(x) for x in holes.split(text)) if len(p) >= 2]


def usage_messages(markdown):
    """The first cells of the message tables: [(cell text, [messages])]."""
    rows = []
    in_table = False
    for line in markdown.splitlines():
        if line.strip() in MESSAGE_TABLE_HEADS:
            in_table = True
            continue
        if not line.startswith("|"):
            in_table = False
            continue
        if in_table and not line.startswith("|---"):
            cell = line.split("|")[1]
            rows.append((cell.replace("`", ""), re.findall(r"`([^`]+)`", cell)))
    return rows


def roff_unescape(text):
    text = re.sub(r"\\f[BIRP]", "", text)
    for escape, plain in (("\\-", "-"), ("\\&", ""), ("\\%", ""), ("\\e", "\\"), ("\\(aq", "'")):
        text = text.replace(escape, plain)
    return text


def roff_line(line):
    """A page line as text; italic words (the page's placeholders) as HOLE."""
    if not line.startswith("."):
        return roff_unescape(line)
    name, _, rest = line[1:].partition(" ")
    fonts = {"B": "B", "I": "I", "BI": "BI", "IB": "IB", "BR": "BR", "RB": "RB", "IR": "IR", "RI": "RI"}
    if name not in fonts:
        return rest if name == "SH" else ""
    try:
        words = shlex.split(rest.replace("\\", "\\\\"), posix=True)
    except ValueError:
        words = rest.split()
    words = [roff_unescape(w) for w in words]
    if len(fonts[name]) == 1:
        return HOLE if name == "I" else " ".join(words)
    return "".join(HOLE if fonts[name][i % 2] == "I" else w for i, w in enumerate(words))


def page_sections(page):
    """{section name: [lines]} and the page's whole text."""
    sections, current = {}, None
    for line in page.splitlines():
        if line.startswith('.\\"'):
            continue
        if line.startswith(".SH "):
            current = line[4:].strip().strip('"')
            sections[current] = []
            continue
        if current:
            sections[current].append(line)
    return sections


def tags(lines):
    """The tag line of each .TP entry, as text."""
    return [roff_line(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.strip() == ".TP"]


def main(usage_path, page_path):
    usage = open(usage_path, encoding="utf-8").read()
    opener = gzip.open if page_path.endswith(".gz") else open
    with opener(page_path, "rt", encoding="utf-8") as f:
        page = f.read()
    sections = page_sections(page)
    page_text = squeeze(" ".join(roff_line(l) for l in page.splitlines() if not l.startswith('.\\"')).replace(HOLE, " "))
    rows = usage_messages(usage)
    problems = []
    if not rows:
        problems.append(f"{usage_path}: no message table")
    if "DIAGNOSTICS" not in sections:
        problems.append(f"{page_path}: no DIAGNOSTICS section")

    for _, messages in rows:
        for message in messages:
            for piece in pieces(message, USAGE_HOLES):
                if piece not in page_text:
                    problems.append(f"usage.md message not in the manual page: {message!r} (missing {piece!r})")

    cells = squeeze(" ".join(cell for cell, _ in rows))
    # " / " parts the alternatives of one entry.
    page_holes = re.compile(HOLE + r"|\.\.\.| / ")
    for tag in tags(sections.get("DIAGNOSTICS", [])):
        for piece in pieces(tag, page_holes):
            if piece not in cells:
                problems.append(f"DIAGNOSTICS entry not in usage.md's tables: {squeeze(tag.replace(HOLE, '_'))!r} "
                                f"(missing {piece!r})")

    usage_vars = set(re.findall(r"\bDAPLOAD_[A-Z0-9_]+", usage))
    page_vars = {t.strip() for t in tags(sections.get("ENVIRONMENT", [])) if t.strip().startswith("DAPLOAD_")}
    if usage_vars != page_vars:
        problems.append(f"environment variables differ: usage.md {sorted(usage_vars)}, "
                        f"the page's ENVIRONMENT {sorted(page_vars)}")

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(rows)} message rows and {len(page_vars)} variables agree")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    sys.exit(main(sys.argv[1], sys.argv[2]))
