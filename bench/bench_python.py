"""Speed of maps through the Python package, to set beside the C++ API's
(velmora_bench, parallelMap): ns per node of the 2000 x 2000 DTFO map of
the benchmark scenario on 1 to N threads, and a 100 x 100 map at the
default thread count against one thread. Best of five runs each.

    python3 bench/bench_python.py
"""

import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]

import velmora  # noqa: E402
import worked  # noqa: E402
from timing import best  # noqa: E402

# The DTFO worked example, the scenario of velmora_bench too.
SETUP = worked.setup_dtfo()


def timed(area, step, threads):
    return lambda: velmora.gdop_map(SETUP, area, step, threads=threads)


def main():
    large = (20, 20 + 0.01 * 1999, 100, 100 + 0.01 * 1999)  # 2000 x 2000 nodes
    nodes = 2000 * 2000
    counts = sorted({1, 2, 4, 8, os.cpu_count() or 1})
    single = None
    print("python 2000x2000 DTFO map: threads, ns per node, speed-up")
    for threads in counts:
        seconds = best(timed(large, 0.01, threads))
        single = single or seconds
        print(f"  {threads:3d}  {seconds * 1e9 / nodes:6.2f}  {single / seconds:5.2f}x")
    small = (30, 30.99, 110, 110.99)  # 100 x 100 nodes
    one = best(timed(small, 0.01, 1), 20)
    default = best(timed(small, 0.01, 0), 20)
    print(f"python 100x100 map: {one * 1e3:.2f} ms on one thread, {default * 1e3:.2f} ms at the "
          f"default thread count")


if __name__ == "__main__":
    main()
