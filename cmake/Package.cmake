include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kx)

install(TARGETS kx_platform kx_analyze EXPORT kxTargets LIBRARY FILE_SET HEADERS)
install(EXPORT kxTargets NAMESPACE kx:: DESTINATION ${package_dir})

write_basic_package_version_file(${PROJECT_BINARY_DIR}/kxConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES cmake/kxConfig.cmake ${PROJECT_BINARY_DIR}/kxConfigVersion.cmake DESTINATION ${package_dir})
