include(GenerateExportHeader)
include(GNUInstallDirs)

# The language level and the warnings of everything that this project compiles.
function(kx_compile_options target)
    target_compile_features(${target} PUBLIC cxx_std_20)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF COMPILE_WARNING_AS_ERROR ${KX_WARNINGS_AS_ERRORS})
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wold-style-cast -Wnon-virtual-dtor)
endfunction()

# Makes the shared library kx::<name> from every source below the current folder. It exports only what its headers,
# which lie in the folders after the name, mark with KX_<NAME>_EXPORT.
function(kx_add_library name)
    set(target kx_${name})
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/include)
    set(exports ${PROJECT_SOURCE_DIR}/cmake/exports.map)

    file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cpp)
    add_library(${target} SHARED ${sources})
    add_library(kx::${name} ALIAS ${target})
    kx_compile_options(${target})
    generate_export_header(${target} EXPORT_FILE_NAME ${generated}/kx/${name}_export.hpp)

    list(TRANSFORM ARGN APPEND /*.hpp OUTPUT_VARIABLE patterns)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${patterns})
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${ARGN} ${generated}
                   FILES ${headers} ${generated}/kx/${name}_export.hpp)

    set_target_properties(${target} PROPERTIES
        EXPORT_NAME ${name}
        VERIFY_INTERFACE_HEADER_SETS ${PROJECT_IS_TOP_LEVEL}
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        INSTALL_RPATH $ORIGIN
        LINK_DEPENDS ${exports})
    # Calls within one library need not go through the dynamic linker. No contraction: a product and a sum round alike
    # whether the simplifier folds them or the evaluator does.
    target_compile_options(${target} PRIVATE -fno-semantic-interposition -ffp-contract=off)
    target_link_options(${target} PRIVATE LINKER:--version-script=${exports} LINKER:-Bsymbolic-functions)
endfunction()
