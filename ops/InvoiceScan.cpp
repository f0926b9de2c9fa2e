#include "ops/InvoiceScan.h"

#include "ops/OperationHost.h"

namespace tess {

void runInvoiceScan(OperationHost&) {}

} // namespace tess
