"""Platforms over time: SGP4 and the Earth's rotation against skyfield, the
maps of every epoch against single-epoch scenarios, and every new field of
a scenario checked."""

import copy
import datetime
import tomllib

import numpy as np
import pytest

import velmora
from velmora import _library, orbits
import skyfield_reference as skyfield
from worked import EXAMPLES, edited, run, scenario_file

PASS = EXAMPLES / "leo-pass-2dfo.toml"
GEO_DTFO = EXAMPLES / "geo-pair-dtfo.toml"
PASS_LINES = skyfield.tle_lines(PASS)


def document(path):
    return tomllib.loads(path.read_text())


# ---- SGP4 and the Earth's rotation against skyfield

def test_sgp4_and_the_rotation_agree_with_skyfield_and_the_rest_is_ut1_and_polar_motion():
    scenario = velmora.load_scenario(PASS)
    start, stop, _ = scenario.time
    # The pass, and a day and a week on.
    for seconds in (start, (start + stop) / 2, stop, stop + 86400, stop + 7 * 86400):
        states = scenario.platform_states_at(seconds)
        for lines, state in zip(PASS_LINES, states):
            state = np.array(state)
            full = state - skyfield.state(lines, seconds, skyfield.BUILT_IN)
            assert np.linalg.norm(full[:3]) < 1000 and np.linalg.norm(full[3:]) < 1
            # Without UT1 - UTC, which is all that differs, nothing is left.
            rest = state - skyfield.state(lines, seconds, skyfield.UT1_IS_UTC)
            assert np.linalg.norm(rest[:3]) < 0.01 and np.linalg.norm(rest[3:]) < 1e-3
            # UT1 - UTC turns the position by omega r dUT1 about the pole.
            dut1 = skyfield.instant(seconds).dut1
            turned = 7.292115e-5 * np.hypot(*state[:2]) * abs(dut1)
            assert np.linalg.norm(full[:3]) == pytest.approx(turned, rel=1e-3)
            # Polar motion, left out, moves it by r times the pole's offset.
            wobble = state - skyfield.state(lines, seconds, skyfield.WITH_POLE)
            assert np.linalg.norm(wobble[:3]) < 1000 and np.linalg.norm(wobble[3:]) < 1
            offset = np.radians(np.hypot(*skyfield.POLAR_MOTION) / 3600)
            assert np.linalg.norm(wobble[:3] - full[:3]) < np.linalg.norm(state[:3]) * offset


