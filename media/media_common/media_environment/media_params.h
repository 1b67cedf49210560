#pragma once
// Command-line parameters of media tools: "name=value" arguments.
//
// Each reader looks at arguments 1..count-1 for the first one that starts
// with name followed by "=" and stores its value, or the default when it is
// absent or unreadable. When any argument is exactly "help", "-help" or
// "--help", each call first prints its parameter with its help text
// ("\t%s=[int]\t%s\n" and the like). A null output or name is fatal.
// Threads: tools call these from main.

// Integers: "name=0x<hex>" or decimal.
void param_get_int(int count, char **arguments, const char *name, int *out, int default_value, const char *help);
void param_get_float(int count, char **arguments, const char *name, float *out, float default_value,
                     const char *help);
// A copy of the value (or of the default, or null without one) from the
// environment's provider; free it with wq_free.
void param_get_string(int count, char **arguments, const char *name, char **out, const char *default_value,
                      const char *help);
