/*
 * Builds the server's configuration from three layers: the values already in TServerConfig, then
 * the YAML file, then the command line. ParseServerCommandLine drives it: it parses the options
 * into texts, has ReadServerConfig fill the structure from the file, and only then writes the
 * given options over it, so that order decides which value wins. Required values and the default
 * state directory are settled last, once both sources have been seen. Failures come back as one
 * message for the user, and the structure may by then be partly filled, so it is to be used only
 * after success.
 */
#include "ServerConfig.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>
#include <yaml-cpp/yaml.h>

#include "Journal.h"
#include "SentrovaVersion.h"
#include "ServiceProgram.h"

namespace {

const char* const kFooter =
    "FILE (YAML) holds settings:, state_dir:, listen:, period:, timeout:, web_config:,\n"
    "web_root:, anonymous_role:, hooks: and stopped_after:; each option given here\n"
    "replaces the file's value. The browser page is served at /, the API under\n"
    "/api/v1/, Prometheus metrics at /metrics.\n"
    "Exit status: 0 after SIGTERM/SIGINT, 1 when it cannot listen or another server\n"
    "holds the state directory, 2 for a bad command line, config or web config.";

// An empty path stays empty, which the callers read as "not set". The clean-up is lexical and the
// target need not exist: "../web.yaml" with base "/etc/sentrova" becomes "/etc/web.yaml". If the
// current directory cannot be found, the path is returned as it was written.
std::string Absolute(const std::string& path, const std::string& base)
{
    if (path.empty())
        return path;
    std::filesystem::path p(path);
    if (p.is_relative() && !base.empty())
        p = std::filesystem::path(base) / p;
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(p, failed);
    return failed ? path : absolute.lexically_normal().string();
}

// The whole text must be one number within the two limits, both included; `value` is written only
// on success, so a refused text leaves the earlier setting alone.
bool ParseNumber(const std::string& text, double least, double most, double& value)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // Each test catches something different: strtod stops at the "s" of "10s", sets errno for
    // "1e999", and accepts "nan", which would pass both range comparisons because they are false
    // for it. An empty text would otherwise read as 0.
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(v) || v < least || v > most)
        return false;
    value = v;
    return true;
}

bool KnownRole(const std::string& role)
{
    return role == "viewer" || role == "operator" || role == "admin" || role == "none";
}

}  // namespace

