"""Doxygen's input filter for the public headers: the headers are written
with plain comments (`//` and `/* */`), as the rest of the library is, and
this turns the ones that describe a declaration into Doxygen's: a comment
block right above a declaration (no blank line between) documents it, a
comment after a member on its line documents that member, and the block
that opens a header documents the header (its last line gains @file). Section titles (`// ---- Maps`)
and comments followed by a blank line stay plain. Line numbers are kept,
so Doxygen's warnings point at the header as written.

    doxygen_filter.py HEADER   (prints the filtered header)
"""

import re
import sys

LINE_COMMENT = re.compile(r"^(\s*)//(?!/)(.*)$")
# After a member, an enumerator or an inline function's body on one line.
TRAILING_COMMENT = re.compile(r"^(.*?(?:[;,]|\{.*\}))(\s+)//(?!/)\s?(.*)$")
SECTION_TITLE = re.compile(r"^\s*//\s*----")
# In a C comment block: an argument table's row ("   sigmaPos, sigmaVel    per-axis
# sigma ...") and a line of a table set in from the text (the records).
ARGUMENT_ROW = re.compile(r"^ \*   (\w+(?:, \w+)*)\s{2,}(\S.*)$")
TABLE_START = re.compile(r"^ \* {7}\S")


def _escaped(body):
    # Angle brackets in prose ("<name>", "vector<double>") read as text,
    # not as HTML tags.
    return body.replace("<", "\\<").replace(">", "\\>")


def _mark_tables(lines, out, start, end):
    """In a C comment block, an argument table's rows become @param
    entries (their continuation lines join them; of a row naming several
    arguments, the last takes the description and the others refer to it),
    and each row of a table set in from the text a list item."""
    for k in range(start, end):
        row = ARGUMENT_ROW.match(lines[k])
        if row:
            names, description = row.groups()
            *others, last = names.split(", ")
            out[k] = " * " + "".join(f"@param {name} as {last} " for name in others) + \
                f"@param {last} {description}"
        elif TABLE_START.match(lines[k]):
            out[k] = " *     - " + lines[k][len(" *       "):]


def _code_lines(lines, start, end):
    """The lines of a `//` block set in by three spaces or more that start
    after a line of text or a blank one (an example, a formula), not a
    list's items or their continuations."""
    bodies = [LINE_COMMENT.match(lines[k]).group(2) for k in range(start, end)]
    code = set()
    for offset, body in enumerate(bodies):
        set_in = body.startswith("   ") and not body.lstrip().startswith("- ")
        if not set_in:
            continue
        previous = bodies[offset - 1] if offset else ""
        if start + offset - 1 in code or not previous.startswith(" ") or not previous.strip():
            code.add(start + offset)
    return code


def _runs(numbers):
    """Consecutive runs of line numbers as (first, last)."""
    runs = []
    for number in sorted(numbers):
        if runs and runs[-1][1] == number - 1:
            runs[-1][1] = number
        else:
            runs.append([number, number])
    return runs


def _block_end(lines, start, is_comment):
    end = start
    while end < len(lines) and is_comment(lines[end]):
        end += 1
    return end


def _describes_declaration(following):
    stripped = following.strip()
    return bool(stripped) and not stripped.startswith(("#", "}"))


def filtered(text):
    lines = text.split("\n")
    out = list(lines)
    index = 0
    file_documented = False
    while index < len(lines):
        line = lines[index]
        if LINE_COMMENT.match(line) and not SECTION_TITLE.match(line):
            end = _block_end(lines, index,
                             lambda l: LINE_COMMENT.match(l) and not SECTION_TITLE.match(l))
            following = lines[end] if end < len(lines) else ""
            opening = not file_documented and index == 0
            if opening or _describes_declaration(following):
                code = _code_lines(lines, index, end)
                for k in range(index, end):
                    indent, body = LINE_COMMENT.match(lines[k]).groups()
                    # Code keeps its own indentation, less the three spaces that set it in.
                    out[k] = f"{indent}/// {body[3:]}" if k in code else f"{indent}///{_escaped(body)}"
                for first, last in _runs(code):
                    out[first] = out[first].replace("///", "/// @code", 1)
                    out[last] += " @endcode"
                if opening:
                    out[end - 1] += " @file"
                    file_documented = True
            index = end
            continue
        if line.lstrip().startswith("/*") and not line.lstrip().startswith("/**"):
            end = index
            while end < len(lines) and "*/" not in lines[end]:
                end += 1
            following = lines[end + 1] if end + 1 < len(lines) else ""
            opening = not file_documented and index == 0
            if opening or _describes_declaration(following):
                out[index] = line.replace("/*", "/**", 1)
                _mark_tables(lines, out, index + 1, end)
                if opening:
                    out[end] = out[end].replace("*/", "@file */", 1)
                    file_documented = True
            index = end + 1
            continue
        trailing = TRAILING_COMMENT.match(line)
        if trailing and '"' not in trailing.group(1):
            code, space, body = trailing.groups()
            out[index] = f"{code}{space}///< {_escaped(body)}"
        index += 1
    return "\n".join(out)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as header:
        sys.stdout.write(filtered(header.read()))
