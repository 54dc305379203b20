#include "OverviewSettings.h"

#include <cstdint>

#include <wx/arrstr.h>
#include <wx/fileconf.h>

#include "Config.h"

namespace {

// A stored size or position is used only when it is plausible.
int ReadGeometryValue(wxFileConfig* config, const char* key, int low, int high, int fallback)
{
    wxString text;
    int32_t number = 0;
    if (config->Read(wxString("Overview/") + key, &text) && ParseSigned32(text, number) && number >= low &&
        number <= high)
        return number;
    return fallback;
}

}  // namespace

TOverviewGeometry LoadOverviewGeometry(const TConfig& config)
{
    TOverviewGeometry g;
    wxFileConfig* file = config.pConfig;
    if (file == nullptr)
        return g;
    file->SetPath("/");
    g.x = ReadGeometryValue(file, "X", -20000, 20000, -1);
    g.y = ReadGeometryValue(file, "Y", -20000, 20000, -1);
    g.width = ReadGeometryValue(file, "Width", 200, 20000, 0);
    g.height = ReadGeometryValue(file, "Height", 150, 20000, 0);
    g.sash = ReadGeometryValue(file, "Sash", 50, 20000, 0);
    wxString columns;
    if (file->Read("Overview/Columns", &columns)) {
        for (const wxString& part : wxSplit(columns, ',', '\0')) {
            int32_t w = 0;
            if (!ParseSigned32(part, w) || w < 0 || w > 5000) {
                g.columnWidths.clear();  // all or nothing: widths belong to their columns
                break;
            }
            g.columnWidths.push_back(w);
        }
    }
    return g;
}

bool SaveOverviewGeometry(TConfig& config, const TOverviewGeometry& g)
{
    return config.SaveMerged([&g](wxFileConfig& file) {
        bool ok = true;
        ok &= file.Write("Overview/X", static_cast<long>(g.x));
        ok &= file.Write("Overview/Y", static_cast<long>(g.y));
        ok &= file.Write("Overview/Width", static_cast<long>(g.width));
        ok &= file.Write("Overview/Height", static_cast<long>(g.height));
        ok &= file.Write("Overview/Sash", static_cast<long>(g.sash));
        wxString columns;
        for (size_t i = 0; i < g.columnWidths.size(); ++i)
            columns << (i > 0 ? "," : "") << g.columnWidths[i];
        ok &= file.Write("Overview/Columns", columns);
        return ok;
    });
}

int LoadHistoryHours(const TConfig& config, int fallback)
{
    if (config.pConfig == nullptr)
        return fallback;
    config.pConfig->SetPath("/");
    return ReadGeometryValue(config.pConfig, "HistoryHours", 1, 87840, fallback);
}

bool SaveHistoryHours(TConfig& config, int hours)
{
    return config.SaveMerged(
        [hours](wxFileConfig& file) { return file.Write("Overview/HistoryHours", static_cast<long>(hours)); });
}

bool LoadHistoryAll(const TConfig& config)
{
    if (config.pConfig == nullptr)
        return false;
    config.pConfig->SetPath("/");
    return ReadGeometryValue(config.pConfig, "HistoryAll", 0, 1, 0) == 1;
}

bool SaveHistoryAll(TConfig& config, bool all)
{
    return config.SaveMerged(
        [all](wxFileConfig& file) { return file.Write("Overview/HistoryAll", static_cast<long>(all ? 1 : 0)); });
}
