"""The guide's own Sphinx directives.

``velmora-run``: a shell or Python block that the build runs. Its code is
shown, then what it printed; every picture it names (``:pictures:``) is
embedded from what the run made. A block that fails (a non-zero status, a
picture missing) fails the build, naming the page, the block and its
output. The blocks of one page run one after the other in a folder of
their own (``build/docs-work/run/<page>``), where ``examples`` is the
checkout's ``examples/`` and ``velmora`` on PATH is the command line of
the package built for the docs.

    ```{velmora-run} sh
    :pictures: out/geo-pair-dtfo.png
    velmora map examples/geo-pair-dtfo.toml -o out/
    ```

``velmora-cpp-header``: one public C++ header's reference through Breathe:
its own description, its classes and the members of ``velmora`` it
declares, each once (Doxygen's namespace spans every header).

``velmora-scenario-fields``: the tables of every model's standard
deviations and carriers, read from the model registry as ``velmora
models`` prints it, so that the page says what the library checks.
"""

import json
import os
import xml.etree.ElementTree as ElementTree
import shutil
import subprocess
from pathlib import Path

from docutils import nodes
from docutils.parsers.rst import Directive, directives
from docutils.statemachine import StringList
from sphinx.errors import ExtensionError

ROOT = Path(__file__).resolve().parents[2]
#: Where the blocks run and what they may use; scripts/docs.sh sets these.
WORK = Path(os.environ.get("VELMORA_DOCS_WORK", ROOT / "build" / "docs-work"))
#: Lines of a block's output shown on the page; the rest is elided.
SHOWN_LINES = 40
#: The longest a block may take, s.
BLOCK_TIMEOUT = 240


def _environment():
    environment = dict(os.environ)
    environment["PATH"] = f"{WORK / 'bin'}{os.pathsep}{environment.get('PATH', '')}"
    environment["PYTHONPATH"] = str(ROOT / "python")
    environment["MPLBACKEND"] = "Agg"
    environment["PYTHONDONTWRITEBYTECODE"] = "1"
    return environment


def _run_folder(docname):
    folder = WORK / "run" / docname.replace("/", "-")
    examples = folder / "examples"
    if not examples.exists():
        folder.mkdir(parents=True, exist_ok=True)
        examples.symlink_to(ROOT / "examples")
    return folder


def _shown(output):
    lines = output.rstrip("\n").split("\n")
    if len(lines) > SHOWN_LINES:
        lines = lines[:SHOWN_LINES] + [f"... ({len(lines) - SHOWN_LINES} more lines)"]
    return "\n".join(lines)


