#pragma once
// The host program's command line: its modes, their options with defaults, and the help
// text that lists them.
#include <cstdint>
#include <string>
#include <vector>

#include "CHostMediaFetch.h"

struct HostOptions {
    enum class Mode {
        Info,      // no mode: prepare the stack, print its version, clean up
        Device,    // --device <folder>
        Renderer,  // --renderer <folder>
        Server,    // --server [<folder>...]
        ControlPoint,  // --cp <command> [<argument>...]
        Help,      // --help
        Version,   // --version
    };
    static constexpr const char* kDefaultDeviceType = "urn:schemas-upnp-org:device:Basic:1";

    Mode mode = Mode::Info;
    std::string folder;                // --device, --renderer
    std::vector<std::string> folders;  // --server: the media folders (none: the user's)
    std::string database;              // --db (empty: under the XDG state folder)
    std::string name;                  // --name (empty: the server's own)
    std::string uploadFolder;          // --upload-folder (empty: under the XDG state folder)
    std::string command;               // --cp: list, browse, search or play
    std::vector<std::string> targets;  // --cp: the command's arguments, in order
    int64_t pace = CHostMediaFetch::kDefaultBytesPerSecond;  // a renderer's read rate
    long seconds = -1;  // -1: until SIGINT or SIGTERM
    uint16_t port = 0;  // 0: any free port
    const char* bind = nullptr;  // nullptr: every interface
    std::string type = kDefaultDeviceType;
    std::string udn;  // empty: a random one
    bool verbose = false;

    // Reads argv. False, with a one-line *error, for an unknown option, a missing or bad
    // value, two modes, or an option its mode does not take. --server takes the
    // arguments after it up to the next one that starts with '-' as its folders; --cp
    // takes its command and that command's arguments (browse's OBJECTID only when it
    // does not start with "--").
    bool Parse(int argc, char** argv, std::string* error);

    // What --help prints.
    static std::string HelpText();
};
