// The version of every program and package: read by the programs' version blocks, the About
// box, *IDN? and CMake's project version.
#ifndef TAVOLIN_VERSION_H
#define TAVOLIN_VERSION_H

#define TAVOLIN_VERSION_MAJOR 1
#define TAVOLIN_VERSION_MINOR 0
#define TAVOLIN_VERSION_PATCH 0
#define TAVOLIN_VERSION_BUILD 1

#define TAVOLIN_STRINGIZE_(x) #x
#define TAVOLIN_STRINGIZE(x)  TAVOLIN_STRINGIZE_(x)

// "1.0.0.1"
#define TAVOLIN_VERSION_TEXT                 \
    TAVOLIN_STRINGIZE(TAVOLIN_VERSION_MAJOR) \
    "." TAVOLIN_STRINGIZE(TAVOLIN_VERSION_MINOR) "." TAVOLIN_STRINGIZE(TAVOLIN_VERSION_PATCH) "." TAVOLIN_STRINGIZE(TAVOLIN_VERSION_BUILD)
// "Tavolin Version 1.0", the About box's first line
#define TAVOLIN_ABOUT_VERSION_LINE \
    "Tavolin Version " TAVOLIN_STRINGIZE(TAVOLIN_VERSION_MAJOR) "." TAVOLIN_STRINGIZE(TAVOLIN_VERSION_MINOR)

#endif
