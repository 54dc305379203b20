#include "SettingsLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/tokenzr.h>

namespace {

wxString WithoutTrailingSlashes(wxString path)
{
    while (path.length() > 1 && path.EndsWith("/"))
        path.RemoveLast();
    return path;
}

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (the
// base directory rules ignore a relative one). Empty when there is no home.
wxString UserConfigDirectory()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return WithoutTrailingSlashes(wxString(xdg, *wxConvFileName));
    wxString home;
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] == '/') {
        home = wxString(env, *wxConvFileName);
    } else {
        std::vector<char> buffer(16384);
        passwd entry;
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = wxString(found->pw_dir, *wxConvFileName);
    }
    if (home.empty())
        return wxString();
    return WithoutTrailingSlashes(home) + "/.config";
}

}  // namespace

bool IsInstalledProgramDirectory(const wxString& directory)
{
    const wxString dir = WithoutTrailingSlashes(directory);
    wxStringTokenizer dirs(SENTROVA_INSTALLED_BINDIRS, ":");
    while (dirs.HasMoreTokens()) {
        if (WithoutTrailingSlashes(dirs.GetNextToken()) == dir)
            return true;
    }
    return false;
}

TSettingsLocation FindSettingsLocation(const wxString& executablePath, const wxString& fileName)
{
    TSettingsLocation location;
    location.path = executablePath + fileName;
    wxString dir = wxFileName(executablePath).GetPath();
    if (dir.empty())
        dir = ".";
    // The directory must take a new file: the save writes a temporary file
    // there and renames it over the settings file.
    const bool writable = access(dir.fn_str(), W_OK | X_OK) == 0;
    if (writable && !IsInstalledProgramDirectory(dir))
        return location;
    const wxString base = UserConfigDirectory();
    if (base.empty())
        return location;
    location.path = base + "/sentrova/sentrova" + fileName;
    location.userConfig = true;
    return location;
}

wxString DefaultSettingsPath(const wxString& executablePath)
{
    return FindSettingsLocation(executablePath, "Settings.ini").path;
}

bool SettingsPathFor(const std::string& option, const std::string& programPath, std::string& path,
                     std::string& error, bool mustExist)
{
    if (option.empty()) {
        const size_t slash = programPath.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string(".") : programPath.substr(0, slash);
        path = DefaultSettingsPath(wxString::FromUTF8(dir + "/sentrova")).utf8_string();
        return true;
    }
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(option, failed);
    if (failed)
        absolute = option;
    path = absolute.lexically_normal().string();
    if (mustExist && access(path.c_str(), F_OK) != 0) {
        const int e = errno;
        error = "settings file " + path +
                (e == ENOENT || e == ENOTDIR ? std::string(" does not exist") : ": " + std::string(std::strerror(e)));
        return false;
    }
    return true;
}

bool MakeUserSettingsDirectory(const std::string& path, std::string& error)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    const std::string dir = path.substr(0, slash);
    const wxString base = UserConfigDirectory();
    if (base.empty() || dir != std::string((base + "/sentrova").fn_str()) || access(dir.c_str(), F_OK) == 0)
        return true;
    // Each missing part from the top down; one made meanwhile by another
    // program is as good.
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? dir : dir.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create the directory " + part + " for the settings file: " + std::strerror(errno);
            return false;
        }
        if (at == std::string::npos)
            return true;
    }
}
