# Finds what the tests need: GoogleTest for the unit tests; Python 3, lit,
# FileCheck and not for the end-to-end tests. Nothing here is required: a
# part whose tools are missing is left out, and configure says which and why.
#
# Sets ORMA_UNIT_TESTS and ORMA_LIT_TESTS (ON/OFF), LIT_COMMAND (a list: the
# command that runs lit) and LLVM_TOOLS_DIR (the directory of FileCheck).

# The versioned LLVM directories of Debian and Ubuntu, newest first.
file(GLOB _orma_llvm_dirs LIST_DIRECTORIES true /usr/lib/llvm-*)
list(SORT _orma_llvm_dirs COMPARE NATURAL ORDER DESCENDING)
set(_orma_llvm_bins)
set(_orma_lit_scripts)
foreach(dir ${_orma_llvm_dirs})
  list(APPEND _orma_llvm_bins ${dir}/bin)
  list(APPEND _orma_lit_scripts ${dir}/build/utils/lit)
endforeach()

find_package(GTest QUIET)
if(GTest_FOUND)
  set(ORMA_UNIT_TESTS ON)
else()
  set(ORMA_UNIT_TESTS OFF)
  set(_orma_unit_why "GoogleTest not found (Debian: libgtest-dev)")
endif()

find_package(Python3 QUIET COMPONENTS Interpreter)
find_program(FILECHECK_EXECUTABLE FileCheck HINTS ${_orma_llvm_bins}
  DOC "FileCheck of LLVM, for the end-to-end tests")
if(FILECHECK_EXECUTABLE)
  get_filename_component(_orma_filecheck_dir ${FILECHECK_EXECUTABLE} DIRECTORY)
endif()
# "not" normally stands next to FileCheck.
find_program(NOT_EXECUTABLE not HINTS ${_orma_filecheck_dir} ${_orma_llvm_bins}
  DOC "LLVM's not, for the end-to-end tests")

# lit: a given LIT_COMMAND; a lit program in PATH; lit.py of an LLVM
# installation; or the lit module of the Python interpreter.
set(LIT_COMMAND "" CACHE STRING "Command that runs lit (empty: search for it)")
set(_orma_lit "${LIT_COMMAND}")
if(NOT _orma_lit)
  find_program(LIT_EXECUTABLE NAMES lit llvm-lit lit.py DOC "lit program")
  if(LIT_EXECUTABLE)
    set(_orma_lit ${LIT_EXECUTABLE})
  endif()
endif()
if(NOT _orma_lit AND Python3_Interpreter_FOUND)
  find_file(LIT_PY lit.py HINTS ${_orma_lit_scripts} NO_DEFAULT_PATH DOC "lit.py of LLVM")
  if(LIT_PY)
    set(_orma_lit ${Python3_EXECUTABLE} ${LIT_PY})
  else()
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import lit"
      RESULT_VARIABLE _orma_lit_module OUTPUT_QUIET ERROR_QUIET)
    if(_orma_lit_module EQUAL 0)
      set(_orma_lit ${Python3_EXECUTABLE} -m lit)
    endif()
  endif()
endif()

set(_orma_lit_missing)
if(NOT Python3_Interpreter_FOUND)
  list(APPEND _orma_lit_missing "Python 3 (Debian: python3)")
endif()
if(NOT _orma_lit)
  list(APPEND _orma_lit_missing "lit (Debian: llvm-14-tools)")
endif()
if(NOT FILECHECK_EXECUTABLE OR NOT NOT_EXECUTABLE)
  list(APPEND _orma_lit_missing "FileCheck and not (Debian: llvm-14-tools)")
endif()
if(_orma_lit_missing)
  set(ORMA_LIT_TESTS OFF)
  list(JOIN _orma_lit_missing ", " _orma_lit_why)
  set(_orma_lit_why "not found: ${_orma_lit_why}")
else()
  set(ORMA_LIT_TESTS ON)
  set(LLVM_TOOLS_DIR ${_orma_filecheck_dir})
  set(LIT_COMMAND_LIST ${_orma_lit})
endif()

if(ORMA_UNIT_TESTS)
  message(STATUS "orma: unit tests ON (GoogleTest ${GTest_VERSION})")
else()
  message(STATUS "orma: unit tests OFF: ${_orma_unit_why}")
endif()
if(ORMA_LIT_TESTS)
  string(REPLACE ";" " " _orma_lit_shown "${LIT_COMMAND_LIST}")
  message(STATUS "orma: end-to-end tests ON (lit: ${_orma_lit_shown}; FileCheck: ${FILECHECK_EXECUTABLE})")
else()
  message(STATUS "orma: end-to-end tests OFF: ${_orma_lit_why}")
endif()
if(NOT ORMA_UNIT_TESTS AND NOT ORMA_LIT_TESTS)
  message(WARNING "orma: the tests are off; the toolchain builds without them. "
    "To run them install the tools named above "
    "(Debian: apt-get install libgtest-dev python3 llvm-14-tools) and configure again.")
endif()
