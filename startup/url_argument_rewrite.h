#pragma once

// Join links on the command line become the shell's join query: the first
// argument from index 1 that is longer than its scheme and begins with
// "zelto:" or "sip:" is replaced by a pointer into a static 512-byte buffer
// (one per scheme) holding "?url=" + body [+ "&" + query]. For example
// "zelto:room?guid=1" becomes "?url=room&guid=1" and "sip:alice" becomes
// "?url=alice". At most 511 characters are kept. Only one argument is
// rewritten. Main thread.
void url_argument_rewrite(int argc, char **argv);
