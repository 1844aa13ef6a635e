# libFuzzer targets, built by the `fuzz` preset with clang. Every object of our own carries the
# fuzzer's coverage hooks and the sanitizers; each target is a ctest test (label `fuzz`) that
# runs for a bounded time from its starting inputs kept in the repository. New inputs go to a
# scratch folder in the build tree, crashes to artifacts/ beside it.
option(TAVOLIN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(TAVOLIN_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")

add_custom_target(fuzzers)

# tavolin_add_fuzzer(<target> SOURCES <files...> LIBRARIES <libs...> CORPUS <folder of starting inputs>)
function(tavolin_add_fuzzer target)
    cmake_parse_arguments(PARSE_ARGV 1 F "" "CORPUS" "SOURCES;LIBRARIES")
    if(NOT TAVOLIN_FUZZ)
        return()
    endif()
    add_executable(${target} ${F_SOURCES})
    target_link_libraries(${target} PRIVATE ${F_LIBRARIES} tavolin_options)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${target})
    set(_work ${CMAKE_CURRENT_BINARY_DIR}/${target}.work)
    file(MAKE_DIRECTORY ${_work}/new ${_work}/artifacts)
    add_test(NAME ${target}
        COMMAND ${target} -max_total_time=${TAVOLIN_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                -print_final_stats=1 -artifact_prefix=${_work}/artifacts/
                ${_work}/new ${F_CORPUS})
    set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
