#pragma once

#include <functional>
#include <map>
#include <string>

namespace tess {

class OperationHost;

using Operation = std::function<void(OperationHost&)>;

// Operations a test hands in, by the runner's name, in place of the tool's own: to watch what
// the window does while an operation runs.
using OperationOverrides = std::map<std::string, Operation>;

} // namespace tess
