// String ids the framework loads from the program's string table; the program supplies the texts.
// Plain #defines only: windres reads this file too.
#ifndef TAVOLIN_FRAMEWORK_IDS_H
#define TAVOLIN_FRAMEWORK_IDS_H

// A handler failed; the box adds what failed after a blank line.
#define AFX_IDP_COMMAND_FAILURE 0xF109

#endif
