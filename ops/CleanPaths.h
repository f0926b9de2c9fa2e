#pragma once

namespace tess {

class OperationHost;

// Attachment path cleaning behind "Clean Paths": strips the legacy prefix from attachment paths of
// every agency, logging each change in StripPath.txt.
void runCleanPaths(OperationHost& host);

} // namespace tess
