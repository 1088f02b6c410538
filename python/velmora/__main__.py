"""`python3 -m velmora` and the `velmora` command: the command line, with
an interrupt while its modules load handled as at any other moment."""

import signal
import sys


def run():
    try:
        from .cli import main
    except KeyboardInterrupt:
        print("velmora: interrupted; the previous results are left as they were",
              file=sys.stderr)
        return 130
    status = main()
    # The job is done and said: an interrupt while the interpreter shuts
    # down changes nothing.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    return status


if __name__ == "__main__":
    sys.exit(run())
