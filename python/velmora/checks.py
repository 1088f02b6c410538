"""Checks of the values handed to the library, which itself checks nothing.

Every failure is an InputError naming the argument (or the scenario field)
and the value it was given."""

import math
import numbers


class InputError(ValueError):
    """A bad argument or scenario field; the message names it and its value."""


def describe(value):
    """A short, readable rendering of a bad value for an error message."""
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def number(name, value):
    """value as a finite float."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise InputError(f"{name} must be a number, got {describe(value)}")
    value = float(value)
    if not math.isfinite(value):
        raise InputError(f"{name} must be finite, got {describe(value)}")
    return value


def sigma(name, value):
    """A standard deviation: finite and not negative."""
    value = number(name, value)
    if value < 0:
        raise InputError(f"{name} must be >= 0 (a standard deviation), got {describe(value)}")
    return value


def latitude(name, value):
    value = number(name, value)
    if not -90 <= value <= 90:
        raise InputError(f"{name} must lie in [-90, 90] degrees, got {describe(value)}")
    return value


def probability(name, value):
    value = number(name, value)
    if not 0 < value < 1:
        raise InputError(f"{name} must lie strictly between 0 and 1, got {describe(value)}")
    return value


def step(name, value):
    value = number(name, value)
    if value <= 0:
        raise InputError(f"{name} must be > 0 degrees, got {describe(value)}")
    return value


def vector(name, value, length):
    """A sequence of `length` finite numbers, as a tuple of floats."""
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__"):
        raise InputError(f"{name} must be a list of {length} numbers, got {describe(value)}")
    if len(value) != length:
        raise InputError(f"{name} must hold {length} numbers, got {len(value)}: {describe(value)}")
    return tuple(number(f"{name}[{index}]", item) for index, item in enumerate(value))


def geodetic(name, value):
    """(longitude, latitude, height) in degrees, degrees, metres."""
    longitude, lat, height = vector(name, value, 3)
    return (longitude, latitude(f"{name}[1] (latitude)", lat), height)


def emitter(name, value):
    """(longitude, latitude) in degrees."""
    longitude, lat = vector(name, value, 2)
    return (longitude, latitude(f"{name}[1] (latitude)", lat))


def area(name, value):
    """(latStart, latEnd, lonStart, lonEnd) in degrees, ends not below starts."""
    lat_start, lat_end, lon_start, lon_end = vector(name, value, 4)
    latitude(f"{name}[0] (latStart)", lat_start)
    latitude(f"{name}[1] (latEnd)", lat_end)
    if lat_end < lat_start:
        raise InputError(f"{name}[1] (latEnd) must be >= latStart {lat_start}, got {describe(lat_end)}")
    if lon_end < lon_start:
        raise InputError(f"{name}[3] (lonEnd) must be >= lonStart {lon_start}, got {describe(lon_end)}")
    return (lat_start, lat_end, lon_start, lon_end)
