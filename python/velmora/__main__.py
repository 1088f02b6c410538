"""`python3 -m velmora` and the `velmora` command: the command line, with
an interrupt while its modules load handled as at any other moment."""

import gc
import os
import signal
import sys

from . import background

# The status of an interrupted command, as the shell gives one that SIGINT ended.
EXIT_INTERRUPTED = 130

# The commands whose pictures a process started at once draws: it imports
# the drawing libraries while this one imports its own and computes.
DRAWING_EARLY = ("map",)


def _prepare_drawing():
    from . import cli, plots  # noqa: F401 (the job's function is cli's)

    plots.prepare()
    _imported()


def _imported():
    """The modules are loaded: what they made stays for the process's life,
    so the cyclic garbage collector, kept off while they loaded (where it
    took a seventh of the time and freed nothing), goes on without them."""
    gc.freeze()
    gc.enable()


# Whether SIGTERM came while the modules loaded: an extension
# module's initialisation may swallow the KeyboardInterrupt raised in it,
# so the start checks this as well.
_interrupted_at_start = False


def _terminated(number, frame):
    global _interrupted_at_start
    _interrupted_at_start = True
    raise KeyboardInterrupt


def run():
    # SIGTERM is an interrupt from the start, the drawing process's
    # start included (the command line's main sets it again).
    signal.signal(signal.SIGTERM, _terminated)
    gc.disable()
    try:
        try:
            if sys.argv[1:2] and sys.argv[1] in DRAWING_EARLY:
                background.start_drawing(_prepare_drawing)
            from .cli import main
            _imported()
            if _interrupted_at_start:
                raise KeyboardInterrupt
            status = main()
        finally:
            background.close_drawing()
    except KeyboardInterrupt:
        # While the modules load, or between the steps main() reports
        # itself: the command has written nothing yet.
        print("velmora: interrupted; the previous results are left as they were",
              file=sys.stderr)
        status = EXIT_INTERRUPTED
    # The job is done and said: an interrupt from here on changes nothing,
    # and every file is written and closed, so the interpreter's own
    # teardown (some 50 ms of freeing modules, after the pictures are
    # drawn) is left out.
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, signal.SIG_IGN)
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            pass
    os._exit(status)


if __name__ == "__main__":
    sys.exit(run())
