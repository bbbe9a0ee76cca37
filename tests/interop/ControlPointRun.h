#pragma once
// Drives the host program's control point (qv_host --cp) for the real-peer tests and
// reads what it prints: one line per device, object or event, fields split by tabs.
#include <map>
#include <set>
#include <string>
#include <vector>

// One object line of browse or search.
struct CpObject {
    std::string kind;  // "container" or "item"
    std::string id, title, className;
    std::string url, duration;  // items only: the first res URL and its duration, or "-"
    std::string parent;         // the container browsed (BrowseTree only)
};

// The command line that runs argv with its output going to the file `log`: a peer
// whose pipe nobody reads would stop once the pipe is full.
std::vector<std::string> LoggedTo(const std::string& log, const std::vector<std::string>& argv);
// Runs `qv_host --cp` with the arguments and returns all it printed once it ended (it
// is killed at timeoutMs).
std::string RunControlPoint(const std::vector<std::string>& arguments, int timeoutMs);
// The object lines of an output, in order.
std::vector<CpObject> ReadObjects(const std::string& output);
// Browses every container of the server from the root, one `--cp browse` a container
// (those of one level at once). extra goes after each command (e.g. --bind). By id;
// *failed names every browse whose output did not end with its object count.
std::map<std::string, CpObject> BrowseTree(const std::string& server, const std::vector<std::string>& extra,
                                           std::string* failed);
// The titles of the objects whose class starts with classPrefix.
std::set<std::string> TitlesOf(const std::vector<CpObject>& objects, const std::string& classPrefix);
// The objects of a tree, all of them or those whose parent is `parent`.
std::vector<CpObject> ObjectsOf(const std::map<std::string, CpObject>& tree, const char* parent = nullptr);
