// Resource identifiers of Tavolin.exe, shared by the .rc, the program and its tests.
// Plain #defines only: windres reads this file too.
#ifndef TAVOLIN_PANEL_RESOURCE_H
#define TAVOLIN_PANEL_RESOURCE_H

// Dialog templates, strings, icons (100..199)
#define IDD_ABOUTBOX           100
#define IDS_ABOUTBOX           101
#define IDD_GENERATOR_DIALOG   102
#define IDS_REMOTE_CAPTION     103
#define IDS_REMOTE_FAILED      104
#define IDS_BAD_ARGUMENT       105
#define IDS_OPEN_FAILED        106
#define IDS_OPEN_FAILED_REASON 107
#define IDS_DEVICE_FAILED      108
#define IDS_CONNECT            109
#define IDS_DISCONNECT         110
#define IDS_REMOTE_NO_EVENT    111
#define IDS_REMOTE_NO_THREAD   112
#define IDS_WEB_FAILED         113
#define IDR_MAINFRAME          128

// System menu command of the About item (the low four bits are the system's own)
#define IDM_ABOUTBOX 0x0010

// Push buttons
#define IDC_CONNECT 1000
#define IDC_SET0    1023
#define IDC_SET1    1024

// Frequency digit fields, most significant first: channel 0 1001..1005, channel 1 1007..1011
#define IDC_FREQ0_DIGIT1 1001
#define IDC_FREQ0_DIGIT2 1002
#define IDC_FREQ0_DIGIT3 1003
#define IDC_FREQ0_DIGIT4 1004
#define IDC_FREQ0_DIGIT5 1005
#define IDC_FREQ1_DIGIT1 1007
#define IDC_FREQ1_DIGIT2 1008
#define IDC_FREQ1_DIGIT3 1009
#define IDC_FREQ1_DIGIT4 1010
#define IDC_FREQ1_DIGIT5 1011

// Waveform radio groups in WaveKind order: channel 0 1013..1017, channel 1 1018..1022
#define IDC_WAVE0_STOP     1013
#define IDC_WAVE0_SQUARE   1014
#define IDC_WAVE0_SAWTOOTH 1015
#define IDC_WAVE0_TRIANGLE 1016
#define IDC_WAVE0_SINE     1017
#define IDC_WAVE1_STOP     1018
#define IDC_WAVE1_SQUARE   1019
#define IDC_WAVE1_SAWTOOTH 1020
#define IDC_WAVE1_TRIANGLE 1021
#define IDC_WAVE1_SINE     1022

// Up-down controls, each the partner of the digit field before it:
// channel 0 1025..1029, channel 1 1031..1035
#define IDC_SPIN0_DIGIT1 1025
#define IDC_SPIN0_DIGIT2 1026
#define IDC_SPIN0_DIGIT3 1027
#define IDC_SPIN0_DIGIT4 1028
#define IDC_SPIN0_DIGIT5 1029
#define IDC_SPIN1_DIGIT1 1031
#define IDC_SPIN1_DIGIT2 1032
#define IDC_SPIN1_DIGIT3 1033
#define IDC_SPIN1_DIGIT4 1034
#define IDC_SPIN1_DIGIT5 1035

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif
