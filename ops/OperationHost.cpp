/*
 * Helpers over the host interface that read the agency code and pass on progress.
 */
#include "ops/OperationHost.h"

#include "ops/StopRequest.h"
#include "text/TextHelpers.h"

namespace tess {

std::string agencyFromField(OperationHost& host)
{
    return LeftPad(host.agencyFieldText(), 2);
}

void OperationHost::progress(const Progress& progress)
{
    // Comes first, so that nothing is shown when this throws.
    throwIfStopRequested();
    showProgress(progress);
}

const std::string& refreshAgency(OperationHost& host)
{
    std::string& code = host.sAgy();
    code = agencyFromField(host);
    return code;
}

} // namespace tess
