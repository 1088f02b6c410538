# Sphinx configuration of velmora's documentation; scripts/docs.sh builds it
# (offline, warnings as errors) into build/docs/.
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE / "_ext"))
sys.path.insert(0, str(ROOT / "python"))

project = "velmora"
author = "the velmora authors"
release = version = __import__("velmora").__version__

extensions = [
    "myst_parser",
    "breathe",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "velmora_docs",
]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
exclude_patterns = ["README.md", "reference/*-overview.md"]
myst_enable_extensions = ["colon_fence", "deflist"]
myst_heading_anchors = 3

breathe_projects = {"velmora": os.environ.get("VELMORA_DOXYGEN_XML", str(ROOT / "build" / "docs-work" / "doxygen" / "xml"))}
breathe_default_project = "velmora"
breathe_domain_by_extension = {"h": "c", "hpp": "cpp"}
breathe_show_include = True
cpp_index_common_prefix = ["velmora::"]

autodoc_member_order = "bysource"
autodoc_typehints = "signature"
napoleon_numpy_docstring = True
napoleon_google_docstring = False
napoleon_use_ivar = True

html_theme = "sphinx_rtd_theme"
html_title = "velmora"
html_static_path = ["_static"]
html_css_files = ["velmora.css"]
html_theme_options = {"navigation_depth": 3}
nitpicky = False
