#pragma once

namespace tess {

class OperationHost;

// Producer department fix behind "Vantrel DPT": moves three producers' policies of the current agency into their
// departments, logging to VantrelDptFix.txt.
void runVantrelDpt(OperationHost& host);

} // namespace tess
