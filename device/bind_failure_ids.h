// String ids of the texts that tell why Ortelix.dll could not be used. The texts are in
// bind_failure.rc, which each program that binds the library includes in its string table.
// Plain #defines only: windres reads this file too.
#ifndef TAVOLIN_BIND_FAILURE_IDS_H
#define TAVOLIN_BIND_FAILURE_IDS_H

#define IDS_BIND_NOT_FOUND        900  // %1: the folders searched
#define IDS_BIND_OTHER_BITNESS    901  // %1: the file, %2: its bits, %3: the program's bits
#define IDS_BIND_MISSING_FUNCTION 902  // %1: the file, %2: the functions it lacks
#define IDS_BIND_LOAD_FAILED      903  // %1: the file, %2: the system's reason
#define IDS_BIND_ERROR_NUMBER     904  // %1: the system's error number, where it has no text
#define IDS_BIND_LIST_SEPARATOR   905  // between the folders or functions of a list

#endif
