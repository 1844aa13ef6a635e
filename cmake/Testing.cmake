# GoogleTest from the sources Debian ships, built with whichever compiler this build uses,
# and tavolin_add_gtest(target) to register a test binary with ctest.
enable_testing()

set(TAVOLIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${TAVOLIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(WIN32)
    target_compile_options(gtest PRIVATE -O1)   # as the test programs (tests/CMakeLists.txt)
    target_compile_options(gtest_main PRIVATE -O1)
endif()
if(TAVOLIN_SANITIZE AND NOT WIN32)
    foreach(_t gtest gtest_main)
        target_compile_options(${_t} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    endforeach()
endif()

include(GoogleTest)

# GoogleTest's header takes most of a test source's compile time: it is compiled once, by
# tavolin_gtest_header (made in tests/, with the test programs' flags), and the test programs
# reuse it (tavolin_uses_gtest_header).
function(tavolin_uses_gtest_header target)
    target_precompile_headers(${target} REUSE_FROM tavolin_gtest_header)
endfunction()

# Natively every test case is its own ctest test; under Wine a binary is one ctest test,
# since each process start costs most of a second there, run in the tests' prefix in turn.
function(tavolin_add_gtest target)
    tavolin_uses_gtest_header(${target})
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${target} COMMAND ${target} --gtest_color=no ${ARGN})
        tavolin_shares_test_prefix(${target})
    else()
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST EXTRA_ARGS ${ARGN})
    endif()
endfunction()

# Windows tests run under Wine. Those in the tests' prefix (build/wineprefix-tests) share its
# wineserver, its desktop on the one display and the virtual module's pipe, so they take turns:
# each holds the lock `wineprefix-tests`. A test given a prefix of its own runs beside them.
function(tavolin_shares_test_prefix)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK wineprefix-tests)
endfunction()

# tavolin_own_test_prefix(<test> <name>): the test's Wine programs run in build/wineprefix-<name>
# (a copy of the pristine prefix, made on first use) on a display of their own.
function(tavolin_own_test_prefix test name)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
        "DISPLAY=unset:" "TAVOLIN_TEST_WINEPREFIX=set:${PROJECT_SOURCE_DIR}/build/wineprefix-${name}")
endfunction()
