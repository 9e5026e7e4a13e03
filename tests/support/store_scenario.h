#pragma once

#include <memory>
#include <string>

#include "framebuffer/audio_frame_buffer.h"

namespace qvtest {

// Runs a store scenario: steps separated by ';' or new lines, each a command
// with its arguments, then optionally "->" and the values expected after it.
// Every step is followed by the store's invariant check.
//
// Commands:
//   put N [at=T] [by=D] [len=L]  N frames stamped T, T+D, ... of L bytes
//                                 (defaults continue the previous put; the
//                                 first put starts at 0 by 0 with 320 bytes)
//   take [size=S] [times=K] [refill]
//                                 K calls of GetFrame (default 1) into a heap
//                                 buffer of exactly S bytes (default 640),
//                                 filled with 0xAA before each call; refill
//                                 puts one frame (continuing the stamps)
//                                 before each call; expectations apply to
//                                 the last call
//   clock T                       SetPts(T, 0)
//   clear MODE DIR AMOUNT [null]  ClearAudioFrames, outputs null with "null"
//   pts                           GetPts
//   mute V | stop V | mode SEL M | rate F | reset
//   corrupt                       tail onto head with frames still counted
//   set cur=V buf=V under=V over=V   field values forced
//
// Expectations (key=value): rc (result of take, clear or rate), len (*length),
// n (frame count), cur, nxt, ref, head (head frame's stamp), buf, under,
// over, mode, thr (start threshold), used (used bytes), cout and nout (outputs of clear and pts),
// out=frame (the first len bytes are the frame stamped cur), out=keep (the
// buffer untouched), zeros=K (the first K bytes are zero).
//
// A step with an unknown command, key, flag or expectation fails.
// Numbers are decimal or 0x hex and may be negative. Frame bytes derive
// from the frame's stamp, so a delivered frame can be recognised.
void RunScenario(const std::string& script);
void RunScenario(CAudioFrameBuffer& store, const std::string& script);

// Seed of the bytes of a frame stamped `pts`.
uint32_t SeedOf(int64_t pts);

}  // namespace qvtest
