/*
 * Stamps an action record with the program name, the target's address and its name (empty for a
 * target not from the list), then appends it to the log; callers build that record with
 * ActionResult.
 */
#include "Audit.h"

#include "Program.h"

void Audit(const TWdTarget& target, TActionRecord record)
{
    record.program = "sentrova-cli";
    record.watchdog = target.fromList ? target.name : std::string();
    record.address = HostPortText(target.host, target.port);
    TActionLog log;
    if (!log.Append(std::move(record)))
        Complain("the audit trail cannot be written: " + log.ErrorText());
}

TActionRecord ActionResult(const char* action, const std::string& reason)
{
    TActionRecord r;
    r.action = action;
    r.result = reason.empty() ? "ok" : "failed";
    r.reason = reason;
    return r;
}
