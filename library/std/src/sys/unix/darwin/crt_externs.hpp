// The target platform's accessors of the process's arguments, environment
// and executable path.  They return the live values, so a program that
// edits its own argument vector or environment sees the edits.
#pragma once

#include <stdint.h>

extern "C" {
/// The address of the argument count the program started with.
int* _NSGetArgc(void);
/// The address of the argument vector (`argv`).
char*** _NSGetArgv(void);
/// The address of the environment array (`environ`).
char*** _NSGetEnviron(void);
/// Copies the executable's path with its NUL into `buf` and returns 0 when
/// `*bufsize` is large enough; otherwise sets `*bufsize` to the size needed
/// (NUL included) and returns -1.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
}
