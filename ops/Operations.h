#pragma once

#include "run/OperationInfo.h"

#include <span>
#include <string_view>

namespace tess {

// The six operations, in the order the runner's help lists them.
std::span<const OperationInfo> operations();
// The operation tessarine-run calls `name`; null when there is none.
const OperationInfo* findOperation(std::string_view name);
// The columns the operation tessarine-run calls `name` may change (OperationInfo::changes); none for an
// unknown name.
std::span<const ChangedColumn> changedColumns(std::string_view name);

} // namespace tess
