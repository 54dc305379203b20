// The Overview attached to a sentrova-server (View > Server…): what is shown
// and done then, apart from the window's own polling.
#include <wx/fileconf.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "Clock.h"
#include "Config.h"
#include "History.h"
#include "MaintenanceDialog.h"
#include "Overview.h"
#include "WdTarget.h"

namespace {

wxString Utf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

std::string FromWx(const wxString& text)
{
    return std::string(text.utf8_str());
}

// URL, user, password or password file, CA file; the password is never stored.
class TServerDialog : public wxDialog {
public:
    TServerDialog(wxWindow* parent, const TServerAttachOptions& o)
        : wxDialog(parent, wxID_ANY, _("Server"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
    {
        auto* grid = new wxFlexGridSizer(2, 6, 8);
        grid->AddGrowableCol(1);
        auto field = [&](const wxString& label, const std::string& value, long style) {
            grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
            auto* t = new wxTextCtrl(this, wxID_ANY, Utf8(value), wxDefaultPosition, wxSize(360, -1), style);
            grid->Add(t, 1, wxEXPAND);
            return t;
        };
        url = field(_("URL:"), o.url.empty() ? "http://127.0.0.1:9754" : o.url, 0);
        user = field(_("User:"), o.user, 0);
        password = field(_("Password:"), "", wxTE_PASSWORD);
        passwordFile = field(_("or password file:"), o.passwordFile, 0);
        ca = field(_("CA file (https):"), o.caFile, 0);
        auto* top = new wxBoxSizer(wxVERTICAL);
        top->Add(grid, 1, wxEXPAND | wxALL, 12);
        top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
        SetSizerAndFit(top);
    }
    TServerAttachOptions Options() const
    {
        TServerAttachOptions o;
        o.url = FromWx(url->GetValue().Trim().Trim(false));
        o.user = FromWx(user->GetValue().Trim().Trim(false));
        o.password = FromWx(password->GetValue());
        o.passwordFile = FromWx(passwordFile->GetValue().Trim().Trim(false));
        o.caFile = FromWx(ca->GetValue().Trim().Trim(false));
        return o;
    }

private:
    wxTextCtrl* url;
    wxTextCtrl* user;
    wxTextCtrl* password;
    wxTextCtrl* passwordFile;
    wxTextCtrl* ca;
};

TServerAttachOptions StoredServer(const TConfig* config)
{
    TServerAttachOptions o;
    if (config == nullptr || config->pConfig == nullptr)
        return o;
    wxString v;
    config->pConfig->SetPath("/");
    if (config->pConfig->Read("Overview/Server", &v))
        o.url = FromWx(v);
    if (config->pConfig->Read("Overview/ServerUser", &v))
        o.user = FromWx(v);
    if (config->pConfig->Read("Overview/ServerPasswordFile", &v))
        o.passwordFile = FromWx(v);
    if (config->pConfig->Read("Overview/ServerCa", &v))
        o.caFile = FromWx(v);
    return o;
}

}  // namespace

void TOverviewDlg::ServerMIOnClick(wxCommandEvent&)
{
    TServerAttachOptions stored = server ? server->Options() : StoredServer(host.Settings());
    TServerDialog dialog(this, stored);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const TServerAttachOptions o = dialog.Options();
    wxString why;
    if (!AttachServer(o, why)) {
        wxMessageBox(why, _("Server"), wxOK | wxICON_WARNING, this);
        return;
    }
    // The URL and user (and the password file's path), never the password.
    if (TConfig* config = host.Settings())
        config->SaveMerged([&o](wxFileConfig& file) {
            bool ok = file.Write("Overview/Server", Utf8(o.url));
            ok &= file.Write("Overview/ServerUser", Utf8(o.user));
            ok &= file.Write("Overview/ServerPasswordFile", Utf8(o.passwordFile));
            ok &= file.Write("Overview/ServerCa", Utf8(o.caFile));
            return ok;
        });
}

bool TOverviewDlg::AttachServer(const TServerAttachOptions& given, wxString& why)
{
    if (!TServerClient::Available()) {
        why = _("This build has no HTTP client, so it cannot attach to a server.");
        return false;
    }
    if (given.url.rfind("http://", 0) != 0 && given.url.rfind("https://", 0) != 0) {
        why = _("Give the server's URL, http://HOST:PORT or https://HOST:PORT.");
        return false;
    }
    for (const auto& m : maintenances)
        if (!m->Done()) {
            why = _("Maintenances started in this window still run: end them before attaching to a server.");
            return false;
        }
    TServerAttachOptions o = given;
    if (o.password.empty() && !o.passwordFile.empty() && !ReadPasswordFile(o.passwordFile, o.password)) {
        why = wxString::Format(_("The password file %s cannot be read."), Utf8(o.passwordFile));
        return false;
    }
    server.reset();
    // The devices are no longer polled from here: the server does it.
    rows.clear();
    rowBySerial.clear();
    order.clear();
    shownSerials.clear();
    fleet.SetTargets({});
    synced = false;
    serverRows.clear();
    shownServerKeys.clear();
    serverRole.clear();
    serverLost = false;
    serverError.clear();
    serverReadings = 0;
    serverNotice.clear();
    paneEvents.clear();
    paneChanged = true;
    WatchdogsList->SetItemCount(0);
    WatchdogsList->Refresh();
    const uint64_t generation = ++serverGeneration;
    server = std::make_unique<TServerAttach>(o, [this, generation](TServerReading reading) {
        CallAfter([this, generation, reading = std::move(reading)]() mutable {
            TakeServerReading(generation, std::move(reading));
        });
    });
    detachItem->Enable(true);
    // The History page reads the server's journal too, on its own worker.
    historyView->SetSource([o](std::vector<int64_t> bounds, int64_t, const THistoryFilter& filter,
                               const std::atomic<bool>& cancel, THistory& history, std::string& error) {
        return ReadServerHistory(o, bounds, filter, cancel, history, error);
    });
    ShowServerState();
    return true;
}

void TOverviewDlg::DetachServer()
{
    if (!server)
        return;
    server.reset();
    serverRows.clear();
    shownServerKeys.clear();
    order.clear();
    serverRole.clear();
    serverNotice.clear();
    WatchdogsList->SetItemCount(0);
    detachItem->Enable(false);
    historyView->SetSource(nullptr);
    // The window's own journal again, and its own polls from the next round.
    paneEvents.clear();
    for (TJournalEntry& e : fleet.Journal().ReadLast(PANE_EVENTS_ON_START))
        paneEvents.push_front(std::move(e));
    paneChanged = true;
    synced = false;
    SetTitle(_("Sentrova Overview"));
    RefreshButton->Show();
    MaintenanceButton->Show();
    AcknowledgeButton->Show();
    Layout();
    Tick();
}

void TOverviewDlg::TakeServerReading(uint64_t generation, TServerReading reading)
{
    if (!server || shutDown || generation != serverGeneration)
        return;  // a reading of a server detached since
    ++serverReadings;
    serverLost = !reading.reached;
    serverError = Utf8(reading.error);
    if (!reading.role.empty())
        serverRole = reading.role;
    if (reading.reached) {
        const std::unordered_set<std::string> selected = SelectedServerKeys();
        const bool resized = WatchdogsList->GetItemCount() != static_cast<long>(reading.rows.size());
        // The History page's list is these rows: read again when they are others.
        const bool listChanged = !std::equal(
            reading.rows.begin(), reading.rows.end(), serverRows.begin(), serverRows.end(),
            [](const TServerRow& a, const TServerRow& b) { return a.name == b.name && a.address == b.address; });
        serverRows = std::move(reading.rows);
        if (listChanged)
            historyView->ListChanged();
        ShowServerRows(selected);
        if (resized) {
            // The names and addresses fit, once per change of the list.
            for (long column : {static_cast<long>(ocName), static_cast<long>(ocAddress), static_cast<long>(ocState)}) {
                wxListItem heading;
                heading.SetMask(wxLIST_MASK_TEXT);
                WatchdogsList->GetColumn(static_cast<int>(column), heading);
                int widest = WatchdogsList->GetTextExtent(heading.GetText()).x;
                for (long line = 0; line < static_cast<long>(serverRows.size()); ++line)
                    widest = std::max(widest, WatchdogsList->GetTextExtent(ServerCellText(line, column)).x);
                WatchdogsList->SetColumnWidth(column, widest + (column == ocState ? 40 : 20));
            }
        }
    }
    for (const std::string& line : reading.eventLines) {
        TJournalEntry e;
        if (!TJournal::FromLine(line, e))
            continue;
        paneEvents.push_front(std::move(e));  // newest first
        if (paneEvents.size() > PANE_EVENTS_MAX)
            paneEvents.pop_back();  // still on the server
        paneChanged = true;
        ++paneUnmeasured;
    }
    RedrawPane();
    ShowServerState();
}

void TOverviewDlg::ShowServerState()
{
    if (!server)
        return;
    const TServerAttachOptions& o = server->Options();
    const wxString attached = wxString::Format(_("attached to %s as %s (%s)"), Utf8(o.url),
                                               o.user.empty() ? _("anonymous") : Utf8(o.user),
                                               serverRole.empty() ? _("role not known yet") : Utf8(serverRole));
    wxString title = _("Sentrova Overview") + " - " + attached;
    wxString summary;
    if (serverLost)
        summary = wxString::Format(_("SERVER LOST: %s (%s); the rows are its last reading"), Utf8(o.url), serverError);
    else if (serverReadings == 0)
        summary = attached + ": " + _("asking");
    else
        summary = wxString::Format(_("%zu watchdogs, "), serverRows.size()) + attached;
    if (!serverNotice.empty())
        summary += " - " + serverNotice;  // the last action's outcome, until the next
    if (serverLost)
        title += " - " + _("SERVER LOST");
    if (GetTitle() != title)
        SetTitle(title);
    if (SummaryText->GetLabel() != summary)
        SummaryText->SetLabel(summary);
    // A viewer sees no action; acknowledging is the server's journal's, not this window's.
    const bool actions = ServerActions();
    bool relayout = false;
    if (MaintenanceButton->IsShown() != actions) {
        MaintenanceButton->Show(actions);
        relayout = true;
    }
    if (AcknowledgeButton->IsShown()) {
        AcknowledgeButton->Hide();
        relayout = true;
    }
    if (relayout)
        Layout();
}

const TServerRow* TOverviewDlg::ServerRowAtLine(long line) const
{
    if (line < 0 || static_cast<size_t>(line) >= order.size())
        return nullptr;
    const size_t at = order[static_cast<size_t>(line)];
    return at < serverRows.size() ? &serverRows[at] : nullptr;
}

std::string TOverviewDlg::ServerRowKey(const TServerRow& row)
{
    return AddressKey(row.address.empty() ? row.name : row.address);
}

std::unordered_set<std::string> TOverviewDlg::SelectedServerKeys() const
{
    std::unordered_set<std::string> keys;
    for (long line = WatchdogsList->GetFirstSelected(); line >= 0; line = WatchdogsList->GetNextSelected(line))
        if (const TServerRow* r = ServerRowAtLine(line))
            keys.insert(ServerRowKey(*r));
    return keys;
}

// Called with the selection taken before the rows changed or the sort did:
// an action must never go to a watchdog that merely came to stand on a
// selected line, whether the server's list moved it or the sort did.
void TOverviewDlg::ShowServerRows(const std::unordered_set<std::string>& selected)
{
    Sort();
    std::vector<std::string> shown;
    shown.reserve(order.size());
    for (size_t at : order)
        shown.push_back(ServerRowKey(serverRows[at]));
    const bool moved = shown != shownServerKeys;
    shownServerKeys = std::move(shown);
    const long count = static_cast<long>(serverRows.size());
    if (moved && !selected.empty()) {
        selectingForHistory = true;  // one change, told at the end
        WatchdogsList->Freeze();
        for (long line = WatchdogsList->GetFirstSelected(); line >= 0; line = WatchdogsList->GetNextSelected(line))
            WatchdogsList->Select(line, false);
        if (WatchdogsList->GetItemCount() != count)
            WatchdogsList->SetItemCount(count);
        for (size_t line = 0; line < shownServerKeys.size(); ++line)
            if (selected.count(shownServerKeys[line]) > 0)
                WatchdogsList->Select(static_cast<long>(line), true);
        WatchdogsList->Thaw();
        selectingForHistory = false;
        historyView->SelectionChanged();
    } else if (WatchdogsList->GetItemCount() != count) {
        WatchdogsList->SetItemCount(count);
    }
    WatchdogsList->Refresh();
}

std::string TOverviewDlg::HistoryAddressAt(long line) const
{
    if (server) {
        const TServerRow* r = ServerRowAtLine(line);
        return r == nullptr ? std::string() : AddressKey(r->address);
    }
    const Row* row = RowAtLine(line);
    return row == nullptr ? std::string() : AddressKey(HostPortText(row->host, row->port));
}

wxString TOverviewDlg::ServerCellText(long line, long column) const
{
    const TServerRow* r = ServerRowAtLine(line);
    if (r == nullptr)
        return wxString();
    switch (column) {
    case ocName: return Utf8(r->name);
    case ocAddress: return Utf8(r->address);
    case ocState: return Utf8(r->stateText.empty() ? r->state : r->stateText);
    case ocResets: return Utf8(r->resets);
    case ocTriggers: return Utf8(r->triggers);
    case ocLastTrigger: return Utf8(r->lastTrigger);
    case ocRunTime: return Utf8(r->runTime);
    case ocTriggerTime: return Utf8(r->triggerTime);
    case ocResetTime: return Utf8(r->resetTime);
    case ocStopResets: return Utf8(r->stopResets);
    case ocBeeping: return Utf8(r->beeping);
    case ocLastReply:
        return r->lastReplyAgeMs < 0 ? wxString() : wxString::Format(_("%lld s ago"), static_cast<long long>(r->lastReplyAgeMs / 1000));
    default: return wxString();
    }
}

std::vector<TServerRow> TOverviewDlg::SelectedServerRows() const
{
    std::vector<TServerRow> chosen;
    for (long line = WatchdogsList->GetFirstSelected(); line >= 0; line = WatchdogsList->GetNextSelected(line))
        if (const TServerRow* r = ServerRowAtLine(line))
            chosen.push_back(*r);
    return chosen;
}

namespace {

// "Rack 1", "Rack 1 and Rack 2", "Rack 1 and 4 more".
wxString NamesText(const std::vector<std::string>& names)
{
    if (names.empty())
        return wxString();
    if (names.size() == 1)
        return Utf8(names[0]);
    if (names.size() == 2)
        return wxString::Format(_("%s and %s"), Utf8(names[0]), Utf8(names[1]));
    return wxString::Format(_("%s and %zu more"), Utf8(names[0]), names.size() - 1);
}

}  // namespace

void TOverviewDlg::ServerNote(const wxString& text)
{
    serverNotice = text;
    TJournalEntry note;
    note.unixMs = UnixMs();
    note.kind = "maintenance";
    note.text = FromWx(text);
    AddToPane(std::move(note));
    RedrawPane();
    ShowServerState();
}

void TOverviewDlg::ServerAct(const std::string& method, const std::string& path, const std::string& body,
                             std::function<wxString(long status, const std::string& text)> outcome)
{
    const uint64_t generation = serverGeneration;
    server->Act(method, path, body, [this, generation, outcome = std::move(outcome)](long status, std::string text) {
        CallAfter([this, generation, outcome, status, text] {
            if (!server || shutDown || generation != serverGeneration)
                return;  // an answer of a server detached since
            if (status == 403)
                serverRole = "viewer";  // what this user may do, as the server says
            ServerNote(outcome(status, text));
        });
    });
}

void TOverviewDlg::ServerMaintenance(const std::vector<TServerRow>& chosen)
{
    if (!ServerActions())
        return;
    // The rows as the operator chose them: readings replace the rows while
    // the dialog is open, and a list the server read again may have put
    // another watchdog on the selected line. The address names the device.
    std::vector<std::string> names;
    std::vector<std::string> addresses;
    for (const TServerRow& r : chosen) {
        names.push_back(r.name);
        addresses.push_back(r.address.empty() ? r.name : r.address);
    }
    if (names.empty() || !server)
        return;
    const uint64_t generation = serverGeneration;
    TMaintenanceDlg dialog(this, names.size(), Utf8(names[0]));
    if (dialog.ShowModal() != wxID_OK || !server || generation != serverGeneration)
        return;  // detached meanwhile: the choice was for that server's watchdogs
    nlohmann::json ask;
    ask["watchdogs"] = addresses;
    const int64_t now = UnixMs();
    ask["for"] = std::to_string(std::max<int64_t>(1, (dialog.EndUnixMs(now) - now + 999) / 1000)) + "s";
    const std::string reason = dialog.Reason();
    if (!reason.empty())
        ask["reason"] = reason;
    const wxString which = NamesText(names);
    ServerNote(wxString::Format(wxGetTranslation(wxString::FromUTF8("Asking the server to stop the resets of %s\u2026")), which));
    ServerAct("POST", "/api/v1/maintenances", ask.dump(), [which](long status, const std::string& text) {
        if (status == 0)
            return wxString::Format(_("No answer from the server (%s): whether the resets of %s were stopped is not "
                                      "known; the rows show it once the server answers"),
                                    Utf8(text), which);
        if (status < 200 || status >= 300)
            return wxString::Format(_("The server refused the maintenance of %s: %s"), which, Utf8(text));
        const nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
        const auto end = m.is_object() ? m.find("planned_end_unix_ms") : m.end();
        if (end == m.end() || !end->is_number_integer())
            return wxString::Format(_("The server stopped the resets of %s"), which);
        return wxString::Format(_("The server stopped the resets of %s until %s"), which,
                                Utf8(LocalClockText(end->get<int64_t>(), UnixMs())));
    });
}

void TOverviewDlg::ServerEndMaintenance(const std::vector<TServerRow>& chosen)
{
    if (!ServerActions() || !server)
        return;
    // Each maintenance once, however many of its rows are selected: a second
    // end of it would be refused as ended already.
    std::vector<std::pair<std::string, std::vector<std::string>>> ends;
    for (const TServerRow& r : chosen) {
        if (r.maintenanceId.empty())
            continue;
        auto it = std::find_if(ends.begin(), ends.end(), [&r](const auto& e) { return e.first == r.maintenanceId; });
        if (it == ends.end())
            it = ends.insert(ends.end(), {r.maintenanceId, {}});
        it->second.push_back(r.name);
    }
    for (const auto& [id, names] : ends) {
        const wxString which = NamesText(names);
        ServerNote(wxString::Format(wxGetTranslation(wxString::FromUTF8("Asking the server to end the maintenance of %s\u2026")), which));
        ServerAct("DELETE", "/api/v1/maintenances/" + UrlEscape(id), "", [which](long status, const std::string& text) {
            if (status == 0)
                return wxString::Format(_("No answer from the server (%s): whether the maintenance of %s ended is not "
                                          "known; the rows show it once the server answers"),
                                        Utf8(text), which);
            if (status < 200 || status >= 300)
                return wxString::Format(_("The server did not end the maintenance of %s: %s"), which, Utf8(text));
            const nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
            const std::string state = m.is_object() && m.contains("state") && m["state"].is_string()
                                          ? m["state"].get<std::string>()
                                          : std::string();
            if (state == "ended")
                return wxString::Format(_("The server ended the maintenance of %s"), which);
            if (state == "retrying")
                return wxString::Format(_("The server is still ending the maintenance of %s: a watchdog did not "
                                          "answer, and it is asked again"),
                                        which);
            return wxString::Format(_("The server answered the end of the maintenance of %s with \"%s\""), which,
                                    Utf8(state));
        });
    }
}
