#include "ops/VantrelDpt.h"

#include "ops/OperationHost.h"

namespace tess {

void VantrelDpt(OperationHost&) {}

} // namespace tess
