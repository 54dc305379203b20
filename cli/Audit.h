// The command line's entries in the audit trail of device-changing actions.
#ifndef SENTROVA_CLI_AUDIT_H
#define SENTROVA_CLI_AUDIT_H

#include <string>

#include "ActionLog.h"
#include "WdTarget.h"

// Appends `record` for `target` as sentrova-cli's. A trail that cannot be
// written is said on stderr; the action and its exit status stand.
void Audit(const TWdTarget& target, TActionRecord record);

// A record of `action` with its result: "ok", or "failed" with `reason`.
TActionRecord ActionResult(const char* action, const std::string& reason = std::string());

#endif
