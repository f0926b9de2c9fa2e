#include "ops/BlankFields.h"

#include "ops/OperationHost.h"

namespace tess {

void runRiskSchedules(OperationHost&) {}
void runRelatedClients(OperationHost&) {}

} // namespace tess
