"""Figures of platforms over time, for the README: how far SGP4 with the
library's Earth rotation (GMST of IAU 1982, UT1 taken as UTC, no polar
motion) lies from skyfield's ITRS states for the TLEs of the pass example,
and how much of it UT1 - UTC and polar motion make; then the time to read
the pass example (41 epochs, SGP4 and every check at each), to have its
setups and to map them. Best of five runs each.

    python3 bench/bench_orbits.py      (skyfield: Debian's python3-skyfield)
"""

import datetime
import sys
import time
import tomllib
from pathlib import Path

import numpy as np
from skyfield.api import EarthSatellite, load
from skyfield.data import iers
from skyfield.framelib import itrs

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import velmora  # noqa: E402

PASS = ROOT / "examples" / "leo-pass-2dfo.toml"
# Polar motion of 0.2 and 0.4 arcseconds, as large as it is these years.
POLE = (0.2, 0.4)


def timescales():
    built_in = load.timescale(builtin=True)
    ut1_is_utc = load.timescale(delta_t=69.184)  # TT - UTC since 2017
    with_pole = load.timescale(builtin=True)
    iers.install_polar_motion_table(with_pole, {
        "utc_mjd": np.array([40000.0, 70000.0]), "x_arcseconds": np.array([POLE[0]] * 2),
        "y_arcseconds": np.array([POLE[1]] * 2)})
    return built_in, ut1_is_utc, with_pole


def skyfield_state(lines, seconds, timescale):
    instant = timescale.from_datetime(datetime.datetime.fromtimestamp(seconds, datetime.UTC))
    satellite = EarthSatellite(*lines, ts=timescale)
    position, velocity = satellite.at(instant).frame_xyz_and_velocity(itrs)
    return np.concatenate([position.m, velocity.m_per_s])


def best(call, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def differences():
    built_in, ut1_is_utc, with_pole = timescales()
    scenario = velmora.load_scenario(PASS)
    lines = [tuple(p["tle"]) for p in tomllib.loads(PASS.read_text())["platforms"]]
    start, stop, _ = scenario.time
    rows = {"skyfield with its UT1, no polar motion": [],
            "skyfield with UT1 = UTC: what is left": [],
            f"polar motion of {POLE[0]}\", {POLE[1]}\" alone": [],
            "skyfield with its UT1 and polar motion": []}
    dut1 = []
    for seconds in np.linspace(start, stop, 9).tolist() + [stop + 86400, stop + 7 * 86400]:
        dut1.append(built_in.from_datetime(
            datetime.datetime.fromtimestamp(seconds, datetime.UTC)).dut1)
        for tle, state in zip(lines, scenario.platform_states_at(seconds)):
            state = np.array(state)
            full = state - skyfield_state(tle, seconds, built_in)
            rest = state - skyfield_state(tle, seconds, ut1_is_utc)
            both = state - skyfield_state(tle, seconds, with_pole)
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
