// Where each program finds the settings file: beside the window's executable
// while that directory takes new files, else under the user's configuration
// directory; the file a --config option names; the user's directory made
// when a first save needs it.
#ifndef SENTROVA_SETTINGSLOCATION_H
#define SENTROVA_SETTINGSLOCATION_H

#include <string>

#include <wx/string.h>

// Where the settings file named `fileName` of the program at `executablePath`
// lies. Beside the executable (executablePath + fileName) while the
// executable's directory is writable and is not a directory of installed
// programs; otherwise $XDG_CONFIG_HOME/sentrova/sentrova<fileName> (an unset,
// empty or relative XDG_CONFIG_HOME means ~/.config), whose directory the
// first save creates.
struct TSettingsLocation {
    wxString path;
    bool userConfig = false;  // under the user's configuration directory
};
TSettingsLocation FindSettingsLocation(const wxString& executablePath, const wxString& fileName);

// The window's settings file for the `sentrova` executable at
// `executablePath`. Every program that reads the window's settings asks here,
// so that they all follow one rule. Use TConfig("", path) to open it.
wxString DefaultSettingsPath(const wxString& executablePath);

// The settings file a program other than the window reads (UTF-8 paths):
// the file its --config names (`option`), made absolute against the working
// directory, since the toolkit's file config would look for a relative name
// in $HOME; or, with no option, the window's file for the `sentrova` beside
// `programPath`. False with `error` when the named file does not exist (a
// usage error), naming it by its absolute path; with `mustExist` false (a
// command that creates the file), only the path is made.
bool SettingsPathFor(const std::string& option, const std::string& programPath, std::string& path,
                     std::string& error, bool mustExist = true);

// Creates the missing directory of the settings file at `path` (UTF-8) when
// it is the user's own, $XDG_CONFIG_HOME/sentrova (as FindSettingsLocation
// picks it), private (0700) like the rest of the configuration directory,
// with any missing parent. Any other directory is left alone: a --config
// naming a missing one is a mistake to report, not a directory to make.
// False with `error` (the system's reason) when it cannot be made.
bool MakeUserSettingsDirectory(const std::string& path, std::string& error);

// The directories whose programs count as installed, whatever their
// permissions (root can write to /usr/bin, but the package manager owns it).
bool IsInstalledProgramDirectory(const wxString& directory);

// A path as the system calls take it: in the file name encoding here, in
// UTF-8 for the platform seam on Windows.
std::string FileNameBytes(const wxString& path);
// The inverse: a path from the system calls as the toolkit holds it (its
// own conversion on Windows reads the ANSI code page).
wxString FileNameText(const std::string& path);

#endif
