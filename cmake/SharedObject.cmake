# Link settings of the shared objects that the distribution ships.

# TARGET exports the named symbols and nothing else, and carries its own copy of the C++ runtime:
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
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}" "LINKER:--exclude-libs,ALL")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
  # The sanitizer runtimes expect the shared C++ runtime.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT QUIB_SANITIZE)
    # Dropping unused sections also drops the runtime parts that would need a newer C library
    # (std::random_device's arc4random), which keeps the wheel's manylinux tag as low as the build
    # machine allows.
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc "LINKER:--gc-sections")
  endif()
endfunction()