class RunBlock(Directive):
    """A block of ``sh`` or ``python`` run at build time."""

    required_arguments = 1
    has_content = True
    option_spec = {"pictures": directives.unchanged, "width": directives.unchanged,
                   "hide-output": directives.flag}

    def run(self):
        language = self.arguments[0]
        if language not in ("sh", "python"):
            raise self.error(f"velmora-run takes sh or python, got {language!r}")
        env = self.state.document.settings.env
        code = "\n".join(self.content)
        folder = _run_folder(env.docname)
        command = (["bash", "-euo", "pipefail", "-c", code] if language == "sh"
                   else ["/usr/bin/python3", "-c", code])
        try:
            done = subprocess.run(command, cwd=folder, env=_environment(), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=BLOCK_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise ExtensionError(f"{env.docname}:{self.lineno}: the block ran over "
                                 f"{BLOCK_TIMEOUT} s:\n{code}")
        output = done.stdout
        if done.returncode != 0:
            raise ExtensionError(f"{env.docname}:{self.lineno}: the block exited with status "
                                 f"{done.returncode}:\n{code}\n--- its output:\n{output}")
        shown = [nodes.literal_block(code, code, language="bash" if language == "sh" else "python")]
        if output.strip() and "hide-output" not in self.options:
            text = _shown(output)
            block = nodes.literal_block(text, text, language="text")
            block["classes"].append("velmora-output")
            shown.append(block)
        page_folder = Path(env.srcdir, env.docname).parent
        for picture in (self.options.get("pictures") or "").split():
            made = folder / picture
            if not made.is_file():
                raise ExtensionError(f"{env.docname}:{self.lineno}: the block made no {picture}")
            # Kept beside the run folder under a name of its own, so that the
            # pages of one build show the pictures of that build.
            kept = WORK / "pictures" / env.docname.replace("/", "-") / picture
            kept.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(made, kept)
            image = nodes.image(uri=os.path.relpath(kept, page_folder), alt=picture)
            image["width"] = self.options.get("width", "100%")
            shown.append(image)
        return shown


def _registry():
    done = subprocess.run(["velmora", "models"], cwd=WORK, env=_environment(),
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise ExtensionError(f"velmora models failed:\n{done.stderr}")
    return json.loads(done.stdout)


def _table(header, rows, widths):
    table = nodes.table()
    group = nodes.tgroup(cols=len(header))
    table += group
    for width in widths:
        group += nodes.colspec(colwidth=width)

    def row_of(cells, literal_first):
        row = nodes.row()
        for k, cell in enumerate(cells):
            entry = nodes.entry()
            paragraph = nodes.paragraph()
            paragraph += nodes.literal(cell, cell) if literal_first and k == 0 else nodes.Text(cell)
            entry += paragraph
            row += entry
        return row

    head = nodes.thead()
    head += row_of(header, False)
    group += head
    body = nodes.tbody()
    for cells in rows:
        body += row_of(cells, True)
    group += body
    return table


def _number(value):
    return "∞" if value in (float("inf"), None) else f"{value:g}"


def _valid(quantity):
    return f"{'>' if quantity['lowestOpen'] else '>='} {_number(quantity['lowest'])}"


class ScenarioFields(Directive):
    """Every model's quantities as tables, from the registry."""

    def run(self):
        registry = _registry()
        shown = []
        for model, default in [(m, "required") for m in registry["models"]] + [
                (registry["general"], "0 (optional)")]:
            section = nodes.section(ids=[f"fields-{model['tag'].lower()}"])
            section += nodes.title(text=f"{model['tag']}: {model['title']}")
            platforms = model["platforms"]
            counted = (f"{platforms['count']}" if platforms["count"] == platforms["most"]
                       else f"{platforms['count']} to {platforms['most']}")
            summary = (f"Platforms: {counted}, {'moving' if platforms['moving'] else 'fixed'}. "
                       f"Measurements: {'; '.join(model['measurements'])}. "
                       f"Sites: {', '.join(s['name'] for s in model['sites']) or 'none'}. "
                       f"Maps: {', '.join(m['name'] for m in model['metrics'])}.")
            section += nodes.paragraph(text=summary)
            rows = [[q["field"], q["unit"], _valid(q),
                     f"{_number(q['plausible'][0])} to {_number(q['plausible'][1])}", default,
                     q["python"], q["source"] or "(carrier)", q["description"]]
                    for q in model["quantities"]]
            section += _table(["field", "unit", "valid", "plausible", "default", "Python",
                               "budget part", "description"], rows, [14, 5, 6, 10, 8, 10, 10, 30])
            files = model.get("files", [])
            if files:
                section += nodes.paragraph(
                    text="Fields that name a file (its path relative to the scenario file's "
                         "folder):")
                section += _table(["field", "format", "description"],
                                  [[f["field"], f["format"], f["description"]] for f in files],
                                  [14, 10, 50])
            shown.append(section)
        return shown


#: Breathe's directive for each kind of namespace member.
MEMBER_DIRECTIVES = {"function": "doxygenfunction", "typedef": "doxygentypedef",
                     "enum": "doxygenenum", "variable": "doxygenvariable"}


class CppHeader(Directive):
    """A header's description and classes, then the namespace's members it declares."""

    required_arguments = 1

    def run(self):
        header = self.arguments[0]
        xml = Path(os.environ.get("VELMORA_DOXYGEN_XML", WORK / "doxygen" / "xml"))
        namespace = ElementTree.parse(xml / "namespacevelmora.xml").getroot()
        members = [m for m in namespace.iter("memberdef")
                   if m.find("location").get("file") == f"include/{header}"]
        names = [m.findtext("name") for m in members]
        text = [f"```{{doxygenfile}} {Path(header).name}",
                ":sections: briefdescription detaileddescription", "```", ""]
        # Doxygen's file names double an underscore and write a dot as _8.
        compound = ElementTree.parse(
            xml / f"{Path(header).name.replace('_', '__').replace('.', '_8')}.xml")
        for inner in compound.getroot().iter("innerclass"):
            if inner.text.count("::") == 1:  # classes of the namespace, not nested ones
                kind = "doxygenstruct" if inner.get("refid").startswith("struct") else "doxygenclass"
                text += [f"```{{{kind}}} {inner.text}", ":members:", "```", ""]
        for member, name in zip(members, names):
            signature = f"velmora::{name}"
            if member.get("kind") == "function" and names.count(name) > 1:
                signature += member.findtext("argsstring")
            text += [f"```{{{MEMBER_DIRECTIVES[member.get('kind')]}}} {signature}", "```", ""]
        shown = nodes.container()
        self.state.nested_parse(StringList(text, source=header), self.content_offset, shown)
        return shown.children


def setup(app):
    app.add_directive("velmora-run", RunBlock)
    app.add_directive("velmora-scenario-fields", ScenarioFields)
    app.add_directive("velmora-cpp-header", CppHeader)
    return {"parallel_read_safe": False, "parallel_write_safe": True}
