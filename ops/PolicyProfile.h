#pragma once

namespace tess {

class OperationHost;

// Policy code profile behind "Policy Profiles": writes pc_polcodes.txt for the current agency and, with FIX ITEMS,
// replaces codes that have no lookup row.
void runPolicyProfile(OperationHost& host);

} // namespace tess
