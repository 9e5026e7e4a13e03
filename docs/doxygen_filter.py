#!/usr/bin/env python3
"""Turns a header's plain C comments into documentation for Doxygen, so the
headers themselves stay free of its markup (docs/Doxyfile applies this to
each header it reads and prints the result)."""
import re
import sys

RULER = re.compile(r"^/\* (.*[^ ]) -{3,} \*/$")
OWN_LINE = re.compile(r"^( *)/\*( |$)")
BEHIND_CODE = re.compile(r"([^ ]) +/\* ")
NOT_CODE = re.compile(r"^ *(/\*|\*|#if|#endif|#else|#elif)")


def convert(lines):
    out = []
    for number, line in enumerate(lines):
        following = lines[number + 1] if number + 1 < len(lines) else ""
        if number == 0 and line.rstrip() == "/*":
            # The comment that opens a file documents the file.
            out.append("/** @file\n")
            continue
        ruler = RULER.match(line.rstrip())
        if ruler:
            # A section ruler documents the type that follows it directly,
            # and nothing when a comment of its own follows.
            if re.match(r"^(typedef|enum)\b", following):
                out.append("/** " + ruler.group(1) + " */\n")
            else:
                out.append("// " + ruler.group(1) + "\n")
            continue
        own = OWN_LINE.match(line)
        if own:
            # A comment on a line of its own documents what follows it.
            out.append(OWN_LINE.sub(lambda m: m.group(1) + "/**" + m.group(2), line, count=1))
            continue
        if not NOT_CODE.match(line):
            # A comment behind code documents that code: a field, a
            # constant, a macro.
            line = BEHIND_CODE.sub(lambda m: m.group(1) + " /**< ", line, count=1)
        out.append(line)
    return out


with open(sys.argv[1], encoding="utf-8") as header:
    sys.stdout.write("".join(convert(header.readlines())))
