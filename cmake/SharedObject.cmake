# Link settings of the shared objects that the distribution ships.

# TARGET exports the named symbols and nothing else, and carries its own copy of the C++ library:
# it loads no libstdc++ of its own, and none of its symbols can meet those of another library
# loaded into the same process.
function(quib_self_contained_shared_object target)
  set(exported ${ARGN})
  if(APPLE)
    list(TRANSFORM exported PREPEND "LINKER:-exported_symbol,_")
    target_link_options(${target} PRIVATE ${exported})
    return()
  endif()
  if(WIN32)
    return()
  endif()
  list(JOIN exported ";\n    " globals)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  file(CONFIGURE OUTPUT "${script}" CONTENT "{\n  global:\n    ${globals};\n  local: *;\n};\n")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
  if(QUIB_ZIG)
    # zig's linker has no --exclude-libs; the version script alone keeps the static runtime's
    # symbols local.
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}" "LINKER:--gc-sections")
    quib_zig_system_unwinder(${target})
    return()
  endif()
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}" "LINKER:--exclude-libs,ALL")
  # The sanitizer runtimes expect the shared C++ runtime.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT QUIB_SANITIZE)
    # Dropping unused sections also drops the runtime parts that would need a newer C library
    # (std::random_device's arc4random), which keeps the wheel's manylinux tag as low as the build
    # machine allows.
    # The unwinder stays the system's shared libgcc_s: the C library ends a thread (pthread_exit,
    # which the interpreter calls on a thread that takes its lock back during shutdown) by
    # unwinding it with that library, and a personality routine bound to a static copy of the
    # unwinder would run on the shared one's state and abort the process. Every manylinux
    # platform has libgcc_s.so.1.
    target_link_options(${target} PRIVATE -static-libstdc++ "LINKER:--gc-sections")
  endif()
endfunction()

# zig links its own unwinder (LLVM's libunwind) in statically. The C library ends a thread with the
# shared libgcc_s, whose unwinding calls the personality routine of our frames, which would ask the
# static unwinder about a libgcc_s frame and crash (the reason the g++ build keeps libgcc_s): the
# shared object binds the unwinder's entry points to the target's libgcc_s.so.1 instead, linked
# before the static copy so that the static copy is never pulled in.
function(quib_zig_system_unwinder target)
  string(REGEX MATCH "^[^.]+" multiarch "${QUIB_ZIG_TARGET}")
  find_file(QUIB_LIBGCC_S libgcc_s.so.1
            PATHS /lib/${multiarch} /usr/lib/${multiarch} /lib64 /usr/lib64 /lib /usr/lib
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QUIB_LIBGCC_S)
    message(FATAL_ERROR "libgcc_s.so.1 of ${multiarch} not found (on Debian: the package libgcc-s1, "
                        "of that architecture)")
  endif()
  target_link_libraries(${target} PRIVATE "${QUIB_LIBGCC_S}")
endfunction()
