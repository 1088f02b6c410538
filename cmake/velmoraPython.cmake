# The interpreter the Python package is built for and tested with: one that
# imports every dependency pyproject.toml names and has the headers of its
# own version, so that the installed `velmora` command runs.
#
# VELMORA_PYTHON names it; an interpreter that lacks a dependency stops the
# configuration with one line. Without it, the first python3 on PATH is
# tried, then /usr/bin/python3 (a python3 built without numpy often comes
# first on PATH); none that fits stops the configuration too, naming
# VELMORA_PYTHON and VELMORA_BUILD_PYTHON.

set(VELMORA_PYTHON_PROBE [=[
import importlib.util, os, sys, sysconfig, tomllib
if sys.version_info < (3, 11):
    print("is Python", sys.version.split()[0], "(3.11 or later needed)", end="")
    sys.exit(1)
with open(sys.argv[1], "rb") as file:
    needed = tomllib.load(file)["project"]["dependencies"]
missing = [name for name in needed if importlib.util.find_spec(name) is None]
if not os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h")):
    missing.append("its development headers (Python.h)")
if missing:
    print("lacks", ", ".join(missing), end="")
    sys.exit(1)
]=])

# Sets `result` to the reason `interpreter` does not fit, empty when it does.
function(velmora_python_shortfall interpreter result)
  execute_process(COMMAND ${interpreter} -c "${VELMORA_PYTHON_PROBE}"
                          ${PROJECT_SOURCE_DIR}/pyproject.toml
                  RESULT_VARIABLE status OUTPUT_VARIABLE reason ERROR_QUIET)
  if(status EQUAL 0)
    set(${result} "" PARENT_SCOPE)
  elseif(reason STREQUAL "")
    set(${result} "does not run" PARENT_SCOPE)
  else()
    set(${result} "${reason}" PARENT_SCOPE)
  endif()
endfunction()

function(velmora_choose_python)
  if(VELMORA_PYTHON)
    velmora_python_shortfall(${VELMORA_PYTHON} reason)
    if(reason)
      message(FATAL_ERROR "VELMORA_PYTHON=${VELMORA_PYTHON} ${reason}")
    endif()
    set(VELMORA_PYTHON_CHOSEN ${VELMORA_PYTHON} CACHE INTERNAL "")
    return()
  endif()
  find_program(velmora_path_python python3 NO_CACHE)
  set(tried "")
  foreach(candidate ${velmora_path_python} /usr/bin/python3)
    if(NOT EXISTS ${candidate})
      continue()
    endif()
    velmora_python_shortfall(${candidate} reason)
    if(NOT reason)
      message(STATUS "Python package built for ${candidate}")
      set(VELMORA_PYTHON_CHOSEN ${candidate} CACHE INTERNAL "")
      return()
    endif()
    list(APPEND tried "${candidate} ${reason}")
  endforeach()
  list(JOIN tried "; " tried)
  message(FATAL_ERROR "no Python for the package (${tried}): set VELMORA_PYTHON to one that "
                      "has its dependencies, or VELMORA_BUILD_PYTHON=OFF")
endfunction()
