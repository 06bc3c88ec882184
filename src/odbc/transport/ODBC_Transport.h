// The driver's secured transports joined to the MySQL session: start-up
// fills the session's process-wide transport hooks, the end empties them.
#pragma once

namespace ombrix {

void InitODBCTransport();
void FiniODBCTransport();

}  // namespace ombrix
