#pragma once

#include <cstdint>
#include <string>

// The sound devices a handle may be opened on, as the wave API numbers them:
// direction 0 output, 1 input; ids 0 to count - 1.
namespace wave_devices {

constexpr int32_t kOutput = 0;
constexpr int32_t kInput = 1;

// How many devices the direction has; -1 for another direction.
int32_t Count(int32_t direction);
// The name of device `index`, UTF-8; false for no such direction or device.
bool Name(int32_t direction, int32_t index, std::string* name);

}  // namespace wave_devices
