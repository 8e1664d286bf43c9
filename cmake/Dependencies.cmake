# The libraries the build needs, and what to install when one is missing.

# Stops the configuration with the packages that provide LIBRARY on the common systems.
function(quib_missing_dependency library debian fedora homebrew conda vcpkg)
  message(FATAL_ERROR
    "${library} was not found; the build of quib_convert_inner needs it.\n"
    "Install it with one of:\n"
    "  Debian, Ubuntu:      sudo apt-get install ${debian}\n"
    "  Fedora, RHEL (EPEL): sudo dnf install ${fedora}\n"
    "  Homebrew:            brew install ${homebrew}\n"
    "  conda-forge:         conda install -c conda-forge ${conda}\n"
    "  vcpkg:               vcpkg install ${vcpkg}\n"
    "and build again. Installed under a prefix that CMake does not search? Name it in "
    "CMAKE_PREFIX_PATH, in the environment or as\n"
    "  pip install . --config-settings=cmake.define.CMAKE_PREFIX_PATH=/that/prefix")
endfunction()

# toml++ is used header-only (src/configuration/toml.hpp sets its options). Its own CMake package,
# where one is installed, says where the headers are; its target is not linked, because some
# distributions point it at a compiled copy of the library.
find_package(tomlplusplus 3 CONFIG QUIET)
set(_toml_hints "")
if(TARGET tomlplusplus::tomlplusplus)
  get_target_property(_toml_hints tomlplusplus::tomlplusplus INTERFACE_INCLUDE_DIRECTORIES)
endif()
find_path(TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h HINTS ${_toml_hints})
if(NOT TOMLPLUSPLUS_INCLUDE_DIR)
  quib_missing_dependency("The TOML library toml++ (header toml++/toml.h)"
    libtomlplusplus-dev tomlplusplus-devel tomlplusplus tomlplusplus tomlplusplus)
endif()
