"""Every public name of the package says what it takes: a docstring, and
its arguments by name (no pybind11 `arg0`), as help() shows them."""

import inspect
import re

import pytest

import velmora
from velmora import _library

POSITIONAL_NAME = re.compile(r"\barg\d+\b")


def _public(value):
    """The name's own callables: itself, and a class's public methods and properties."""
    if not (callable(value) or inspect.isclass(value)):
        return
    yield value
    if inspect.isclass(value):
        for name, member in vars(value).items():
            if name.startswith("_"):
                continue
            if isinstance(member, property):
                yield member
            elif callable(getattr(value, name)):
                yield getattr(value, name)


def _named(member):
    return member.fget.__name__ if isinstance(member, property) else member.__name__


@pytest.mark.parametrize("name", [n for n in velmora.__all__ if n != "__version__"])
def test_every_public_name_has_a_docstring_and_named_arguments(name):
    for member in _public(getattr(velmora, name)):
        text = member.__doc__ if isinstance(member, property) else inspect.getdoc(member)
        assert text and text.strip(), f"{name}: {_named(member)} has no docstring"
        if callable(member):
            try:
                signature = str(inspect.signature(member))
            except (TypeError, ValueError):
                signature = ""
            assert not POSITIONAL_NAME.search(signature + text), f"{name}: unnamed arguments"


def test_every_function_of_the_extension_names_its_arguments():
    native = _library.native()
    for name, member in vars(native).items():
        if name.startswith("_") or not callable(member):
            continue
        for function in _public(member):
            text = getattr(function, "__doc__", "") or ""
            assert not POSITIONAL_NAME.search(text), f"_native.{name}: unnamed arguments:\n{text}"
