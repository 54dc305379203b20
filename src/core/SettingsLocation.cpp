/*
 * Decides which settings file a program uses and makes the user's own directory for it when that
 * is missing. FindSettingsLocation holds the rule: beside the executable if that directory takes
 * new files and is not one of installed programs, else under the user's configuration directory.
 * DefaultSettingsPath and, when no option is given, SettingsPathFor lead to it, so programs lying
 * in one directory arrive at the same file. MakeUserSettingsDirectory rebuilds the same
 * configuration path to recognise it, so the two spellings must change together.
 */
#include "SettingsLocation.h"

#include <filesystem>
#include <string>

#include <wx/filename.h>
#include <wx/tokenzr.h>

#include "platform/Files.h"
#include "platform/System.h"

namespace {

wxString WithoutTrailingSlashes(wxString path)
{
    // The length test keeps the root directory as "/" instead of emptying it; "/usr/bin//" becomes
    // "/usr/bin".
    while (path.length() > 1 && path.EndsWith("/"))
        path.RemoveLast();
    return path;
}

// The user's configuration directory (platform/System.h); empty when there
// is no home.
wxString UserConfigDirectory()
{
    return FileNameText(platform::UserConfigDirectory());
}

}  // namespace

bool IsInstalledProgramDirectory(const wxString& directory)
{
    const wxString dir = WithoutTrailingSlashes(directory);
    // A colon-separated list. Both sides lose their trailing slashes before the comparison, which
    // is of text alone: a link to a listed directory does not match.
    wxStringTokenizer dirs(SENTROVA_INSTALLED_BINDIRS, ":");
    while (dirs.HasMoreTokens()) {
        if (WithoutTrailingSlashes(dirs.GetNextToken()) == dir)
            return true;
    }
    return platform::InProgramsFolder(FileNameBytes(dir));
}

TSettingsLocation FindSettingsLocation(const wxString& executablePath, const wxString& fileName)
{
    TSettingsLocation location;
    // "sentrova.exe" gives "sentrovaSettings.ini" as "sentrova" does.
    wxString program = executablePath;
    if (program.Lower().EndsWith(".exe"))
        program.RemoveLast(4);
    // Joined without a separator: "/opt/x/sentrova" and "Settings.ini" give
    // "/opt/x/sentrovaSettings.ini".
    location.path = program + fileName;
    wxString dir = wxFileName(executablePath).GetPath();
    if (dir.empty())
        dir = ".";
    // The directory must take a new file: the save writes a temporary file
    // there and renames it over the settings file.
    const bool writable = platform::CanWriteDirectory(FileNameBytes(dir));
    if (writable && !IsInstalledProgramDirectory(dir))
        return location;
    const wxString base = UserConfigDirectory();
    // With no home there is no second place, so the path beside the executable stands even when
    // its directory takes no new files.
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

bool SettingsPathFor(const std::string& option, [[maybe_unused]] const std::string& programPath, std::string& path,
                     std::string& error, bool mustExist)
{
    if (option.empty()) {
#ifdef _WIN32
        // argv[0] may be a bare name found in PATH.
        const std::string program = platform::ExecutablePath();
#else
        const std::string& program = programPath;
#endif
        // Only the program's directory counts. Its own name gives way to "sentrova", so
        // "/opt/x/tool" gets the settings file of "/opt/x/sentrova".
        const size_t slash = program.find_last_of(platform::PathSeparators());
        const std::string dir = slash == std::string::npos ? std::string(".") : program.substr(0, slash);
        path = DefaultSettingsPath(wxString::FromUTF8(dir + "/sentrova")).utf8_string();
        return true;
    }
    std::error_code failed;
    // A failure to resolve the working directory comes back in `failed`, and the option is then
    // used as it was given.
    std::filesystem::path absolute = std::filesystem::absolute(platform::PathOf(option), failed);
    if (failed)
        absolute = platform::PathOf(option);
    // Normalised by text alone, without looking at links: "/a/b/../c.ini" becomes "/a/c.ini".
    path = platform::PathText(absolute.lexically_normal());
    int e = 0;
    if (mustExist && !platform::Exists(path, e)) {
        error = "settings file " + path +
                (platform::NotFound(e) ? std::string(" does not exist") : ": " + platform::FileErrorText(e));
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
    if (base.empty() || dir != FileNameBytes(base + "/sentrova") || platform::Exists(dir))
        return true;
    // Each missing part from the top down; one made meanwhile by another
    // program is as good.
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        // For "/home/u/.config/sentrova" the parts are "/home", "/home/u", "/home/u/.config" and
        // last the whole path. The search starts at 1 to pass the leading slash. Parts that exist
        // already are asked for too, so MakeDirectory has to report success for them.
        const std::string part = at == std::string::npos ? dir : dir.substr(0, at);
        int e = 0;
        if (!platform::MakeDirectory(part, 0700, e)) {
            error = "cannot create the directory " + part + " for the settings file: " + platform::FileErrorText(e);
            return false;
        }
        if (at == std::string::npos)
            return true;
    }
}

std::string FileNameBytes(const wxString& path)
{
#ifdef _WIN32
    return path.utf8_string();
#else
    return std::string(path.fn_str());
#endif
}

wxString FileNameText(const std::string& path)
{
#ifdef _WIN32
    return wxString::FromUTF8(path);
#else
    return wxString(path.c_str(), *wxConvFileName);
#endif
}
