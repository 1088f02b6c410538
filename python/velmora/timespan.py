"""A scenario over its time span: the map at every epoch, what the epochs
sum up to at each node, and each emitter's numbers at every epoch.

    scenario = velmora.load_scenario("examples/leo-pass-2dfo.toml")
    over_time = velmora.maps_over_time(scenario)
    summary = over_time.summary(threshold=2000.0)
    summary["best"], summary["below"]        # m; share of the epochs
    series = velmora.emitter_series(scenario)
"""

import dataclasses
import math

import numpy as np

from . import _library, checks, models, orbits


@dataclasses.dataclass(frozen=True)
class MapsOverTime:
    """values[k, i, j], metres, at epochs[k] (UTC seconds), latitudes[i]
    and longitudes[j] (degrees, in [-180, 180]); NaN where there is no fix
    then. hidden[k, i, j]: the platforms below the elevation mask (bit k
    for platform k + 1; uint16 for the general model, uint8 for the
    others). continuous_longitudes as in GdopMap."""

    epochs: np.ndarray
    latitudes: np.ndarray
    longitudes: np.ndarray
    continuous_longitudes: np.ndarray
    values: np.ndarray
    hidden: np.ndarray
    metric: str = "gdop"

    def at(self, index):
        """The map of one epoch, as a GdopMap."""
        return models.GdopMap(self.latitudes, self.longitudes, self.values[index],
                              self.hidden[index], self.continuous_longitudes)

    def summary(self, threshold=None):
        """What the epochs give at each node, each an array of the map's
        shape: "best" and "worst", the lowest and the highest value over
        the epochs with a fix (m; NaN where there is none at any), "median"
        of those, "coverage", the share of the epochs with a fix, and with
        a threshold (m) "below", the share with a value below it (an epoch
        without a fix is not below)."""
        if threshold is not None:
            threshold = checks.real("threshold", threshold)
            if not threshold > 0:
                raise checks.InputError(f"threshold must be > 0 m, got {checks.describe(threshold)}")
        with checks.native_errors():
            return _library.native().summarise_epochs(self.values, threshold)


def _epoch_setups(scenario, setups, needing):
    """The Setup at each epoch: `setups` when given (scenario.setups(),
    made once for several uses), else made here."""
    if not scenario.epochs:
        raise checks.InputError(f"time is missing ({needing} a time span or an epoch)")
    return scenario.setups() if setups is None else setups


def maps_over_time(scenario, metric="gdop", *, threads=0, elevation_mask=None, progress=None,
                   setups=None, at_epoch=None):
    """The map of a metric at each of the scenario's epochs: each threaded
    through the C++ API, the platforms where they are then and the line of
    sight judged then.

    Parameters
    ----------
    scenario : Scenario
        With a [map] and, for more than one epoch, a time span.
    metric : str
        "gdop", "cep50" or "semimajor", as metric_map takes it.
    threads : int, keyword-only
        Threads of each map (0: by its size).
    elevation_mask : float or None, keyword-only
        Degrees; None (the default) takes the scenario's.
    progress : callable or None, keyword-only
        Called as progress(done, total) after each epoch.
    setups : sequence of Setup or None, keyword-only
        scenario.setups(), if already made.
    at_epoch : GdopMap or None, keyword-only
        The map of scenario.setup with this metric and mask, if already
        made: it is the map of an epoch at scenario.epoch.

    Returns
    -------
    MapsOverTime
        values (epochs x rows x columns, m), hidden, the epochs (UTC
        seconds) and the grid.
    """
    scenario.require_map("maps_over_time")
    setups = _epoch_setups(scenario, setups, "maps over time need")
    mask = scenario.elevation_mask_or(elevation_mask)
    nodes = models.grid(scenario.area, scenario.step, math.inf)
    values = np.empty((len(setups), nodes.rows, nodes.columns))
    # The general model's 16 platforms take 16 bits.
    hidden = np.empty(values.shape, dtype=np.uint16 if scenario.model == "general" else np.uint8)
    for index, (instant, setup) in enumerate(zip(scenario.epochs, setups)):
        if at_epoch is not None and instant == scenario.epoch:
            one = at_epoch
        else:
            one = models.metric_map(setup, scenario.area, scenario.step, metric, threads=threads,
                                    memory_limit=math.inf, elevation_mask=mask)
        values[index], hidden[index] = one.gdop, one.hidden
        if progress is not None:
            progress(index + 1, len(setups))
    return MapsOverTime(np.asarray(scenario.epochs, dtype=float), one.latitudes, one.longitudes,
                        one.continuous_longitudes, values, hidden, metric)


@dataclasses.dataclass(frozen=True)
class EmitterSeries:
    """One emitter's numbers at every epoch (UTC seconds): the GDOP (m), the
    platforms hidden, and for each probability the ellipse numbers
    (semi-axes and CEP50 in m, orientation in degrees from north) and the
    line saying why there is no outline ('' with one). At an epoch without
    a fix every number is NaN, and the line says why."""

    name: str
    epochs: np.ndarray
    gdop: np.ndarray
    hidden: np.ndarray
    ellipses: dict  # probability -> {"semi_major", "semi_minor", "orientation", "cep50",
    #                                  "problem"}: arrays over the epochs


def emitter_series(scenario, *, elevation_mask=None, setups=None):
    """Each emitter's numbers at every epoch of the scenario.

    Parameters
    ----------
    scenario : Scenario
        With emitters.
    elevation_mask : float or None, keyword-only
        Degrees; None (the default) takes the scenario's.
    setups : sequence of Setup or None, keyword-only
        scenario.setups(), if already made.

    Returns
    -------
    list of EmitterSeries
        One per emitter, in the scenario's order.
    """
    scenario.require_emitters("emitter_series")
    setups = _epoch_setups(scenario, setups, "a series needs")
    mask = scenario.elevation_mask_or(elevation_mask)
    series = []
    for emitter in scenario.emitters:
        where = (emitter.longitude, emitter.latitude)
        found = {probability: [models.ellipse(setup, where, probability, elevation_mask=mask)
                               for setup in setups]
                 for probability in emitter.probabilities}
        ellipses = {probability: {"semi_major": np.array([e.semi_major for e in each]),
                                  "semi_minor": np.array([e.semi_minor for e in each]),
                                  "orientation": np.array([e.orientation for e in each]),
                                  "cep50": np.array([e.cep50 for e in each]),
                                  "problem": [e.problem for e in each]}
                    for probability, each in found.items()}
        # Every ellipse at an epoch is of the same fix.
        fixes = [e.fix for e in found[emitter.probabilities[0]]]
        series.append(EmitterSeries(emitter.name, np.asarray(scenario.epochs, dtype=float),
                                    np.array([fix.gdop for fix in fixes]),
                                    np.array([fix.hidden for fix in fixes]), ellipses))
    return series


def epoch_texts(epochs):
    """The epochs (UTC seconds) as ISO 8601 UTC text."""
    return [orbits.utc_text(float(epoch)) for epoch in epochs]
