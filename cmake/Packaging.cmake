# Debian packages from the install components (scripts/package.sh builds them):
#   tolvane      app      the window, tolvane-cli and their desktop files
#   libzsdkN     runtime  the shared binding (N: its ABI version, ZSDK_SOVERSION)
#   libzsdk-dev  dev      its headers, CMake package, pkg-config file, C++ examples
#   tolvane-sim  sim      the simulator and the demo launcher
#   python3-zsdk python   the zsdk Python module and its examples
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
if(TARGET zsdk_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TOLVANE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module links the binding of the runtime package, which is not
# installed while the packages are made: dpkg-shlibdeps finds it in the build
# tree, and the module's package names its package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/zsdk)
# The runtime package gets a shlibs file and the ldconfig trigger.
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

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZSDK_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Control files must carry these exact names.
configure_file(${PROJECT_SOURCE_DIR}/packaging/libzsdk.triggers
               ${TOLVANE_INSTALL_FILES_DIR}/${ZSDK_RUNTIME_PACKAGE}/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${TOLVANE_INSTALL_FILES_DIR}/${ZSDK_RUNTIME_PACKAGE}/triggers)
configure_file(${PROJECT_SOURCE_DIR}/packaging/libzsdk.lintian-overrides.in
               ${TOLVANE_INSTALL_FILES_DIR}/${ZSDK_RUNTIME_PACKAGE}/lintian-overrides @ONLY)
install(FILES ${TOLVANE_INSTALL_FILES_DIR}/${ZSDK_RUNTIME_PACKAGE}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${ZSDK_RUNTIME_PACKAGE}
        COMPONENT runtime)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "C++ binding to optical line sensors - shared library
zsdk loads the maker's sensor library, libquarn.so, at run time and offers
discovery, typed register access, firmware update with progress reports,
measurement streaming, saturation correction, calibration and region of
interest control.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzsdk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZSDK_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "C++ binding to optical line sensors - development files
zsdk loads the maker's sensor library, libquarn.so, at run time and offers
discovery, typed register access, firmware update with progress reports,
measurement streaming, saturation correction, calibration and region of
interest control.
.
This package holds the C++20 headers, the CMake package (find_package(zsdk)),
the pkg-config file and example programs.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME tolvane-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "tolvane (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SIM_DESCRIPTION "simulated sensor fleet for trying Tolvane
A stand-in for the maker's sensor library that simulates a fleet of optical
line sensors, with the tolvane-sim-demo launcher that starts Tolvane on it.
.
The simulator is installed in a folder of its own, so an installed Tolvane
never finds it by accident.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zsdk)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The module is built for Debian's python3 of this release; the binding
# library and NumPy come from dpkg-shlibdeps and this list.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "${ZSDK_RUNTIME_PACKAGE} (= ${PROJECT_VERSION}), ${ZSDK_PYTHON_DEBIAN_DEPENDS}")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for optical line sensors (zsdk)
The zsdk module offers the binding's operations to Python programs:
discovery, typed register access, firmware update with a progress listener,
measurement streaming with NumPy arrays (callbacks or iterators), saturation
correction, calibration and region of interest control.
.
It talks to the sensors through the maker's sensor library, libquarn.so,
which is not part of this package.")

include(CPack)
