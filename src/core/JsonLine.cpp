// The journal's and the audit trail's lines, read with simdjson.
#include "JsonLine.h"

namespace {

// Each member named in `texts` to its place; empty when absent or not a string.
void ReadTexts(const simdjson::dom::object& o, std::initializer_list<TJsonTextField> texts)
{
    for (const TJsonTextField& field : texts) {
        std::string_view v;
        if (o[field.first].get_string().get(v) == simdjson::SUCCESS)
            field.second->assign(v.data(), v.size());
        else
            field.second->clear();
    }
}

// One parser a thread, so that its buffers serve line after line.
simdjson::dom::parser& ThreadParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

}  // namespace

bool ReadJsonLine(std::string_view line, bool padded, int64_t& unixMs, std::initializer_list<TJsonTextField> texts,
                  simdjson::dom::object& object)
{
    simdjson::dom::object o;
    if (ThreadParser().parse(line.data(), line.size(), !padded).get_object().get(o) != simdjson::SUCCESS)
        return false;
    int64_t ms = 0;
    if (o["unix_ms"].get_int64().get(ms) != simdjson::SUCCESS)
        return false;
    unixMs = ms;
    ReadTexts(o, texts);
    object = o;
    return true;
}

bool JsonUnsigned(const simdjson::dom::object& object, const char* key, uint64_t& value)
{
    return object[key].get_uint64().get(value) == simdjson::SUCCESS;
}

void ReadMaintenanceNote(const simdjson::dom::object& line, TMaintenanceNote& n)
{
    simdjson::dom::object m;
    if (line["maintenance"].get_object().get(m) != simdjson::SUCCESS)
        return;
    n = TMaintenanceNote();
    ReadTexts(m, {{"id", &n.id}, {"by", &n.by}, {"reason", &n.reason}, {"ended_by", &n.endedBy},
                  {"result", &n.result}});
    int64_t end = 0;
    if (m["planned_end_unix_ms"].get_int64().get(end) == simdjson::SUCCESS)
        n.plannedEndUnixMs = end;
}
