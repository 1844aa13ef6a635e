# Cross build for 32-bit Windows with MinGW-w64. Its programs cannot run under this machine's
# Wine directly (see scripts/smoke-32bit.sh), so no test emulator is set.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
