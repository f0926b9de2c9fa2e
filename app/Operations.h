#pragma once

#include "ops/BlankFields.h"
#include "ops/CleanPaths.h"
#include "ops/InvoiceScan.h"
#include "ops/PolicyProfile.h"
#include "ops/VantrelDpt.h"

#include <functional>

namespace tess {

class OperationHost;

using Operation = std::function<void(OperationHost&)>;

// The six operations behind the window's buttons. The window runs the real ones; a test hands
// in its own to watch what the window does while an operation runs.
struct Operations {
    Operation policyProfile = runPolicyProfile;
    Operation riskSchedules = runRiskSchedules;
    Operation relatedClients = runRelatedClients;
    Operation cleanPaths = runCleanPaths;
    Operation vantrelDpt = VantrelDpt;
    Operation invoiceScan = runInvoiceScan;
};

} // namespace tess
