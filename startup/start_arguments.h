#pragma once

#include <cstddef>
#include <cstdio>

// Argument preparation and the options of the start-up.

constexpr int START_ARGUMENTS_KEPT = 32;                         // user arguments beyond are dropped
constexpr int START_ARGUMENT_SLOTS = START_ARGUMENTS_KEPT + 2;   // plus the Qt platform pair
constexpr size_t START_TEXT_BYTES = 128;                         // version, brand, call-bridge buffers

// The version text of this run, "unknown" until start-up sets it; read by
// the crash callback and the models.
extern char clientVersion[START_TEXT_BYTES];

// Set by "--logToConsole": the console sink prints every hub record.
extern bool logToConsole;

// The Qt platform this system runs on: $QT_QPA_PLATFORM when set and not
// empty, else "xcb". The text lives for the process.
const char *start_qt_platform_name();

// Copies min(argc, 32) pointers of argv into array (room for
// START_ARGUMENT_SLOTS), appends "-platform" and start_qt_platform_name()
// and returns the new count. The strings are not copied. Main thread.
int start_arguments_prepare(int argc, char **argv, char **array);

// True for a brand usable as a folder, file and socket name: 1 to 127
// letters, digits, ".", "_" or "-", not beginning with ".".
bool start_brand_valid(const char *brand);

// What the options chose.
struct StartOptions {
    FILE **xmppLogging;         // "--xmppLogging" target, or null
    FILE **wqControlLogging;    // "--wqControlLogging" target, or null
    FILE **modelLogging;        // "--modelLogging" target, or null
    FILE **modelReferenceDebug; // "--modelReferenceDebug" target, or null
    bool newProcess;            // "--newProcess": skip the single-instance guard
    bool remoteCamera;          // "--remoteCamera"
};

// Clears options and the log-target table, then reads argv[1..argc-1]:
// log options by prefix, "--version=", "--brand=", "--callbridge=" (each
// value cut to 127 characters into version, brand and callbridge, buffers of
// START_TEXT_BYTES), "--logToConsole", "--newProcess" and "--remoteCamera";
// other arguments are left for the shell. Returns 0, or -1 after printing
// the option's usage text when a log target is invalid or the table is full,
// or when the resulting brand is not valid (start_brand_valid). Main thread.
int start_options_parse(int argc, char **argv, StartOptions *options, char *version, char *brand, char *callbridge);
