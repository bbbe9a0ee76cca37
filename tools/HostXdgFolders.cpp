/*
 * Works out the user's media folders and the host's state paths from the environment, the password
 * database and user-dirs.dirs. An absolute XDG variable overrides the default below the home
 * folder, and a relative one counts as unset. An empty string means that there is no such path.
 * Asking for a state path creates nothing; its folders are made by a separate call.
 */
#include "HostXdgFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {
// HOME wins over the password entry; either counts only when absolute, and the result is empty
// when neither does.
std::string Home() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir && entry->pw_dir[0] == '/' ? entry->pw_dir : "";
}

// An absolute folder from the environment, else the home folder with a suffix.
std::string BaseFolder(const char* variable, const std::string& home, const char* suffix) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    return home.empty() ? "" : home + suffix;
}

bool IsFolder(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as one.
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The value of one line of user-dirs.dirs, XDG_<NAME>_DIR="$HOME/..." or "/...": the
// path, or empty when the line is not of that form.
std::string ReadUserDir(const std::string& line, const std::string& key, const std::string& home) {
    if (line.compare(0, key.size() + 2, key + "=\"") != 0) return "";
    const size_t end = line.rfind('"');
    // The last quote must come after the opening one, which sits at key.size() + 1 (14 for
    // XDG_MUSIC_DIR); otherwise the length below would wrap round.
    if (end <= key.size() + 1) return "";
    std::string value = line.substr(key.size() + 2, end - key.size() - 2);
    if (value.find('\\') != std::string::npos) return "";  // escapes are not worth guessing at
    // Only a whole "$HOME" is expanded: "$HOMES/x" stays as it is and is then refused as not
    // absolute.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
        value = home + value.substr(5);
    return value[0] == '/' ? value : "";
}
}  // namespace

std::vector<std::string> HostXdgFolders::MediaFolders() {
    const std::string home = Home();
    struct Kind {
        const char* key;
        const char* fallback;
    };
    static const Kind kKinds[] = {{"XDG_MUSIC_DIR", "/Music"}, {"XDG_PICTURES_DIR", "/Pictures"},
                                  {"XDG_VIDEOS_DIR", "/Videos"}};
    const std::string config = BaseFolder("XDG_CONFIG_HOME", home, "/.config");
    std::vector<std::string> named(3);
    std::vector<bool> given(3, false);
    if (!config.empty()) {
        std::ifstream dirs(config + "/user-dirs.dirs");
        std::string line;
        while (std::getline(dirs, line)) {
            for (size_t k = 0; k < 3; ++k) {
                const std::string value = ReadUserDir(line, kKinds[k].key, home);
                // A line that does not fit leaves earlier findings alone; of several that fit, the
                // last wins.
                if (value.empty()) continue;
                named[k] = value;
                given[k] = true;
            }
        }
    }
    std::vector<std::string> folders;
    for (size_t k = 0; k < 3; ++k) {
        // Slashes at the end are dropped before the comparisons, so "$HOME/" still equals the home
        // folder and "/a/" and "/a" count as one.
        std::string folder = given[k] ? named[k] : home.empty() ? "" : home + kKinds[k].fallback;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder == home || !IsFolder(folder)) continue;
        // Two kinds may name the same folder; it is listed once, at its first place.
        bool twice = false;
        for (const std::string& f : folders) twice = twice || f == folder;
        if (!twice) folders.push_back(folder);
    }
    return folders;
}

namespace {
// A path under the host's own folder in the XDG state folder; empty without a home.
std::string StatePath(const char* name) {
    const std::string state = BaseFolder("XDG_STATE_HOME", Home(), "/.local/state");
    return state.empty() ? "" : state + "/qv_host/" + name;
}
}  // namespace

std::string HostXdgFolders::DatabaseFile() { return StatePath("content.db"); }

std::string HostXdgFolders::UploadFolder() { return StatePath("uploads"); }

bool HostXdgFolders::MakeParentFolders(const std::string& file) {
    // The search starts at 1 to pass over the root slash. For "/a/b/c.db" it makes "/a", then
    // "/a/b", parents first since mkdir makes one level; the last part is left alone.
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        const std::string folder = file.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}
