// The location of the calling thread's `errno` on the target platform.
#pragma once

extern "C" int* __error(void);
