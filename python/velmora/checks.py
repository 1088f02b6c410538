"""The Python side of argument checking: types and shapes, and the names
the C++ API's own checks are reported under.

The C++ API checks every value (finite, in range, physically possible) and
names the argument as C++ does ("platform2.velocity.y"); python_name()
renames it as the Python call knows it ("platform2[4]"). Every failure is an
InputError naming the argument and its value."""

import contextlib
import math
import numbers
import operator
import re

from . import _library


class InputError(ValueError):
    """A bad argument or scenario field; the message names it and its value."""


def describe(value):
    """A bad value as the library's messages quote it, in JSON's form
    ("text", null, true, [1, 2.5], numbers in their shortest digits), cut
    to 60 characters: the C++ API's own rendering."""
    if hasattr(value, "tolist"):  # numpy arrays and scalars
        value = value.tolist()
    return _library.native().document(value).describe()


def real(name, value):
    """value as a float; its range is for the C++ API to check."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise InputError(f"{name} must be a number, got {describe(value)}")
    return float(value)


def number(name, value):
    """value as a finite float."""
    value = real(name, value)
    if not math.isfinite(value):
        raise InputError(f"{name} must be finite, got {describe(value)}")
    return value


def count(name, value):
    """A whole number >= 0 (any integer type: int, numpy.int64, ...)."""
    try:
        whole = operator.index(value)
    except TypeError:
        whole = -1
    if isinstance(value, bool) or whole < 0:
        raise InputError(f"{name} must be a whole number >= 0, got {describe(value)}")
    return whole


def vector(name, value, length):
    """A sequence of `length` numbers, as a tuple of floats."""
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__"):
        raise InputError(f"{name} must be a list of {length} numbers, got {describe(value)}")
    if len(value) != length:
        raise InputError(f"{name} must hold {length} numbers, got {len(value)}: {describe(value)}")
    return tuple(real(f"{name}[{index}]", item) for index, item in enumerate(value))


_AREA = ("latStart", "latEnd", "lonStart", "lonEnd")


def python_name(argument):
    """The Python name of a C++ API argument: records are tuples here, and
    the model quantities are named as the registry names them in Python."""
    if match := re.fullmatch(r"(platform\d+)(\.position)?", argument):
        return match[1]
    if match := re.fullmatch(r"(platform\d+)\.(position|velocity)\.([xyz])", argument):
        offset = 3 if match[2] == "velocity" else 0
        return f"{match[1]}[{offset + 'xyz'.index(match[3])}]"
    if match := re.fullmatch(r"(station|reference|emitter)\.(longitude|latitude|height)", argument):
        index = ("longitude", "latitude", "height").index(match[2])
        return f"{match[1]}[{index}]" + (" (latitude)" if index == 1 else "")
    if match := re.fullmatch(r"area\.(\w+)", argument):
        return f"area[{_AREA.index(match[1])}] ({match[1]})"
    if argument == "elevationMask":
        return "elevation_mask"
    from .models import registry

    for model in registry().values():
        for quantity in model["quantities"]:
            if quantity["name"] == argument:
                return quantity["python"]
    return argument


def from_native(error):
    """The InputError of a C++ API ArgumentError, in Python's names."""
    return InputError(f"{python_name(error.argument)} {error.requirement}, got "
                      f"{describe(error.value)}")


@contextlib.contextmanager
def native_errors(source=None):
    """The C++ API's refusals within the block as InputError: a scenario
    field's message as it is, an argument's in Python's names. A field
    error naming no field is about the text as a whole, said of `source`
    when given ('scenario "a.json"')."""
    native = _library.native()
    try:
        yield
    except native.FieldError as error:
        if source is not None and not error.field:
            raise InputError(f"{source} {error}") from None
        raise InputError(str(error)) from None
    except native.ArgumentError as error:
        raise from_native(error) from None
