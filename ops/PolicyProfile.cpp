#include "ops/PolicyProfile.h"

#include "ops/OperationHost.h"

namespace tess {

void runPolicyProfile(OperationHost&) {}

} // namespace tess
