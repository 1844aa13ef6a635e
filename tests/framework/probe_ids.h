// Resource identifiers of the framework test program.
#ifndef FRAMEWORK_TEST_PROBE_IDS_H
#define FRAMEWORK_TEST_PROBE_IDS_H

#define IDD_PROBE        200  // at 0, 0 without DS_CENTER
#define IDD_PLACED       300  // at 10, 10
#define IDS_PROBE_TEXT   400
#define IDS_PROBE_FORMAT 401

#define IDC_MAPPED   201
#define IDC_UNMAPPED 202
#define IDC_A0       210  // first radio group: 210, 211, 212, (edit 213), 214
#define IDC_A1       211
#define IDC_A2       212
#define IDC_A_EDIT   213
#define IDC_A3       214
#define IDC_B0       220  // second radio group: 220, 221
#define IDC_B1       221

#define ID_APP_COMMAND    0x7777
#define ID_SHARED_COMMAND 0x7778

#endif
