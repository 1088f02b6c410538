"""Figures of platforms over time, for the README: how far SGP4 with the
library's Earth rotation (GMST of IAU 1982, UT1 taken as UTC, no polar
motion) lies from skyfield's ITRS states for the TLEs of the pass example,
and how much of it UT1 - UTC and polar motion make; then the time to read
the pass example (41 epochs, SGP4 and every check at each), to have its
setups and to map them. Best of five runs each.

    python3 bench/bench_orbits.py      (skyfield: Debian's python3-skyfield)
"""

import sys
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]

import velmora  # noqa: E402
import skyfield_reference as skyfield  # noqa: E402
from timing import best  # noqa: E402

PASS = ROOT / "examples" / "leo-pass-2dfo.toml"


def differences():
    scenario = velmora.load_scenario(PASS)
    lines = skyfield.tle_lines(PASS)
    start, stop, _ = scenario.time
    x, y = skyfield.POLAR_MOTION
    rows = {"skyfield with its UT1, no polar motion": [],
            "skyfield with UT1 = UTC: what is left": [],
            f"polar motion of {x}\", {y}\" alone": [],
            "skyfield with its UT1 and polar motion": []}
    dut1 = []
    for seconds in np.linspace(start, stop, 9).tolist() + [stop + 86400, stop + 7 * 86400]:
        dut1.append(skyfield.instant(seconds).dut1)
        for tle, state in zip(lines, scenario.platform_states_at(seconds)):
            state = np.array(state)
            full = state - skyfield.state(tle, seconds, skyfield.BUILT_IN)
            rest = state - skyfield.state(tle, seconds, skyfield.UT1_IS_UTC)
            both = state - skyfield.state(tle, seconds, skyfield.WITH_POLE)
            for name, difference in zip(rows, (full, rest, both - full, both)):
                rows[name].append((np.linalg.norm(difference[:3]), np.linalg.norm(difference[3:])))
    print("SGP4 + velmora's rotation against skyfield's ITRS, the 3 TLEs at 11 instants "
          f"(the pass, a day and a week on; skyfield's UT1 - UTC {min(dut1):+.4f} to "
          f"{max(dut1):+.4f} s); largest position and velocity differences:")
    for name, values in rows.items():
        values = np.array(values)
        print(f"  {name:40s} {values[:, 0].max():10.4f} m  {values[:, 1].max():9.6f} m/s")


def timings():
    scenario = velmora.load_scenario(PASS)
    setups = scenario.setups()
    read = best(lambda: velmora.load_scenario(PASS))
    had = best(scenario.setups)
    mapped = best(lambda: [velmora.gdop_map(s, scenario.area, scenario.step) for s in setups], 3)
    total = read + had + mapped
    nodes = velmora.models.grid(scenario.area, scenario.step)
    print(f"pass example, {len(setups)} epochs of {len(scenario.platform_names)} TLE platforms, "
          f"a {nodes.rows} x {nodes.columns} map each:")
    for name, seconds in (("read and check (SGP4 at every epoch)", read),
                          ("setups at every epoch (SGP4 again)", had),
                          ("GDOP maps at every epoch", mapped)):
        print(f"  {name:40s} {1000 * seconds:8.2f} ms  {100 * seconds / total:5.1f}%")


if __name__ == "__main__":
    differences()
    timings()
