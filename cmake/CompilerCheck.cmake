# Before the project's language is enabled: the C++ compiler that CMake would take must compile
# C++23 (std::expected). A source build with an older compiler, or none, stops with one line that
# says so, instead of the errors of the first source file; when zig's compiler from PyPI (the
# `ziglang` package) runs in the build's Python, or QUIB_ZIG is set in the environment (which also
# adds ziglang to the build requirements, pyproject.toml), the build uses zig instead
# (cmake/ZigToolchain.cmake).
if(CMAKE_TOOLCHAIN_FILE OR NOT CMAKE_HOST_UNIX OR CMAKE_HOST_APPLE)
  return()
endif()

function(quib_use_zig reason)
  message(STATUS "${reason}: building with zig's compiler (the ziglang package)")
  set(CMAKE_TOOLCHAIN_FILE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ZigToolchain.cmake" CACHE FILEPATH "" FORCE)
  execute_process(COMMAND uname -m OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QUIB_ZIG_TARGET "${machine}-linux-gnu.2.17" CACHE STRING "zig target triple, with the glibc version")
endfunction()

# The reason in one line, first; then CMake's own report of the stop.
function(quib_stop text)
  message(NOTICE "${text}")
  message(FATAL_ERROR "stopped before the build: see the line above")
endfunction()

# (find_program skips the search when its variable is defined, even empty.)
if(Python_EXECUTABLE)
  set(_quib_python "${Python_EXECUTABLE}")
else()
  find_program(_quib_python NAMES python3 python NO_CACHE)
endif()
set(_quib_zig OFF)
if(_quib_python)
  execute_process(COMMAND "${_quib_python}" -m ziglang version RESULT_VARIABLE _quib_status OUTPUT_QUIET ERROR_QUIET)
  if(_quib_status EQUAL 0)
    set(_quib_zig ON)
  endif()
endif()

if("$ENV{QUIB_ZIG}")
  if(NOT _quib_zig)
    quib_stop("QUIB_ZIG is set, but zig's compiler does not run in ${_quib_python}: pip install ziglang")
  endif()
  quib_use_zig("QUIB_ZIG is set")
  return()
endif()

# The compiler that CMake would take: the one named, then CXX, then the usual names.
if(CMAKE_CXX_COMPILER)
  set(_quib_cxx "${CMAKE_CXX_COMPILER}")
elseif(NOT "$ENV{CXX}" STREQUAL "")
  set(_quib_cxx "$ENV{CXX}")
else()
  find_program(_quib_cxx NAMES c++ g++ clang++ NO_CACHE)
endif()
if(_quib_cxx)
  set(_quib_probe "${CMAKE_BINARY_DIR}/CMakeFiles/cxx23_probe.cpp")
  file(WRITE "${_quib_probe}" "#include <expected>\nint main() { std::expected<int, int> e = 0; return *e; }\n")
  separate_arguments(_quib_command UNIX_COMMAND "${_quib_cxx}")
  execute_process(COMMAND ${_quib_command} -std=c++23 -c "${_quib_probe}" -o "${_quib_probe}.o"
                  RESULT_VARIABLE _quib_status OUTPUT_QUIET ERROR_QUIET)
  if(_quib_status EQUAL 0)
    return()
  endif()
  set(_quib_found "${_quib_cxx} cannot compile C++23")
else()
  set(_quib_found "no C++ compiler found")
endif()
if(_quib_zig)
  quib_use_zig("${_quib_found}")
  return()
endif()
quib_stop("quib-convert needs a C++23 compiler, g++ 12 or clang 16 or later (${_quib_found}): install one and set CXX to it, or set QUIB_ZIG=1 to build with zig's compiler from PyPI (the ziglang package)")
