#!/usr/bin/env python3
"""Lists the English sentences the native side sends, read from the C++ sources.

Writes one JSON object to standard output (or to --out):
  constants: every `inline constexpr std::string_view kName = "...";` (or `char kName[]`) whose text reads as a
             sentence (a capital letter first, a blank inside, a full stop, question or
             exclamation mark last), with its name and file;
  literals:  every string literal of src/ (adjacent literals joined), so that a key's fixed
             words can be found where a sentence is assembled in place;
  sentences: every literal that reads as a sentence, with the files it stands in (a sentence
             returned in place, without a named constant, is a message all the same);
  templates: every named constant that is a sentence template: a text with named placeholders
             ("Couldn't stage {name}: {error}") that core::fill_sentence fills;
  composed:  every sentence still assembled in place from parts: a literal that begins a sentence
             joined with `+` to other parts, or a fmt::format string with "{}" fields, written as
             a template whose variable parts are "{part}".
The web UI's tests compare these with the `native.*` texts of the English table.
"""

import argparse
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SENTENCE = re.compile(r"^[A-Z].* .*[.?!]$", re.S)
CONSTANT = re.compile(r"(?:inline\s+|static\s+)?constexpr\s+(?:std::string_view\s+(k\w+)|char\s+(k\w+)\[\])\s*=\s*((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+);")
LITERAL = re.compile(r"\"((?:[^\"\\\n]|\\.)*)\"")
TEMPLATE = re.compile(r"^[A-Z{].*\{[a-z]\w*\}")
FORMAT = re.compile(r"fmt::format\(\s*((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+)[,)]")
STARTS_SENTENCE = re.compile(r"^[A-Z]")
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}


def unescape(body: str) -> str:
    return re.sub(
        r"\\(u[0-9a-fA-F]{4}|.)",
        lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 5 else ESCAPES.get(m.group(1), m.group(1)),
        body,
    )


def join_literals(expression: str) -> str:
    return "".join(unescape(m.group(1)) for m in LITERAL.finditer(expression))


def string_end(text: str, i: int) -> int:
    """The index just past the string literal that opens at `i`."""
    j = i + 1
    while j < len(text) and text[j] != '"':
        j += 2 if text[j] == "\\" else 1
    return j + 1


def strip_comments_and_raw(text: str) -> str:
    text = re.sub(r"R\"(\w*)\((.*?)\)\1\"", '""', text, flags=re.S)
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = string_end(text, i)
            out.append(text[i:j])
            i = j
        elif c == "'" and not (i > 0 and text[i - 1].isalnum()):
            # A character literal (an apostrophe after a digit separates digits: 180'000).
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            out.append(" ")
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def literals_of(code: str) -> list[str]:
    # Adjacent literals ("abc " "def") are one string to the compiler, and to us.
    found = []
    for run in re.finditer(r"(?:\"(?:[^\"\\\n]|\\.)*\"\s*)+", code):
        text = join_literals(run.group(0))
        if text:
            found.append(text)
    return found


def operand_end(code: str, i: int) -> int:
    """The end of one operand of a `+` chain starting at `i`: the next `+`, or a `;`, `,`, `)`,
    `}` or `?` outside brackets."""
    depth = 0
    n = len(code)
    while i < n:
        c = code[i]
        if c == '"':
            i = string_end(code, i)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif depth == 0 and (c in ";,?:" and not code.startswith("::", i) and not code.startswith("::", i - 1)):
            return i
        elif depth == 0 and c == "+" and not code.startswith("++", i) and not code.startswith("+=", i):
            return i
        i += 1
    return n


def composed_of(code: str) -> list[str]:
    """Sentences assembled in place: `"Sentence start " + part (+ "more" + part ...)`, and
    fmt::format strings with "{}" fields; the variable parts written as "{part}"."""
    found = []
    for run in re.finditer(r"((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+)\+", code):
        start = join_literals(run.group(1))
        if not STARTS_SENTENCE.match(start) or " " not in start:
            continue
        before = code[: run.start()].rstrip()
        if before.endswith("+"):
            continue  # not the start of the chain
        text, i = start, run.end()
        while True:
            end = operand_end(code, i)
            operand = code[i:end].strip()
            if not operand:
                break
            literal = re.fullmatch(r"(?:\"(?:[^\"\\\n]|\\.)*\"\s*)+", operand)
            text += join_literals(operand) if literal else "{part}"
            if end < len(code) and code[end] == "+" and not code.startswith("+=", end):
                i = end + 1
                continue
            break
        if "{part}" in text and "\n" not in text:  # a protocol's header block is no sentence
            found.append(text)
    for match in FORMAT.finditer(code):
        text = join_literals(match.group(1))
        if "\n" in text:
            continue
        if "{}" in text and (STARTS_SENTENCE.match(text) or text.startswith("{}")) and " " in text:
            found.append(text.replace("{}", "{part}"))
    return found


def collect(src: pathlib.Path) -> dict:
    constants, literals, sentences = [], set(), {}
    templates, composed = [], {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".hpp", ".cpp", ".in"} or not path.is_file():
            continue
        text = path.read_text(encoding="utf-8")
        rel = path.relative_to(ROOT).as_posix()
        code = strip_comments_and_raw(text)
        for match in CONSTANT.finditer(code):
            value = join_literals(match.group(3))
            if SENTENCE.match(value):
                constants.append({"name": match.group(1) or match.group(2), "file": rel, "text": value})
            if TEMPLATE.match(value):
                templates.append({"name": match.group(1) or match.group(2), "file": rel, "text": value})
        for text in composed_of(code):
            composed.setdefault(text, set()).add(rel)
        for literal in literals_of(code):
            literals.add(literal)
            if SENTENCE.match(literal):
                sentences.setdefault(literal, set()).add(rel)
    return {
        "constants": constants,
        "literals": sorted(literals),
        "sentences": [{"text": text, "files": sorted(files)} for text, files in sorted(sentences.items())],
        "templates": templates,
        "composed": [{"text": text, "files": sorted(files)} for text, files in sorted(composed.items())],
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", default=str(ROOT / "src"))
    parser.add_argument("--out")
    args = parser.parse_args()
    result = json.dumps(collect(pathlib.Path(args.src).resolve()), ensure_ascii=False, indent=1)
    if args.out:
        pathlib.Path(args.out).write_text(result + "\n", encoding="utf-8")
    else:
        sys.stdout.write(result + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
