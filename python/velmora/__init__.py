"""velmora: GDOP maps and error ellipses for the passive location of a
stationary radio emitter, over velmora's C++ API::

    import velmora
    setup = velmora.setup_dtfo(platform1, platform2, reference, sigma_time=1e-6,
                               sigma_freq=0.01, sigma_pos=1000, sigma_vel=0.01,
                               frequency=1e9, ref_frequency=1e9)
    result = velmora.gdop_map(setup, area=(30, 31, 110, 111), step=0.01)
    outline = velmora.error_ellipse(setup, emitter=(110.5, 30.5), probability=0.5)
    scenario = velmora.load_scenario("examples/dtfo.toml")
"""

__version__ = "1.0.0"

# What the package gives, by the module that holds it; each module is
# loaded when one of its names is first used, so that `import velmora`
# (and with it the command line's start) is quick and an interrupt then
# finds the command line's own handling in place.
_MODULES = {
    "_library": ("LibraryNotFound",),
    "checks": ("InputError",),
    "geodesy": ("ecef_to_geodetic", "geodetic_to_ecef"),
    # MODELS and the setup_ function of each model are made from the C++
    # API's model registry when first asked for.
    "models": ("MODELS", "Ellipse", "Fix", "GdopMap", "PointBudget", "Setup", "budget",
               "budget_at", "ellipse", "error_ellipse", "fix_at", "gdop_at", "gdop_map",
               "make_setup", "metric_map", "registry", "setup_2dfo", "setup_2x1d", "setup_dtfo",
               "singular_cause"),
    "general": ("GeneralSetup", "setup_general"),
    "scenario": ("Scenario",),
    "studies": ("Optimum", "study"),
    "terrain": ("read_dem",),
    "timespan": ("EmitterSeries", "MapsOverTime", "emitter_series", "maps_over_time"),
}
_RENAMED = {"load_scenario": ("scenario", "load"), "parse_scenario": ("scenario", "parse"),
            "optimise": ("studies", "optimise_study")}
_HOLDERS = {name: (module, name) for module, names in _MODULES.items() for name in names}
_HOLDERS.update(_RENAMED)


def __getattr__(name):
    import importlib

    if name == "orbits":
        return importlib.import_module(".orbits", __name__)
    if name not in _HOLDERS:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    module, attribute = _HOLDERS[name]
    value = getattr(importlib.import_module(f".{module}", __name__), attribute)
    globals()[name] = value
    return value


def __dir__():
    return sorted(__all__)


__all__ = [
    "__version__", "MODELS", "Ellipse", "EmitterSeries", "Fix", "GdopMap", "InputError",
    "LibraryNotFound", "MapsOverTime", "PointBudget", "Scenario", "Setup", "budget", "budget_at",
    "GeneralSetup", "ecef_to_geodetic", "ellipse", "emitter_series", "error_ellipse", "fix_at", "gdop_at",
    "gdop_map", "geodetic_to_ecef", "load_scenario",
    "make_setup", "maps_over_time", "metric_map", "orbits", "parse_scenario", "registry",
    "setup_2dfo", "setup_2x1d", "setup_dtfo", "setup_general", "singular_cause", "study",
    "optimise", "Optimum", "read_dem",
]

