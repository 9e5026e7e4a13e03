#include "interface/lock.h"

// Nothing else runs while the module's start-up code builds the object.
CLock::CLock() QV_NO_THREAD_SAFETY_ANALYSIS : count(0), instance(nullptr), netProtocolVersion(0) {}

CLock::~CLock() = default;
