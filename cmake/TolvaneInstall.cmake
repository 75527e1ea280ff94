# Installs the programs, by package component (see cmake/Packaging.cmake):
#   app  tolvane and tolvane-cli, desktop entry, icons, AppStream metainfo,
#        manual pages, bash completion
#   sim  the simulator in a folder of its own, and its demo launcher
# The binding's own rules are in cmake/ZsdkInstall.cmake.

set(TOLVANE_HOMEPAGE https://tolvane.example.org)
set(TOLVANE_MAINTAINER "The Tolvane developers <tolvane@example.org>")
# The date of the release that project(VERSION) names: raise both together.
set(TOLVANE_RELEASE_DATE 2026-12-17)
set(TOLVANE_RELEASE_DATE_RFC2822 "Thu, 17 Dec 2026 00:00:00 +0000")
set(TOLVANE_APP_ID org.example.tolvane)
set(TOLVANE_SIM_INSTALL_DIR lib/tolvane/sim)

find_program(SCDOC_EXECUTABLE scdoc REQUIRED)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(TOLVANE_INSTALL_FILES_DIR ${CMAKE_BINARY_DIR}/install-files)
set(_files)

# gzip -9n: packages compress manual pages and changelogs so, without a name
# or time stamp, so that a rebuild gives the same bytes.
function(tolvane_gzip in out)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "\"$0\" -9nc < \"$1\" > \"$2\"" ${GZIP_EXECUTABLE} ${in} ${out}
    DEPENDS ${in} VERBATIM)
endfunction()

# ---- manual pages: docs/man/<page>.1.scd, rendered by scdoc at build time
set(TOLVANE_MAN_PAGES tolvane tolvane-cli tolvane-sim-demo)
set(TOLVANE_MAN_DIR ${TOLVANE_INSTALL_FILES_DIR}/man)
foreach(page ${TOLVANE_MAN_PAGES})
  set(_scd ${TOLVANE_MAN_DIR}/${page}.1.scd)
  set(_man ${TOLVANE_MAN_DIR}/${page}.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1.scd ${_scd} @ONLY)
  add_custom_command(OUTPUT ${_man}
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${SCDOC_EXECUTABLE} ${_scd} ${_man}
    DEPENDS ${_scd}
    COMMENT "Rendering the manual page ${page}(1)"
    VERBATIM)
  tolvane_gzip(${_man} ${_man}.gz)
  list(APPEND _files ${_man}.gz)
endforeach()

# ---- Debian documentation of every package: the licence and the changelog
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${TOLVANE_INSTALL_FILES_DIR}/changelog @ONLY)
tolvane_gzip(${TOLVANE_INSTALL_FILES_DIR}/changelog ${TOLVANE_INSTALL_FILES_DIR}/changelog.gz)
list(APPEND _files ${TOLVANE_INSTALL_FILES_DIR}/changelog.gz)
set(_component_packages app:tolvane runtime:${ZSDK_RUNTIME_PACKAGE} dev:libzsdk-dev sim:tolvane-sim)
if(TARGET zsdk_python)
  list(APPEND _component_packages python:python3-zsdk)
endif()
foreach(component_package ${_component_packages})
  string(REPLACE ":" ";" _pair ${component_package})
  list(GET _pair 0 _component)
  list(GET _pair 1 _package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${TOLVANE_INSTALL_FILES_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component})
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/packaging/${TOLVANE_APP_ID}.metainfo.xml.in
               ${TOLVANE_INSTALL_FILES_DIR}/${TOLVANE_APP_ID}.metainfo.xml @ONLY)
add_custom_target(tolvane_install_files ALL DEPENDS ${_files})

# ---- the command line
install(TARGETS tolvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
install(FILES ${TOLVANE_MAN_DIR}/tolvane-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/tolvane-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT app)
# The JSON Schemas of its --json documents, for scripts that read them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/schemas/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvane/schemas
        COMPONENT app FILES_MATCHING PATTERN "*.schema.json")

if(NOT TARGET tolvane)
  return()
endif()

# ---- the window, its images (no Windows .ico here), desktop entry, icons
install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
install(DIRECTORY ${CMAKE_BINARY_DIR}/tolvane/images DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvane
        COMPONENT app FILES_MATCHING PATTERN "*.png")
install(FILES ${TOLVANE_MAN_DIR}/tolvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
install(FILES ${PROJECT_SOURCE_DIR}/tolvane/tolvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        RENAME ${TOLVANE_APP_ID}.desktop COMPONENT app)
install(FILES ${TOLVANE_INSTALL_FILES_DIR}/${TOLVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
foreach(size 32 64)
  install(FILES ${CMAKE_BINARY_DIR}/tolvane/images/zelmaro-firmware-icon-${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME tolvane.png COMPONENT app)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/images/tolvane-icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME tolvane.svg COMPONENT app)

# ---- the simulator: a folder of its own that only the demo launcher puts on
# the search path; plain `tolvane` finds libquarn.so by the ordinary search.
install(TARGETS quarn_sim LIBRARY DESTINATION ${TOLVANE_SIM_INSTALL_DIR}
        PERMISSIONS ${TOLVANE_LIBRARY_PERMISSIONS} COMPONENT sim)
file(RELATIVE_PATH TOLVANE_SIM_RELDIR
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${TOLVANE_SIM_INSTALL_DIR})
configure_file(${PROJECT_SOURCE_DIR}/tolvane/tolvane-sim-demo.in ${TOLVANE_INSTALL_FILES_DIR}/tolvane-sim-demo @ONLY)
install(PROGRAMS ${TOLVANE_INSTALL_FILES_DIR}/tolvane-sim-demo DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
install(FILES ${TOLVANE_MAN_DIR}/tolvane-sim-demo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
# Its reference, the example scenarios and the demo firmware files: enough to
# try a fleet with tolvane-cli or the window from the packages alone.
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvane-sim COMPONENT sim)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/scenarios/ ${PROJECT_SOURCE_DIR}/sim/firmware/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvane-sim/examples COMPONENT sim)
