# Toolchain file: the module compiled and linked by zig's clang (`python -m ziglang c++`, the
# `ziglang` package from PyPI) for an old glibc, so that the wheel is a manylinux2014 one.
#
#   QUIB_ZIG_TARGET  zig's target triple with the glibc floor (default x86_64-linux-gnu.2.17;
#                    aarch64-linux-gnu.2.17 cross-compiles for 64-bit Arm)
#   QUIB_ZIG_PYTHON  the Python that has ziglang installed (default: the build's Python, which
#                    scikit-build-core passes as Python_EXECUTABLE)
#
# zig's libc++, libc++abi and unwinder are linked in statically; cmake/SharedObject.cmake keeps
# them local to the shared object and binds the unwinder to the system's libgcc_s instead.
cmake_minimum_required(VERSION 3.26)

set(QUIB_ZIG_TARGET "x86_64-linux-gnu.2.17" CACHE STRING "zig target triple, with the glibc version")
if(NOT QUIB_ZIG_PYTHON)
  if(Python_EXECUTABLE)
    set(QUIB_ZIG_PYTHON "${Python_EXECUTABLE}")
  else()
    find_program(QUIB_ZIG_PYTHON NAMES python3 python REQUIRED)
  endif()
endif()
set(QUIB_ZIG_PYTHON "${QUIB_ZIG_PYTHON}" CACHE FILEPATH "Python with the ziglang package")
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUIB_ZIG_TARGET QUIB_ZIG_PYTHON)

string(REGEX MATCH "^[^-]+" QUIB_ZIG_ARCH "${QUIB_ZIG_TARGET}")
# For the host's architecture the build stays a native one (its programs run at build time, and
# FindPython asks the interpreter); for another, a cross build.
if(NOT QUIB_ZIG_ARCH STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR "${QUIB_ZIG_ARCH}")
  # Programs of the target run under user-mode emulation when it is installed (Debian:
  # qemu-user-static, and the target's libc6): the schema writer at build time, the tests.
  find_program(QUIB_EMULATOR qemu-${QUIB_ZIG_ARCH}-static qemu-${QUIB_ZIG_ARCH})
  if(QUIB_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QUIB_EMULATOR}")
  endif()
  # Headers and libraries of the target come from zig; only programs are searched on the host.
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
endif()

# CMake wants one program per tool: small scripts that call zig with the target, written where
# the build (or a try_compile) runs.
set(_quib_zig_dir "${CMAKE_BINARY_DIR}/zig-${QUIB_ZIG_TARGET}")
foreach(tool IN ITEMS c++ ar ranlib)
  set(_quib_zig_args "${tool}")
  if(tool STREQUAL "c++")
    set(_quib_zig_args "c++ -target ${QUIB_ZIG_TARGET}")
  endif()
  file(CONFIGURE OUTPUT "${_quib_zig_dir}/${tool}" CONTENT
       "#!/bin/sh\nexec \"${QUIB_ZIG_PYTHON}\" -m ziglang ${_quib_zig_args} \"$@\"\n" @ONLY)
  file(CHMOD "${_quib_zig_dir}/${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CXX_COMPILER "${_quib_zig_dir}/c++")
set(CMAKE_AR "${_quib_zig_dir}/ar" CACHE FILEPATH "zig's archiver")
set(CMAKE_RANLIB "${_quib_zig_dir}/ranlib" CACHE FILEPATH "zig's ranlib")
set(QUIB_ZIG ON)
