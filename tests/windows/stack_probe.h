// Calls an entry point with 32-bit arguments pushed right to left, as a
// __stdcall caller does, and measures how many argument bytes the callee
// removed from the stack: a __stdcall function must remove all of them.
#pragma once

#include <cstdint>
#include <vector>

struct ProbedCall {
    uint32_t result;
    int32_t bytesRemoved;
};

ProbedCall CallAndMeasure(const void* function, const std::vector<uint32_t>& arguments);
