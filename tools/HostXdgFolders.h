#pragma once
// Where the media server looks when the command line does not say: the user's music,
// pictures and videos folders (XDG user-dirs), and its database file under the XDG
// state folder.
#include <string>
#include <vector>

namespace HostXdgFolders {
// The music, pictures and videos folders that exist, in that order: each as
// $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs) names it, else ~/Music,
// ~/Pictures and ~/Videos. A folder set to the home folder itself means "none" there.
std::vector<std::string> MediaFolders();
// $XDG_STATE_HOME/qv_host/content.db, or ~/.local/state/qv_host/content.db; empty when
// there is no home folder to put it in.
std::string DatabaseFile();
// $XDG_STATE_HOME/qv_host/uploads, or ~/.local/state/qv_host/uploads; empty as above.
std::string UploadFolder();
// Makes the folders of a file's path that are missing (mode 0700, as XDG asks of state
// folders). False when one cannot be made.
bool MakeParentFolders(const std::string& file);
}  // namespace HostXdgFolders
