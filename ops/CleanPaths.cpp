#include "ops/CleanPaths.h"

#include "ops/OperationHost.h"

namespace tess {

void runCleanPaths(OperationHost&) {}

} // namespace tess
