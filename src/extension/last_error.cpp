/*
 * Holds one result per thread; a thread reads QVX_OK until one is set.
 */
#include "extension/last_error.h"

#include "qvaudio_ext.h"

namespace {

thread_local int32_t lastResult = QVX_OK;

}  // namespace

void SetExtensionResult(int32_t result) {
    lastResult = result;
}

int32_t ExtensionResult() {
    return lastResult;
}
