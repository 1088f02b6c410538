"""Every public name of the package says what it takes: a docstring, and
its arguments by name (no pybind11 `arg0`), as help() shows them."""

import inspect
import re

import pytest

import velmora
from velmora import _library

POSITIONAL_NAME = re.compile(r"\barg\d+\b")
SECTION = re.compile(r"^(\w[\w ]*)\n-+$", re.MULTILINE)


def documented_parameters(text):
    """The names a numpy-style Parameters section lists ("a, b : float")."""
    sections = SECTION.split(text)
    # [before, title, body, title, body, ...]
    bodies = dict(zip(sections[1::2], sections[2::2]))
    names = set()
    for line in bodies.get("Parameters", "").splitlines():
        if line and not line[0].isspace():
            names.update(name.strip().lstrip("*") for name in line.split(" : ")[0].split(","))
    return names


def _public(name, value):
    """(name, callable) of the value itself and of a class's public methods and properties."""
    if not (callable(value) or inspect.isclass(value)):
        return
    yield name, value
    if inspect.isclass(value):
        for member_name, member in vars(value).items():
            if member_name.startswith("_"):
                continue
            if isinstance(member, property):
                yield member_name, member
            elif callable(getattr(value, member_name)):
                yield member_name, getattr(value, member_name)


@pytest.mark.parametrize("name", [n for n in velmora.__all__ if n != "__version__"])
def test_every_public_name_has_a_docstring_and_named_arguments(name):
    for own, member in _public(name, getattr(velmora, name)):
        text = member.__doc__ if isinstance(member, property) else inspect.getdoc(member)
        assert text and text.strip(), f"{name}: {own} has no docstring"
        if callable(member):
            try:
                signature = str(inspect.signature(member))
            except (TypeError, ValueError):
                signature = ""
            assert not POSITIONAL_NAME.search(signature + text), f"{name}: unnamed arguments"


@pytest.mark.parametrize("name", [n for n in velmora.__all__
                                  if inspect.isfunction(getattr(velmora, n))])
def test_every_public_function_documents_each_parameter(name):
    function = getattr(velmora, name)
    wanted = set(inspect.signature(function).parameters)
    missing = wanted - documented_parameters(inspect.getdoc(function))
    assert not missing, f"{name}: the Parameters section lacks {sorted(missing)}"


def _own_text(name, doc):
    """A pybind11 docstring less its signature lines: what the binding says."""
    return [line for line in (doc or "").splitlines()
            if line.strip() and not line.startswith((f"{name}(", "Overloaded"))]


def test_every_name_of_the_extension_is_documented_with_named_arguments():
    native = _library.native()
    for name, member in vars(native).items():
        if name.startswith("_") or not callable(member):
            continue
        for own, function in _public(name, member):
            text = function.__doc__ or ""
            assert _own_text(own, text), f"_native.{name}: {own} has no docstring"
            assert not POSITIONAL_NAME.search(text), f"_native.{name}: unnamed arguments:\n{text}"
