#pragma once

namespace tess {

class OperationHost;

// Invoice code scan behind "Invoice Profiles": lists, for every agency, invoice detail codes without a lookup row in
// MissingInvCodes.Text.
void runInvoiceScan(OperationHost& host);

} // namespace tess
