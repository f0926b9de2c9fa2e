#pragma once

namespace tess {

class OperationHost;

// Blank-field normalisation: "Risk Schedules" (runRiskSchedules) and "Related Clients" (runRelatedClients).
void runRiskSchedules(OperationHost& host);
void runRelatedClients(OperationHost& host);

} // namespace tess
