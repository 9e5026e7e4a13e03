#pragma once

#include <cstdint>

// The calling thread's last extension result (a QVX_Result). Every
// extension call but the one that reads it sets it.
void SetExtensionResult(int32_t result);
int32_t ExtensionResult();
