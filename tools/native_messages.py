#!/usr/bin/env python3
"""Lists the English sentences the native side sends, read from the C++ sources.

Writes one JSON object to standard output (or to --out):
  constants: every `inline constexpr std::string_view kName = "...";` (or `char kName[]`) whose text reads as a
             sentence (a capital letter first, a blank inside, a full stop, question or
             exclamation mark last), with its name and file;
  literals:  every string literal of src/ (adjacent literals joined), so that a key's fixed
             words can be found where a sentence is assembled in place;
  sentences: every literal that reads as a sentence, with the files it stands in (a sentence
             returned in place, without a named constant, is a message all the same).
The web UI's tests compare these with the `native.*` texts of the English table.
"""

import argparse
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SENTENCE = re.compile(r"^[A-Z].* .*[.?!]$", re.S)
CONSTANT = re.compile(r"inline\s+constexpr\s+(?:std::string_view\s+(k\w+)|char\s+(k\w+)\[\])\s*=\s*((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+);")
LITERAL = re.compile(r"\"((?:[^\"\\\n]|\\.)*)\"")
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}


def unescape(body: str) -> str:
    return re.sub(
        r"\\(u[0-9a-fA-F]{4}|.)",
        lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 5 else ESCAPES.get(m.group(1), m.group(1)),
        body,
    )


def join_literals(expression: str) -> str:
    return "".join(unescape(m.group(1)) for m in LITERAL.finditer(expression))


def strip_comments_and_raw(text: str) -> str:
    text = re.sub(r"R\"(\w*)\((.*?)\)\1\"", '""', text, flags=re.S)
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i : j + 1])
            i = j + 1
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


def collect(src: pathlib.Path) -> dict:
    constants, literals, sentences = [], set(), {}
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
        for literal in literals_of(code):
            literals.add(literal)
            if SENTENCE.match(literal):
                sentences.setdefault(literal, set()).add(rel)
    return {
        "constants": constants,
        "literals": sorted(literals),
        "sentences": [{"text": text, "files": sorted(files)} for text, files in sorted(sentences.items())],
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
