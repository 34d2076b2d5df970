# The release the package is built for, from /etc/os-release at configure
# time: a package depends on the C and C++ libraries of the release it was
# built on (and newer), so each release gets a package of its own, whose
# version says which, as Debian's own updates and backports do:
# 1.0.0-1~deb12u1 built on Debian 12, 1.0.0-1~deb13u1 on Debian 13. The
# tilde sorts it before a plain 1.0.0-1, so an upgrade of the system to a
# release with a package of its own replaces it. Elsewhere (a release
# without a number, as testing, or another system) it is plain 1.0.0-1.
set(BLORFT_PACKAGE_REVISION 1)
set(BLORFT_DISTRIBUTION unstable)
set(BLORFT_RELEASE_NAME "a system without /etc/os-release")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release os_release_lines REGEX "^[A-Z_]+=")
  foreach(line IN LISTS os_release_lines)
    if(line MATCHES "^([A-Z_]+)=\"?([^\"]*)\"?$")
      set(os_release_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(os_release_PRETTY_NAME)
    set(BLORFT_RELEASE_NAME "${os_release_PRETTY_NAME}")
  endif()
  if(os_release_ID STREQUAL "debian" AND os_release_VERSION_ID MATCHES "^[0-9]+$")
    set(BLORFT_PACKAGE_REVISION "1~deb${os_release_VERSION_ID}u1")
    if(os_release_VERSION_CODENAME MATCHES "^[a-z]+$")
      set(BLORFT_DISTRIBUTION ${os_release_VERSION_CODENAME})
    endif()
  endif()
endif()
set(BLORFT_PACKAGE_VERSION "${PROJECT_VERSION}-${BLORFT_PACKAGE_REVISION}")
