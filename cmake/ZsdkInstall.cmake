# Installs the binding for other programs: libzsdk.so.N (component runtime),
# and its headers, CMake package, pkg-config file and the C++ examples
# (component dev).
# find_package(zsdk) gives zsdk::zsdk, which asks its consumers for C++20.
include(CMakePackageConfigHelpers)

set(ZSDK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zsdk)
# Shared libraries are not executable (Debian policy).
set(TOLVANE_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS zsdk_shared EXPORT zsdkTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                PERMISSIONS ${TOLVANE_LIBRARY_PERMISSIONS}
                COMPONENT runtime NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every public header lives below include/zsdk/, the C contract too: two
# public headers use its structures.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/zsdk/include/zsdk
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/discover_sensors.cpp
              ${PROJECT_SOURCE_DIR}/examples/grab_profiles.cpp
              ${PROJECT_SOURCE_DIR}/examples/saturation_stats.cpp
              ${PROJECT_SOURCE_DIR}/examples/first_sensor.h
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libzsdk-dev/examples COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/contract/quarn_api.h ${ZSDK_GENERATED_INCLUDE_DIR}/zsdk/export.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zsdk COMPONENT dev)
install(EXPORT zsdkTargets NAMESPACE zsdk:: DESTINATION ${ZSDK_CMAKE_DIR} COMPONENT dev)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zsdkConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/zsdkTargets.cmake")
check_required_components(zsdk)
]=])
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/zsdkConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/zsdkConfig.cmake
                              INSTALL_DESTINATION ${ZSDK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zsdkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zsdkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zsdkConfigVersion.cmake
        DESTINATION ${ZSDK_CMAKE_DIR} COMPONENT dev)

configure_file(${PROJECT_SOURCE_DIR}/packaging/zsdk.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zsdk.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zsdk.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
