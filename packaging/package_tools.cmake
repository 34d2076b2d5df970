# Read by cpack for each package it builds. The Debian package's
# dependencies come from dpkg-shlibdeps (dpkg-dev), run over the binaries
# that CPack picks out with `file`; without the one CPack stops with a terse
# message, and without the other it builds a package that names only the
# audio library. Both missing tools are named here, with what installs them.
if(CPACK_GENERATOR STREQUAL "DEB")
  cmake_policy(PUSH)
  cmake_policy(SET CMP0109 NEW)  # a tool must be executable to count
  set(blorft_missing_tools "")
  foreach(tool file dpkg-shlibdeps)
    find_program(blorft_${tool}_path ${tool})
    if(NOT blorft_${tool}_path)
      string(APPEND blorft_missing_tools " ${tool}")
    endif()
  endforeach()
  cmake_policy(POP)
  if(blorft_missing_tools)
    message(FATAL_ERROR
      "blorft: no Debian package built: it needs the programs${blorft_missing_tools}, "
      "which find the libraries that it depends on (Debian packages dpkg-dev and file). "
      "Install them from the source folder, as root:\n"
      "  BLORFT_SETUP_EXTRA=\"dpkg-dev file\" ./scripts/setup")
  endif()
endif()
