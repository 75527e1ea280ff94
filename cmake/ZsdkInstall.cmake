# Installs the binding as a CMake package: find_package(zsdk) gives zsdk::zsdk.
include(CMakePackageConfigHelpers)

install(TARGETS zsdk quarn_contract EXPORT zsdkTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/zsdk/include/zsdk DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/contract/quarn_api.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zsdkTargets NAMESPACE zsdk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zsdk)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zsdkConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(nlohmann_json 3)
include("${CMAKE_CURRENT_LIST_DIR}/zsdkTargets.cmake")
]=])
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/zsdkConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/zsdkConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zsdk)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zsdkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zsdkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zsdkConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zsdk)
