# Helpers shared by every folder of the project.

set(RZ_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
if(RZ_FUZZ)
    set(RZ_SANITIZE_FLAGS -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()

function(rz_define_core_libraries)
    set(targets rz_core_san)
    if(NOT RZ_FUZZ)
        list(APPEND targets rz_core)
    endif()
    foreach(target ${targets})
        add_library(${target} STATIC)
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    endforeach()
    target_compile_options(rz_core_san PUBLIC ${RZ_SANITIZE_FLAGS})
    target_link_options(rz_core_san PUBLIC ${RZ_SANITIZE_FLAGS})
    set(RZ_CORE_TARGETS ${targets} CACHE INTERNAL "product libraries")
endfunction()

# Adds product sources (relative to the calling folder) to both core libraries.
function(rz_sources)
    foreach(target ${RZ_CORE_TARGETS})
        target_sources(${target} PRIVATE ${ARGN})
    endforeach()
endfunction()

# Links a platform library into both core libraries.
function(rz_link_platform)
    foreach(target ${RZ_CORE_TARGETS})
        target_link_libraries(${target} PUBLIC ${ARGN})
    endforeach()
endfunction()

# Adds every child folder of DIR that has a CMakeLists.txt.
function(rz_add_child_directories dir)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
        return()
    endif()
    file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
    foreach(child ${children})
        if(EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# rz_unit_test(NAME source...): a GoogleTest executable built with the sanitizers
# against rz_core_san; each TEST becomes one CTest test.
find_package(GTest QUIET)
find_package(OpenSSL QUIET)
include(GoogleTest)
function(rz_unit_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE rz_test_support rz_core_san GTest::gtest_main GTest::gmock
        OpenSSL::Crypto)
    target_compile_definitions(${name} PRIVATE RZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        RZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# Every *.cpp of the calling folder becomes product code.
function(rz_folder_sources)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    rz_sources(${sources})
endfunction()

# Every *_test.cpp of the calling folder becomes one unit-test executable.
function(rz_folder_unit_tests)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(test ${tests})
        get_filename_component(name ${test} NAME_WE)
        rz_unit_test(${name} ${test})
    endforeach()
endfunction()
