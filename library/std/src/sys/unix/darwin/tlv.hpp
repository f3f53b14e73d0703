// Thread-local teardown of the target platform: `_tlv_atexit` registers a
// function that the platform calls, with its argument, when it tears down
// the calling thread's thread-local storage.
#pragma once

extern "C" void _tlv_atexit(void (*termfunc)(void* obj), void* obj);