def test_the_teme_state_is_sgp4s_in_metres():
    line1, line2 = PASS_LINES[0]
    seconds = orbits.utc_seconds("2023-06-15T19:30:00Z")
    from sgp4.api import Satrec
    satellite = Satrec.twoline2rv(line1, line2)
    _, position, velocity = satellite.sgp4(2440587.5 + seconds // 86400, seconds % 86400 / 86400)
    np.testing.assert_allclose(orbits.teme_state(line1, line2, seconds),
                               1000 * np.array([*position, *velocity]), rtol=1e-12)


# ---- Maps over a time span

def single_epoch(scenario_document, states):
    """The scenario with its platforms as ECEF states, no time."""
    single = {key: value for key, value in scenario_document.items()
              if key not in ("epoch", "time")}
    single["platforms"] = [{"name": platform.get("name", ""), "position": list(state[:3]),
                            "velocity": list(state[3:])}
                           for platform, state in zip(scenario_document["platforms"], states)]
    return single


@pytest.mark.parametrize("path", [PASS, GEO_DTFO], ids=lambda p: p.name)
def test_the_map_of_every_epoch_is_the_map_of_its_single_epoch_scenario(path):
    scenario = velmora.load_scenario(path)
    setups = scenario.setups()
    assert len(setups) == len(scenario.epochs) > 20
    assert scenario.setup == scenario.setup_at(scenario.epoch)
    fixed = velmora.load_scenario(EXAMPLES / "dtfo.toml")
    assert fixed.epoch is None and fixed.setup_at(fixed.epoch) == fixed.setup
    for seconds, setup in zip(scenario.epochs, setups):
        states = scenario.platform_states_at(seconds)
        single = velmora.parse_scenario(single_epoch(document(path), states))
        assert single.epochs == () and single.setup.platforms == setup.platforms
        ours = velmora.gdop_map(setup, scenario.area, scenario.step)
        theirs = velmora.gdop_map(single.setup, single.area, single.step)
        np.testing.assert_array_equal(ours.gdop, theirs.gdop)
        np.testing.assert_array_equal(ours.hidden, theirs.hidden)
        assert np.isfinite(ours.gdop).any()
    # The ground tracks are the sub-points of those states.
    tracks = scenario.ground_tracks()
    assert [track.shape for track in tracks] == [(len(scenario.epochs), 3)] * len(tracks)
    last = scenario.platform_states_at(scenario.epochs[-1])[0]
    np.testing.assert_array_equal(tracks[0][-1], velmora.ecef_to_geodetic(*last[:3]))


def test_the_pass_is_in_view_of_the_map_and_the_emitters_at_every_epoch():
    scenario = velmora.load_scenario(PASS)
    assert scenario.epochs == tuple(scenario.time[0] + 30.0 * k for k in range(41))
    assert scenario.platform_forms == ("tle",) * 3 and all(scenario.platform_moves)
    for setup in scenario.setups():
        result = velmora.gdop_map(setup, scenario.area, scenario.step)
        assert not result.hidden.any()
        for emitter in scenario.emitters:
            assert velmora.fix_at(setup, (emitter.longitude, emitter.latitude)).hidden == 0


def test_instants_are_seconds_datetimes_or_utc_text():
    scenario = velmora.load_scenario(GEO_DTFO)
    noon = datetime.datetime(2024, 3, 21, 12, tzinfo=datetime.UTC)
    setups = {scenario.setup_at(noon), scenario.setup_at("2024-03-21T12:00:00Z"),
              scenario.setup_at(noon.timestamp())}
    assert len(setups) == 1 and setups != {scenario.setup}
    assert orbits.utc_text(noon.timestamp() + 0.25) == "2024-03-21T12:00:00.250Z"
    with pytest.raises(velmora.InputError, match="instant must be an aware datetime in UTC"):
        scenario.setup_at(datetime.datetime(2024, 3, 21, 12))
    with pytest.raises(velmora.InputError, match="instant must be UTC, ending in Z or \\+00:00"):
        scenario.setup_at("2024-03-21T12:00:00+01:00")


# ---- Every new field checked

def edit(path, change):
    """The example's document, changed in place by change(document)."""
    changed = copy.deepcopy(document(path))
    change(changed)
    return changed


def setting(table, fields):
    """Sets the fields of a table, removing those given as None."""
    for name, value in fields.items():
        if value is None:
            del table[name]
        else:
            table[name] = value


def platform(index, **fields):
    """A change setting fields of platform `index`."""
    return lambda scenario_document: setting(scenario_document["platforms"][index], fields)


def top(**fields):
    """A change setting top-level fields."""
    return lambda scenario_document: setting(scenario_document, fields)


def utc(text):
    return datetime.datetime.fromisoformat(text)


KEPLER = EXAMPLES / "kepler-2dfo.toml"
AIRCRAFT = EXAMPLES / "aircraft-2dfo.toml"
SSO = document(KEPLER)["platforms"][0]["kepler"]
LINE1, LINE2 = PASS_LINES[0]

BAD_FIELDS = [
    (GEO_DTFO, top(epoch=utc("2024-03-21T08:00:00+08:00")),
     'epoch must be UTC, ending in Z or +00:00, got "2024-03-21T08:00:00+08:00"'),
    (GEO_DTFO, top(epoch=utc("2024-03-21T08:00:00")),
     'epoch must be UTC, ending in Z (not a local time), got "2024-03-21T08:00:00"'),
    (GEO_DTFO, top(epoch=datetime.date(2024, 3, 21)),
     'epoch must be ISO 8601 UTC time such as "2024-03-21T18:00:00Z", got "2024-03-21"'),
    (GEO_DTFO, top(epoch=1711000000),
     'epoch must be ISO 8601 UTC time such as "2024-03-21T18:00:00Z", got 1711000000'),
    (GEO_DTFO, top(time={"start": "2024-03-21T00:00:00Z", "stop": "2024-03-22T00:00:00Z",
                         "step": 0.0}),
     "time.step must be > 0 seconds, got 0"),
    (GEO_DTFO, top(time={"start": "2024-03-21T00:00:00Z", "stop": "2024-03-20T00:00:00Z",
                         "step": 60}),
     'time.stop must be >= time.start 2024-03-21T00:00:00Z, got "2024-03-20T00:00:00Z"'),
    (GEO_DTFO, top(time={"start": "2024-03-21T00:00:00Z", "stop": "2024-03-22T00:00:00Z",
                         "step": 1}),
     "time.step of 1 s gives 86401 epochs from time.start to time.stop, more than 10000"),
    (GEO_DTFO, top(time={"start": "2024-03-21T00:00:00Z", "end": "2024-03-22T00:00:00Z"}),
     "time.end is not a known field (known: start, stop, step)"),
    (GEO_DTFO, top(epoch=None, time=None),
     "epoch is missing: platforms[0] (relay 100E), given by geostationary, moves, so the "
     "scenario must say when (epoch, or time)"),
    (GEO_DTFO, platform(0, geostationary={"longitude": 100.0, "inclination": 95.0}),
     "platforms[0].geostationary.inclination must lie in [0, 90] degrees, got 95"),
    (GEO_DTFO, platform(1, geostationary={"longitude": 110.5, "drift": 12.0}),
     "platforms[1].geostationary.drift must lie in [-10, 10] degrees a day (beyond, the "
     "satellite is no longer near the geostationary radius), got 12"),
    (GEO_DTFO, platform(0, geostationary={"longitude": "100E"}),
     'platforms[0].geostationary.longitude must be a number, got "100E"'),
    (GEO_DTFO, platform(0, geostationary={"longitude": 100.0, "phase": 90.0}),
     "platforms[0].geostationary.phase is not a known field (known: longitude, inclination, "
     "drift)"),
    (GEO_DTFO, platform(0, geostationary={"longitude": 400.0}),
     "platforms[0].geostationary.longitude must lie in [-180, 360] degrees, got 400"),
    (GEO_DTFO, platform(0, geostationary=None),
     "platforms[0] must give the platform by one of position, geodetic, geostationary, tle, "
     "kepler"),
    (GEO_DTFO, platform(0, position=[0.0, 4.2e7, 0.0], velocity=[0.0, 0.0, 0.0]),
     "platforms[0] gives both position and geostationary: a platform is given by one of"),
    (GEO_DTFO, platform(0, velocityEnu=[1.0, 0.0, 0.0]),
     "platforms[0].velocityEnu goes with geodetic, not with geostationary"),
    (GEO_DTFO, platform(0, orbit="GEO"),
     "platforms[0].orbit is not a known field (known: name, position, velocity, geodetic, "
     "velocityEnu, geostationary, tle, kepler)"),
    (GEO_DTFO, top(reference={"name": "Caracas", "longitude": -66.9, "latitude": 10.5,
                              "height": 900.0}),
     "reference (Caracas) cannot see platforms[0] (relay 100E) at 2024-03-21T00:00:00Z"),
    (AIRCRAFT, platform(0, geodetic={"longitude": 118.0, "latitude": 24.0}),
     "platforms[0].geodetic.height is missing"),
    (AIRCRAFT, platform(0, geodetic={"longitude": 118.0, "latitude": 95.0, "height": 8000.0}),
     "platforms[0].geodetic.latitude must lie in [-90, 90] degrees, got 95"),
    (AIRCRAFT, platform(0, geodetic={"longitude": 118.0, "latitude": 24.0, "height": -1000.0}),
     "platforms[0].geodetic.height must be >= -500 m above the ellipsoid (the lowest land "
     "lies about 430 m below sea level), got -1000"),
    (AIRCRAFT, platform(1, velocityEnu=[155.56, 155.56]),
     "platforms[1].velocityEnu must hold 3 numbers, got 2: [155.56, 155.56]"),
    (AIRCRAFT, platform(1, velocityEnu=[7900.0, 0.0, 0.0]),
     "platforms[1].velocityEnu must be slower than 7900 m/s, which no aircraft flies"),
    (AIRCRAFT, platform(2, velocity=[1.0, 2.0, 3.0]),
     "platforms[2].velocity goes with position, not with geodetic"),
    (AIRCRAFT, platform(0, geodetic={"longitude": 0.0, "latitude": 89.0, "height": 8000.0}),
     "platforms[0].velocityEnu cannot carry the aircraft to 2024-03-21T02:06:00Z: the instant "
     "must keep the aircraft within 89.5 degrees of latitude"),
    (AIRCRAFT, top(epoch="2024-03-18T02:00:00Z"),
     "platforms[0].velocityEnu cannot carry the aircraft to 2024-03-21T02:00:00Z: the instant "
     "must be within 40000 km of flight of the epoch (once round the Earth)"),
    (PASS, platform(1, tle=LINE1),
     'platforms[1].tle must be a list of its 2 lines of text, got "1 99001U 23045A'),
    (PASS, platform(1, tle=[LINE1]), "platforms[1].tle must be a list of its 2 lines of text"),
    (PASS, platform(2, tle=[LINE1, LINE2[:-1] + "1"]),
     'platforms[2].tle[1] (line 2) fails its checksum: column 69 holds "1", but the digits and '
     "minus signs of columns 1-68 give 0"),
    (PASS, platform(0, tle=[LINE1[:40], LINE2]),
     "platforms[0].tle[0] (line 1) must be 69 characters long, got 40"),
    (KEPLER, platform(0, kepler=SSO | {"eccentricity": 1.2}),
     "platforms[0].kepler.eccentricity must lie in [0, 1) (a closed orbit), got 1.2"),
    (KEPLER, platform(0, kepler=SSO | {"inclination": 200.0}),
     "platforms[0].kepler.inclination must lie in [0, 180] degrees, got 200"),
    (KEPLER, platform(1, kepler={k: v for k, v in SSO.items() if k != "meanAnomaly"}),
     "platforms[1].kepler.meanAnomaly is missing"),
    (KEPLER, platform(0, kepler=SSO | {"raan": "north"}),
     'platforms[0].kepler.raan must be a number, got "north"'),
    (KEPLER, top(epoch=None),
     "epoch is missing: platforms[0] (SSO 1), given by kepler, moves"),
]


@pytest.mark.parametrize("path, change, expected", BAD_FIELDS,
                         ids=[expected[:50] for _, _, expected in BAD_FIELDS])
def test_every_new_field_is_checked_naming_it(path, change, expected):
    with pytest.raises(velmora.InputError) as raised:
        velmora.parse_scenario(edit(path, change))
    assert expected in str(raised.value)
    assert "\n" not in str(raised.value)


KILOMETRES = [
    (edit(KEPLER, platform(0, kepler=SSO | {"semiMajorAxis": 7178.137})), "error",
     "platforms[0].kepler.semiMajorAxis puts the perigee inside the Earth (SSO 1): a (1 - e) is "
     "7.171 km from the centre, less than the polar radius of 6357 km; semiMajorAxis is metres: "
     "is it in kilometres?"),
    (edit(GEO_DTFO, platform(0, geostationary=None, position=[-7321.702, 41523.434, 0.0],
                             velocity=[0.0, 2.7, 0.0])), "error",
     "platforms[0].position must have a height of at least -500 m above the ellipsoid (it lies "
     "inside the Earth; positions are ECEF metres: is it in kilometres?), got -6335973"),
    (edit(AIRCRAFT, platform(0, geodetic={"longitude": 118.0, "latitude": 24.0, "height": 8.0})),
     "warning",
     "platforms[0] (lead) flies at 220 m/s only 8 m above the ellipsoid: heights are metres: is "
     "it in kilometres?"),
]


@pytest.mark.parametrize("scenario_document, kind, expected", KILOMETRES,
                         ids=[expected[:30] for _, _, expected in KILOMETRES])
def test_kilometres_for_metres_are_caught_in_every_form(scenario_document, kind, expected):
    if kind == "error":
        with pytest.raises(velmora.InputError, match="is it in kilometres") as raised:
            velmora.parse_scenario(scenario_document)
        assert str(raised.value) == expected
    else:
        assert expected in velmora.parse_scenario(scenario_document).warnings


def test_a_tle_far_from_its_epoch_is_a_warning_and_a_decayed_one_an_error():
    later = edit(PASS, top(epoch=None, time={"start": "2023-07-25T19:20:00Z",
                                             "stop": "2023-07-25T19:40:00Z", "step": 30.0}))
    warnings = velmora.parse_scenario(later).warnings
    assert len(warnings) == 3
    assert warnings[0] == ("platforms[0] (cluster A) is propagated to 2023-07-25T19:40:00Z, 40.6 "
                           "days from its TLE's epoch 2023-06-15T06:00:00Z: SGP4 is no forecast "
                           "that far (more than 30 days)")
    assert velmora.parse_scenario(document(PASS)).warnings == ()
    # A satellite 130 km up with a heavy drag term has come down within hours.
    decaying = ["1 99009U 23099A   23166.25000000  .01000000  00000-0  10000-1 0  9998",
                "2 99009  51.6000 100.0000 0005000  90.0000   0.0000 16.30000000   107"]
    with pytest.raises(velmora.InputError) as raised:
        velmora.parse_scenario(edit(PASS, platform(2, tle=decaying)))
    assert str(raised.value) == (
        "platforms[2].tle cannot be propagated to 2023-06-15T19:20:00Z: SGP4 gives no state: "
        "mean eccentricity is outside the range 0.0 to 1.0")


def test_an_ecef_snapshot_over_a_time_span_is_a_warning():
    snapshots = tomllib.loads((EXAMPLES / "dtfo.toml").read_text())
    snapshots["time"] = {"start": "2024-03-21T00:00:00Z", "stop": "2024-03-22T00:00:00Z",
                         "step": 3600.0}
    scenario = velmora.parse_scenario(snapshots)
    assert len(scenario.epochs) == 25 and len(set(scenario.setups())) == 1
    assert scenario.warnings[0] == (
        "platforms[0] (relay A) is an ECEF snapshot: it stays where it is given at every epoch, "
        "though its velocity would carry it 337.4 km over the time span (give an orbit by tle or "
        "kepler)")


def test_a_tle_without_a_propagator_is_an_error_naming_it():
    native = _library.native()
    with pytest.raises(native.FieldError) as raised:
        native.parse_scenario(native.document(document(PASS)))
    assert raised.value.field == "platforms[0].tle"
    assert str(raised.value) == ("platforms[0].tle needs an SGP4 propagator, and this caller has "
                                 "none (the Python package brings one)")


def test_a_bad_tle_on_the_command_line_is_one_line_and_status_2(tmp_path):
    text = edited("2 99002  63.4000 195.3221", "2 99002  63.4000 195.3222", PASS.read_text())
    done = run("map", scenario_file(tmp_path, text, "pass.toml"), "-o", tmp_path / "out")
    assert done.returncode == 2
    assert done.stderr.startswith("velmora: error: platforms[1].tle[1] (line 2) fails its checksum")
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr
    assert not (tmp_path / "out").exists()
