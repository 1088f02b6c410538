"""Work done beside the command's own: a forked process runs it while the
command goes on (the map picture imports the drawing libraries and draws
while the data files are written), and what it raised is raised again
where the command waits for it. No matplotlib here."""

import os
import pickle
import signal
import struct

# Whether this process is one of the forked ones: the first of them leads a
# process group of its own, which the others join, so that closing it ends
# everything it started (an animation's workers included).
_FORKED = False


class Forked:
    """work() run in a forked process, which sees the caller's memory as it
    was at the fork. wait() returns once the work is done and raises what
    it raised (an error that cannot be pickled as a RuntimeError naming
    it); close() ends a process still running and all it started (the
    caller failed first).
    Where fork is not to be had the work runs at once, in this process."""

    def __init__(self, work):
        self._pid = self._read = None
        self._error = None
        if not hasattr(os, "fork"):
            try:
                work()
            except Exception as error:
                self._error = error
            return
        read, write = os.pipe()
        self._leads = not _FORKED
        pid = os.fork()
        if pid == 0:
            os.close(read)
            _forked()
            # An interrupt ends this process quietly; the caller reports it.
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            outcome = None
            try:
                work()
            except BaseException as error:  # whatever it is, the caller raises it
                outcome = error
            try:
                message = pickle.dumps(outcome)
            except Exception:
                message = pickle.dumps(RuntimeError(f"{type(outcome).__name__}: {outcome}"))
            try:
                with os.fdopen(write, "wb") as stream:
                    stream.write(message)
            except BrokenPipeError:
                pass  # the caller is gone: no one to tell
            # No exit handlers, no flush of what the caller had buffered.
            os._exit(0)
        os.close(write)
        if self._leads:
            # Here as well as in the child: whichever runs first.
            try:
                os.setpgid(pid, pid)
            except OSError:
                pass
        self._pid, self._read = pid, read

    def wait(self):
        if self._pid is None:
            if self._error is not None:
                raise self._error
            return
        # The stream owns the descriptor from here, interrupted or not.
        read, self._read = self._read, None
        with os.fdopen(read, "rb") as stream:
            message = stream.read()
        _, status = os.waitpid(self._pid, 0)
        self._pid = None
        if status != 0 or not message:
            raise RuntimeError(f"the drawing process ended with status {status}")
        outcome = pickle.loads(message)
        if outcome is not None:
            raise outcome

    def close(self):
        if self._read is not None:
            os.close(self._read)
            self._read = None
        if self._pid is not None:
            try:
                if self._leads:
                    os.killpg(self._pid, signal.SIGKILL)
                else:
                    os.kill(self._pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self._pid, 0)
            self._pid = None


class Prepared:
    """A forked process started before the command knows what it will ask
    of it: prepare() (importing the drawing libraries) runs at once, beside
    the command's own start and work, and then the one job sent by run().
    The job is pickled, so it names a function of a module and carries
    plain data: what cannot be pickled (the C++ API's objects) the function
    makes again from what it is given. wait() and close() are Forked's; a
    process sent no job is closed.
    Where fork is not to be had, nothing runs early: run() does the job at
    once."""

    _LENGTH = struct.Struct("<Q")

    def __init__(self, prepare):
        self._send = self._forked = None
        if not hasattr(os, "fork"):
            return
        read, write = os.pipe()

        def work():
            os.close(write)
            failed = None
            try:
                prepare()
            except Exception as error:  # raised for the job that needed it
                failed = error
            with os.fdopen(read, "rb") as stream:
                header = stream.read(self._LENGTH.size)
                if len(header) < self._LENGTH.size:
                    return
                message = stream.read(self._LENGTH.unpack(header)[0])
            if failed is not None:
                raise failed
            function, arguments = pickle.loads(message)
            function(*arguments)

        self._forked = Forked(work)
        os.close(read)
        self._send = write

    def run(self, function, *arguments):
        """Sends the job function(*arguments) and returns self, to wait()
        for it (at once, here, without fork)."""
        if self._forked is None:
            return Forked(lambda: function(*arguments))
        message = pickle.dumps((function, arguments), protocol=pickle.HIGHEST_PROTOCOL)
        send, self._send = self._send, None
        try:
            with os.fdopen(send, "wb") as stream:
                stream.write(self._LENGTH.pack(len(message)) + message)
        except BrokenPipeError:
            pass  # the process ended early: wait() says why
        return self._forked

    def close(self):
        if self._send is not None:
            os.close(self._send)
            self._send = None
        if self._forked is not None:
            self._forked.close()


# The drawing process the command line starts as it begins (start_drawing),
# until a command takes it (take_drawing) or the command ends (close_drawing).
_drawing = None


def start_drawing(prepare):
    global _drawing
    _drawing = Prepared(prepare)


def take_drawing():
    """The drawing process started early, or None; the caller closes it."""
    global _drawing
    drawing, _drawing = _drawing, None
    return drawing


def close_drawing():
    drawing = take_drawing()
    if drawing is not None:
        drawing.close()


def _forked():
    global _FORKED
    if not _FORKED:
        os.setpgid(0, 0)
        _FORKED = True
