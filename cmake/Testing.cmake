# GoogleTest from the sources Debian ships, built with whichever compiler this build uses,
# and tavolin_add_gtest(target) to register a test binary with ctest.
enable_testing()

set(TAVOLIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${TAVOLIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(TAVOLIN_SANITIZE AND NOT WIN32)
    foreach(_t gtest gtest_main)
        target_compile_options(${_t} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    endforeach()
endif()

include(GoogleTest)

# Natively every test case is its own ctest test; under Wine a binary is one ctest test,
# since each process start costs most of a second there.
function(tavolin_add_gtest target)
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${target} COMMAND ${target} --gtest_color=no ${ARGN})
    else()
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST EXTRA_ARGS ${ARGN})
    endif()
endfunction()
