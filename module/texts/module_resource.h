// Resource identifiers of VirtualModule.exe, shared by the .rc, the program and its tests.
// Plain #defines only: windres reads this file too.
#ifndef TAVOLIN_MODULE_RESOURCE_H
#define TAVOLIN_MODULE_RESOURCE_H

// Message boxes and the command line (100..)
#define IDS_MODULE_CAPTION   100
#define IDS_START_FAILED     101
#define IDS_NO_PIPE          102
#define IDS_DISPLAY_FAILED   103
#define IDS_ARGUMENT_MISTAKE 104
#define IDS_UNKNOWN_ARGUMENT 105
#define IDS_NO_VALUE         106
#define IDS_AUDIO_VALUE      107
#define IDS_RECORD_VALUE     108
#define IDS_RATE_VALUE       109
#define IDS_USAGE            110

// The window (200..)
#define IDS_WINDOW_TITLE       200
#define IDS_HEADER_MODULE      201
// The header shows this or IDS_HEADER_CLOSED, depending on whether the host is held open.
#define IDS_HEADER_OPEN        202
#define IDS_HEADER_CLOSED      203
#define IDS_HEADER_CLOCK       204
#define IDS_CHANNEL            205
// %1 is the output frequency, or empty text while the timer is not set; IDS_CHANNEL_STOPPED gets
// the held level instead.
#define IDS_CHANNEL_PLAYING    206
#define IDS_CHANNEL_STOPPED    207
// Shown for the clock, count, rate and output frequency until the timer is set, and for the table
// until its parameters are.
#define IDS_UNSET              208
#define IDS_CLOCK_SELECT       209
#define IDS_COUNT              210
#define IDS_SAMPLE_RATE        211
#define IDS_OUTPUT_FREQUENCY   212
#define IDS_MEASURED_FREQUENCY 213
#define IDS_LEVEL              214
// Replaces the bare number while a channel is stopped, with the level as %1.
#define IDS_LEVEL_HELD         215
#define IDS_TABLE              216
#define IDS_TABLE_BYTES        217
// Used while the timer is not set, IDS_SPAN_PERIOD once it is; both get the duration as %1.
#define IDS_SPAN               218
#define IDS_SPAN_PERIOD        219
// Label of a check box 76 pixels wide at 96 DPI, which a translation has to fit.
#define IDS_MUTE               220

// The sound and recording lines (300..)
#define IDS_SOUND_LINE             300
#define IDS_SOUND_SEARCHING        301
#define IDS_SOUND_OFF              302
#define IDS_SOUND_LOST             303
#define IDS_NO_SOUND_SERVER        304
#define IDS_NO_DEFAULT_DEVICE      305
#define IDS_DEVICE_NOT_OPENED      306
#define IDS_WAVEOUT_UNPREPARED     307
#define IDS_WAVEOUT_PREPARE_FAILED 308
#define IDS_DEVICE_DESCRIPTION     309
#define IDS_ERROR_CODE             310
#define IDS_RECORD_CANNOT          311
#define IDS_RECORDING              312
#define IDS_DISK_FULL              313
#define IDS_RECORD_STOPPED         314
#define IDS_SPEAKER_NOT_STARTED    315
#define IDS_SPEAKER_NO_ANSWER      316

#endif
