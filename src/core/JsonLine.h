// The JSON lines of the journal and the audit trail: one writer and one
// reader for both files, so that a line is written and read back alike
// whichever file it is in. Only the files' own modules include this header
// (it brings the JSON libraries along).
#ifndef SENTROVA_JSONLINE_H
#define SENTROVA_JSONLINE_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "Journal.h"

// One line for `object`: compact, with any bytes that are not UTF-8
// replaced, so that a name of stray bytes never costs the line.
template <typename Json>
std::string JsonLineText(const Json& object)
{
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A maintenance note as the JSON object both files store under "maintenance":
// the journal's lines are `nlohmann::json` (sorted keys, as they always
// were), the audit trail's `nlohmann::ordered_json`.
template <typename Json>
Json MaintenanceNoteJson(const TMaintenanceNote& n)
{
    Json j;
    j["id"] = n.id;
    j["by"] = n.by;
    j["reason"] = n.reason;
    if (n.plannedEndUnixMs != 0) {
        j["planned_end"] = IsoUtcMs(n.plannedEndUnixMs);
        j["planned_end_unix_ms"] = n.plannedEndUnixMs;
    }
    if (!n.endedBy.empty())
        j["ended_by"] = n.endedBy;
    if (!n.result.empty())
        j["result"] = n.result;
    return j;
}

// A string member of a line and where it goes.
using TJsonTextField = std::pair<const char*, std::string*>;

// One line read back: a JSON object with an integer "unix_ms", which goes to
// `unixMs`; each member named in `texts` goes to its place (empty when absent
// or not a string), and the whole object to `object` for the rest. False,
// with nothing written, for anything else: a damaged or a foreign line, which
// the reader skips. `padded`: SIMDJSON_PADDING readable bytes follow the line
// (it is parsed where it lies); otherwise it is copied first. Lines are read
// with simdjson, several times faster than the writer's library parses them
// (docs/BENCHMARKS.md, "The History view"); `object` lives until this
// thread reads the next line.
bool ReadJsonLine(std::string_view line, bool padded, int64_t& unixMs, std::initializer_list<TJsonTextField> texts,
                  simdjson::dom::object& object);

// The unsigned integer `key` of `object`; false when absent or of another type.
bool JsonUnsigned(const simdjson::dom::object& object, const char* key, uint64_t& value);

// The maintenance note under "maintenance" of a line read back; `note` is
// left alone when the line has none.
void ReadMaintenanceNote(const simdjson::dom::object& line, TMaintenanceNote& note);

#endif
