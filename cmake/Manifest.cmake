# tavolin_add_manifest(<target> <program name>): writes <program name>.manifest (themed common
# controls, per-monitor DPI awareness with the older forms as fallback, Windows 7 to 11,
# asInvoker) into the target's build folder, where the target's .rc embeds it as resource 1
# of type 24.
function(tavolin_add_manifest target program)
    set(TAVOLIN_MANIFEST_PROGRAM ${program})
    set(_manifest ${CMAKE_CURRENT_BINARY_DIR}/${program}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/app.manifest.in ${_manifest} @ONLY)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
    get_target_property(_sources ${target} SOURCES)
    foreach(_source IN LISTS _sources)
        if(_source MATCHES "\\.rc$")
            set_property(SOURCE ${_source} APPEND PROPERTY OBJECT_DEPENDS ${_manifest})
        endif()
    endforeach()
endfunction()
