"""The best of several timed runs, for the Python benchmarks."""

import time


def best(call, repeat=5):
    """The shortest wall time, in seconds, of `repeat` calls of call()."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)
