// The stack probe that prologues call before allocating a frame larger than
// one page.
//
// Convention (not the C one): the frame size in bytes is in RAX; every
// register, RAX and the flags included, is preserved.  The probe touches
// each 4096-byte page from the current stack pointer down to the bottom of
// the frame, in order, so a frame can never step over the guard page below
// the stack.  It does not itself allocate the frame.
#pragma once

extern "C" void __kelm_probestack();
