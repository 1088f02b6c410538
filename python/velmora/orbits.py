"""Platforms over time: SGP4 for the platforms given by TLE, and instants.

The frames, the Earth's rotation and every other form of platform are the
C++ API's; SGP4 alone is here (Debian's python3-sgp4, the WGS 72 constants
that TLEs are fitted with). Its TEME state goes to the C++ API, which turns
it into the Earth-fixed frame.

Instants are UTC seconds as POSIX time counts them (since
1970-01-01T00:00:00Z, every day 86400 s): what datetime.timestamp() gives
for an aware datetime.
"""

import datetime
import functools
import numbers

from . import _library, checks
from .checks import InputError

_JULIAN_DATE_OF_1970 = 2440587.5
_SECONDS_PER_DAY = 86400.0


@functools.lru_cache(maxsize=64)
def _satellite(line1, line2):
    from sgp4.api import WGS72, Satrec

    return Satrec.twoline2rv(line1, line2, WGS72)


def teme_state(line1, line2, seconds):
    """The TEME state of a TLE's satellite at an instant (UTC seconds):
    (x, y, z) in m and (vx, vy, vz) in m/s, from SGP4. ValueError saying
    why SGP4 cannot (a decayed orbit, no sgp4 module). The lines are those
    the C++ API has checked."""
    try:
        from sgp4.api import SGP4_ERRORS
    except ImportError:
        raise ValueError("SGP4 needs the Python module sgp4 (Debian's python3-sgp4), "
                         "which is not installed") from None
    days, rest = divmod(seconds, _SECONDS_PER_DAY)
    error, position, velocity = _satellite(line1, line2).sgp4(_JULIAN_DATE_OF_1970 + days,
                                                              rest / _SECONDS_PER_DAY)
    if error:
        raise ValueError(f"SGP4 gives no state: {SGP4_ERRORS[error]}")
    return tuple(1000.0 * component for component in (*position, *velocity))


def utc_seconds(instant, name="instant"):
    """An instant as UTC seconds: a number of them, an aware datetime, or
    ISO 8601 UTC text ("2024-03-21T18:00:00Z"). InputError naming `name`
    for a naive datetime (a local time) or other text."""
    if isinstance(instant, datetime.datetime):
        if instant.utcoffset() is None:
            raise InputError(f"{name} must be an aware datetime in UTC, got the local time "
                             f"{checks.describe(instant)}")
        return instant.timestamp()
    if isinstance(instant, str):
        with checks.native_errors():
            return _library.native().utc_seconds(instant, name)
    if isinstance(instant, numbers.Real) and not isinstance(instant, bool):
        return checks.number(name, instant)
    raise InputError(f"{name} must be UTC seconds, an aware datetime or ISO 8601 UTC text, "
                     f"got {checks.describe(instant)}")


def utc_text(seconds):
    """The ISO 8601 text of an instant: "2024-03-21T18:00:00Z", with the
    milliseconds when the second is not whole."""
    return _library.native().utc_text(checks.number("seconds", seconds))