bool ReadServerConfig(const std::string& path, TServerConfig& c, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // Relative paths in the file are taken from the file's own directory, not from where the
    // server was started.
    const std::string dir = std::filesystem::path(path).parent_path().string();
    try {
        const YAML::Node root = YAML::Load(text.str());
        if (root.IsNull())
            return true;  // an empty file: the defaults
        if (!root.IsMap()) {
            error = path + ": must be a mapping of keys (settings:, state_dir:, listen:, ...)";
            return false;
        }
        static const char* const known[] = {"settings", "state_dir",      "listen", "period",        "timeout",
                                            "web_config", "web_root",       "anonymous_role", "hooks", "stopped_after"};
        // An unknown key is an error, so that a misspelt one, such as "perod", does not silently
        // leave the default in force.
        for (const auto& item : root) {
            const std::string key = item.first.as<std::string>();
            bool ok = false;
            for (const char* k : known)
                ok |= key == k;
            if (!ok) {
                error = path + ": unknown key \"" + key + "\" (known: settings, state_dir, listen, period, " +
                        "timeout, web_config, web_root, anonymous_role, hooks, stopped_after)";
                return false;
            }
        }
        // A missing key, or one with nothing after it, leaves `to` as it was. The exceptions
        // thrown here and below are caught at the end of this function, which puts the file's path
        // before their text.
        auto text = [&](const char* key, std::string& to) {
            if (root[key] && !root[key].IsNull()) {
                if (!root[key].IsScalar())
                    throw std::runtime_error(std::string(key) + " must be a text");
                to = root[key].as<std::string>();
            }
        };
        // The value is read as text first, so numbers from the file pass the same ParseNumber
        // check as those from the command line.
        auto number = [&](const char* key, double least, double most, double& to) {
            std::string v;
            text(key, v);
            if (!v.empty() && !ParseNumber(v, least, most, to))
                throw std::runtime_error(std::string(key) + ": '" + v + "' is not a number from " +
                                         std::to_string(static_cast<int>(least)) + " to " +
                                         std::to_string(static_cast<int>(most)));
        };
        std::string settings, state, web, listen, pageRoot;
        text("settings", settings);
        text("web_root", pageRoot);
        text("state_dir", state);
        text("web_config", web);
        text("listen", listen);
        text("anonymous_role", c.anonymousRole);
        number("period", 1, 600, c.periodSeconds);
        number("timeout", 0.1, 60, c.timeoutSeconds);
        number("stopped_after", 1, 86400, c.stoppedAfterSeconds);
        // The paths go through local texts so that a key left out, or given as "", keeps what the
        // structure already holds.
        if (!settings.empty())
            c.settingsPath = Absolute(settings, dir);
        if (!state.empty())
            c.stateDir = Absolute(state, dir);
        if (!web.empty())
            c.webConfigPath = Absolute(web, dir);
        if (!pageRoot.empty())
            c.webRoot = Absolute(pageRoot, dir);
        if (!listen.empty() && !ParseListenAddress(listen, c.listenHost, c.listenPort))
            throw std::runtime_error("listen: '" + listen + "' is not ADDR:PORT");
        // The role was read straight into the structure, so this also checks the value it held
        // before when the file names none.
        if (!KnownRole(c.anonymousRole))
            throw std::runtime_error("anonymous_role: '" + c.anonymousRole +
                                     "' is not one of none, viewer, operator, admin");
        const YAML::Node hooks = root["hooks"];
        if (hooks && !hooks.IsNull()) {
            if (!hooks.IsSequence())
                throw std::runtime_error("hooks must be a list of programs");
            // The file's list replaces the earlier hooks rather than adding to them; a missing or
            // empty `hooks:` keeps them.
            c.hooks.clear();
            for (const auto& h : hooks) {
                if (!h.IsScalar() || h.as<std::string>().empty())
                    throw std::runtime_error("hooks: each entry must be a program's path");
                c.hooks.push_back(h.as<std::string>());
            }
        }
    } catch (const YAML::Exception& e) {
        error = path + ": " + e.what();
        return false;
    } catch (const std::exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    return true;
}

TServerParse ParseServerCommandLine(int argc, char** argv, TServerConfig& c, std::string& message)
{
    CLI::App app("Polls the site's watchdogs once and serves their state, journal, maintenances and actions "
                 "over HTTP.",
                 "sentrova-server");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("sentrova-server ") + SENTROVA_VERSION);
    // Every option is taken as text, --period included, so that range and format errors are worded
    // here and not by the CLI library.
    std::string config, settings, state, listen, period, web, root;
    app.add_option("--config", config, std::string("Server configuration file (default ") + SERVER_CONFIG_DEFAULT +
                                           ", used when it exists)")
        ->type_name("FILE");
    app.add_option("--settings", settings, "Settings file with the watchdog list; read again when it changes")
        ->type_name("FILE");
    app.add_option("--state-dir", state,
                   "Directory of the journal, the audit trail and the maintenances (default $XDG_STATE_HOME/sentrova)")
        ->type_name("DIR");
    app.add_option("--listen", listen, "Address to serve HTTP on (default 127.0.0.1:9754; [V6ADDR]:PORT for IPv6)")
        ->type_name("ADDR:PORT");
    app.add_option("--period", period, "Seconds between two polls of a watchdog (1-600, default 10)")
        ->type_name("SECONDS");
    app.add_option("--web-config", web, "Web config file: TLS, users (bcrypt) and their roles (YAML)")
        ->type_name("FILE");
    app.add_option("--web-root", root, "Directory of the browser page's files (default: web/ beside the program, "
                                       "else the installed ones)")
        ->type_name("DIR");
    const TCommandLine parsed = ParseServiceCommandLine(app, argc, argv, message);
    // Anything but Run ends here, before the configuration file is touched.
    if (parsed != TCommandLine::Run)
        return parsed;
    // Counting occurrences tells an option given as "" from one not given, which the text alone
    // cannot.
    auto given = [&](const char* name) { return app.get_option(name)->count() > 0; };
    // An empty value, as from an unset shell variable in --state-dir "$DIR", is refused; otherwise
    // it would clear the file's setting and fall through to the default directory.
    for (const char* o : {"--config", "--settings", "--state-dir", "--web-config", "--web-root", "--listen", "--period"}) {
        if (given(o) && app.get_option(o)->as<std::string>().empty()) {
            message = std::string(o) + " needs a value";
            return TServerParse::Error;
        }
    }
    // A file named with --config must be readable, while the default one may be absent. The
    // error_code form of exists does not throw; a failed look-up counts as absent.
    const std::string file = given("--config") ? Absolute(config, "") : SERVER_CONFIG_DEFAULT;
    std::error_code failed;
    if (given("--config") || std::filesystem::exists(file, failed)) {
        if (!ReadServerConfig(file, c, message))
            return TServerParse::Error;
        c.configPath = file;
    }
    // From here on each given option overwrites what the file set. Relative paths are taken from
    // the current directory, unlike those in the file, and made absolute so that a later change of
    // directory does not move them.
    if (given("--settings"))
        c.settingsPath = Absolute(settings, "");
    if (given("--state-dir"))
        c.stateDir = Absolute(state, "");
    if (given("--web-config"))
        c.webConfigPath = Absolute(web, "");
    if (given("--web-root"))
        c.webRoot = Absolute(root, "");
    if (given("--listen") && !ParseListenAddress(listen, c.listenHost, c.listenPort)) {
        message = "--listen: '" + listen + "' is not ADDR:PORT";
        return TServerParse::Error;
    }
    // The limits are those of `period` in the file; the two must be changed together.
    if (given("--period") && !ParseNumber(period, 1, 600, c.periodSeconds)) {
        message = "--period: '" + period + "' is not a number of seconds from 1 to 600";
        return TServerParse::Error;
    }
    // Checked only now because either source may name the settings file. The message points to the
    // configuration file that was read, or to the default path if there was none.
    if (c.settingsPath.empty()) {
        message = "no settings file: name one with --settings FILE or settings: in " +
                  (c.configPath.empty() ? std::string(SERVER_CONFIG_DEFAULT) : c.configPath);
        return TServerParse::Error;
    }
    // The default directory is looked up only when neither source names one, so a server with an
    // explicit directory starts even where no default can be found.
    if (c.stateDir.empty()) {
        c.stateDir = StateDirectory();
        if (c.stateDir.empty()) {
            message = NoStateDirectoryText("the journal and the maintenances") + "; name one with --state-dir";
            return TServerParse::Error;
        }
    }
    return TServerParse::Run;
}
