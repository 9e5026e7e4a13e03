/*
 * Starts the shared capture state empty: zero count, no instance, version zero.
 */
#include "interface/lock.h"

CLock::CLock() : count(0), instance(nullptr), netProtocolVersion(0) {}

CLock::~CLock() = default;
