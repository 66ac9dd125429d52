# Helpers shared by every folder of the project.

set(RZ_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
if(RZ_FUZZ)
    set(RZ_SANITIZE_FLAGS -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()

# Platform files: a product source named NAME_<suffix>.cpp is compiled only on the platforms
# whose suffixes list it; every other source is portable. This is the one place that says
# which suffixes a platform takes.
set(RZ_PLATFORM_SUFFIXES_ALL posix x11 gtk win32)
if(WIN32)
    set(RZ_PLATFORM_SUFFIXES win32)
else()
    set(RZ_PLATFORM_SUFFIXES posix x11 gtk)
endif()

# The sources of FOLDER (relative to the project) for this platform, into OUT.
function(rz_platform_sources out folder)
    file(GLOB candidates CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    set(chosen)
    foreach(source ${candidates})
        get_filename_component(stem ${source} NAME_WE)
        set(keep TRUE)
        foreach(suffix ${RZ_PLATFORM_SUFFIXES_ALL})
            if(stem MATCHES "_${suffix}$" AND NOT suffix IN_LIST RZ_PLATFORM_SUFFIXES)
                set(keep FALSE)
            endif()
        endforeach()
        if(keep)
            list(APPEND chosen ${source})
        endif()
    endforeach()
    set(${out} ${chosen} PARENT_SCOPE)
endfunction()

# The product libraries that exist in this build: the plain one (linked into what browsers
# load) and its sanitizer twin (linked into the in-process tests and the fuzz targets). A
# fuzz build has only the twins; a Windows build only the plain ones (mingw-w64 has no
# sanitizer runtimes), which its tests link instead.
function(rz_layer_variants out name)
    set(variants ${name}_san)
    if(WIN32)
        set(variants)  # one condition: see rz_layer for the names the tests use
    endif()
    if(NOT RZ_FUZZ)
        list(APPEND variants ${name})
    endif()
    set(${out} ${variants} PARENT_SCOPE)
endfunction()

# rz_layer(NAME FOLDERS folder... [DEPENDS layer...] [LIBRARIES platform-library...])
# One layer of the product, as a static library NAME and its twin NAME_san, from the
# platform's sources of FOLDERS. A layer sees the headers of its own folders and of the
# layers it DEPENDS on, nothing else: each layer has an include root that holds links to
# just its folders, so an include of an upper layer's header fails to compile.
function(rz_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FOLDERS;DEPENDS;LIBRARIES")
    set(root ${PROJECT_BINARY_DIR}/layers/${name})
    set(sources)
    foreach(folder ${arg_FOLDERS})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
        rz_platform_sources(folder_sources ${folder})
        list(APPEND sources ${folder_sources})
    endforeach()
    rz_layer_variants(variants ${name})
    foreach(target ${variants})
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${root})
        target_link_libraries(${target} PUBLIC ${arg_LIBRARIES})
        foreach(dependency ${arg_DEPENDS})
            string(REPLACE ${name} ${dependency} lower ${target})
            target_link_libraries(${target} PUBLIC ${lower})
        endforeach()
    endforeach()
    if(TARGET ${name}_san)
        target_compile_options(${name}_san PUBLIC ${RZ_SANITIZE_FLAGS})
        target_link_options(${name}_san PUBLIC ${RZ_SANITIZE_FLAGS})
    elseif(NOT RZ_FUZZ)
        # Without a twin (Windows), the tests that ask for it link the plain layer.
        add_library(${name}_san ALIAS ${name})
    endif()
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

# rz_unit_test(NAME source... [LAYER layer]): a GoogleTest executable built with the
# sanitizers against the twin of LAYER (default rz_npapi, the whole product) and the test
# doubles that layer can carry (the scripted user from the user interface layer up, the
# browser double with the whole product); each TEST becomes one CTest test.
find_package(GTest QUIET)
find_package(OpenSSL QUIET)
include(GoogleTest)
function(rz_unit_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LAYER" "")
    if(NOT arg_LAYER)
        set(arg_LAYER rz_npapi)
    endif()
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    if(arg_LAYER STREQUAL rz_npapi)
        target_link_libraries(${name} PRIVATE rz_test_support)
    elseif(NOT arg_LAYER STREQUAL rz_signdata)
        target_link_libraries(${name} PRIVATE rz_scripted_user)
    endif()
    target_link_libraries(${name} PRIVATE ${arg_LAYER}_san GTest::gtest_main GTest::gmock)
    if(TARGET OpenSSL::Crypto)  # mingw-w64 has no OpenSSL: Windows tests do without it
        target_link_libraries(${name} PRIVATE OpenSSL::Crypto)
    endif()
    target_compile_definitions(${name} PRIVATE RZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        RZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Listing the tests of a Windows program starts Wine, which can take seconds.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# Every *_test.cpp of the calling folder becomes one unit-test executable.
function(rz_folder_unit_tests)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(test ${tests})
        get_filename_component(name ${test} NAME_WE)
        rz_unit_test(${name} ${test} ${ARGN})
    endforeach()
endfunction()
