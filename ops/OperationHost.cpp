#include "ops/OperationHost.h"

#include "text/TextHelpers.h"

namespace tess {

std::string agencyFromField(OperationHost& host)
{
    return LeftPad(host.agencyFieldText(), 2);
}

const std::string& refreshAgency(OperationHost& host)
{
    std::string& code = host.sAgy();
    code = agencyFromField(host);
    return code;
}

} // namespace tess
