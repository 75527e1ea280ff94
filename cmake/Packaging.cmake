# Debian packages from the install components (scripts/package.sh builds them):
#   tolvane      app      the window, tolvane-cli and their desktop files
#   libzsdk1     runtime  the shared binding
#   libzsdk-dev  dev      its headers, CMake package and pkg-config file
#   tolvane-sim  sim      the simulator and the demo launcher
# dpkg-shlibdeps computes each package's library dependencies.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "The Tolvane developers")
set(CPACK_PACKAGE_CONTACT "${TOLVANE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app runtime dev sim)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TOLVANE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libzsdk1 gets a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME tolvane)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_APP_PACKAGE_SUGGESTS "tolvane-sim")
set(CPACK_DEBIAN_APP_DESCRIPTION "firmware updater for networked optical line sensors
Tolvane finds the optical line sensors that answer on the network, shows each
one's serial number, model and firmware version, and updates the firmware of
many sensors in one run, in a window (tolvane) or from a terminal or build
server (tolvane-cli). Every run is recorded as a JSON and CSV report.
.
It talks to the sensors through the maker's sensor library, libquarn.so,
which is not part of this package.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzsdk1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Control files must carry these exact names.
configure_file(${PROJECT_SOURCE_DIR}/packaging/libzsdk1.triggers
               ${TOLVANE_INSTALL_FILES_DIR}/libzsdk1/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${TOLVANE_INSTALL_FILES_DIR}/libzsdk1/triggers)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/libzsdk1.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libzsdk1 COMPONENT runtime)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "C++ binding to optical line sensors - shared library
zsdk loads the maker's sensor library, libquarn.so, at run time and offers
discovery, typed register access, firmware update with progress reports,
measurement streaming, saturation correction, calibration and region of
interest control.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzsdk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libzsdk1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "C++ binding to optical line sensors - development files
zsdk loads the maker's sensor library, libquarn.so, at run time and offers
discovery, typed register access, firmware update with progress reports,
measurement streaming, saturation correction, calibration and region of
interest control.
.
This package holds the C++20 headers, the CMake package (find_package(zsdk))
and the pkg-config file.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME tolvane-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "tolvane (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SIM_DESCRIPTION "simulated sensor fleet for trying Tolvane
A stand-in for the maker's sensor library that simulates a fleet of optical
line sensors, with the tolvane-sim-demo launcher that starts Tolvane on it.
.
The simulator is installed in a folder of its own, so an installed Tolvane
never finds it by accident.")

include(CPack)
