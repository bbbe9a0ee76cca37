/*
 * Turns the command line into the fields of HostOptions and builds the help text. Parse looks each
 * argument up in kRules, marks it as given and passes it on to SetMode, ReadCommand or Store.
 * Whether the options suit the mode is judged after the whole line is read, so they may stand
 * before or after it. An error ends the parse at once with a text for the user, and fields stored
 * by then keep their values.
 */
#include "HostOptions.h"

#include <cerrno>
#include <cstdlib>

namespace {
// Below 2147483647, so the cast to long in Store keeps the value even where long has 32 bits.
constexpr int64_t kMaxSeconds = 1000000000;
constexpr int64_t kMaxPace = 1000000000;  // 1 GB/s keeps the pacing arithmetic in range

// Which modes take an option; --help and --version stand alone.
enum : unsigned {
    // Each mode is one bit, so that a rule can name several modes and a single & tests them.
    kDevice = 1,
    kRenderer = 2,
    kServer = 4,
    kControlPoint = 8,
    kEvery = kDevice | kRenderer | kServer | kControlPoint,
};
// The name is matched whole, so "--port=80" is an unknown option; the value has to be the next
// argument.
struct OptionRule {
    const char* name;
    bool takesValue;
    unsigned modes;
};
// An entry's place here is also its slot in Parse's table of given options. A new entry needs its
// own handling too: in Store if it takes a value, in Parse if it does not.
constexpr OptionRule kRules[] = {
    {"--device", true, kDevice},  {"--renderer", true, kRenderer}, {"--server", false, kServer},
    {"--cp", false, kControlPoint},
    {"--seconds", true, kEvery},  {"--port", true, kEvery},        {"--bind", true, kEvery},
    {"--verbose", false, kEvery}, {"--type", true, kDevice},       {"--udn", true, kDevice},
    {"--pace", true, kRenderer},  {"--db", true, kServer},         {"--name", true, kServer},
    {"--upload-folder", true, kServer},
};

// The control point's commands: how many arguments each takes.
struct CommandRule {
    // Required arguments must be present and not empty; optional ones are taken while they do not
    // look like an option.
    const char* name;
    size_t required;
    size_t optional;
};
// ReadCommand's usage texts are picked by the same index, so both tables must keep the same order.
constexpr CommandRule kCommands[] = {
    {"list", 0, 0},
    {"browse", 1, 1},  // SERVER [OBJECTID]
    {"search", 2, 0},  // SERVER CRITERIA
    {"play", 2, 0},    // RENDERER URL
};

// A mode without options, such as Info, gives 0, which matches no rule. That is how an option
// given without a mode is caught.
unsigned ModeBit(HostOptions::Mode mode) {
    switch (mode) {
    case HostOptions::Mode::Device: return kDevice;
    case HostOptions::Mode::Renderer: return kRenderer;
    case HostOptions::Mode::Server: return kServer;
    case HostOptions::Mode::ControlPoint: return kControlPoint;
    default: return 0;
    }
}

// What an option given to the wrong mode is told.
std::string WhichModes(unsigned modes) {
    // An option for every mode gets here only when no mode was chosen, since each mode's bit is in
    // kEvery.
    if (modes == kEvery) return " needs --device, --renderer, --server or --cp";
    if (modes == kDevice) return " applies to --device only";
    if (modes == kRenderer) return " applies to --renderer only";
    // The rule of --cp does not reach this line: giving --cp sets the very mode its rule asks for,
    // or ends the parse.
    return " applies to --server only";
}

// Returns a pointer into kRules, not a copy, because Parse works out the index from it.
const OptionRule* FindRule(const std::string& name) {
    for (const OptionRule& rule : kRules)
        if (name == rule.name) return &rule;
    return nullptr;
}

// A whole decimal number in [low, high]: no sign, no blanks, nothing after it.
bool ReadNumber(const char* text, int64_t low, int64_t high, int64_t* out) {
    // strtoll would skip leading blanks and accept a sign, so the first character must be a digit.
    // This also refuses an empty text.
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // With the range 0 to 65535, "80x" fails because end stops at 'x', "65536" because it is above
    // high, and a number too big for long long because strtoll sets errno. That is why errno is
    // cleared before the call.
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

// Always returns false, so that a caller can set the text and leave in one statement. error must
// not be NULL.
bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// Info stands for no mode chosen yet. A second mode is therefore refused whatever the first one
// was.
bool SetMode(HostOptions* options, HostOptions::Mode mode, std::string* error) {
    if (options->mode != HostOptions::Mode::Info)
        return Fail(error, "--device, --renderer, --server and --cp are modes; give one");
    options->mode = mode;
    return true;
}

// Stores the value of one option that takes a number or a text.
bool Store(HostOptions* options, const std::string& name, const char* value, std::string* error) {
    // Number options come first and report an empty value in their own words. The test for an
    // empty value then covers all the text options below it.
    int64_t number = 0;
    if (name == "--seconds") {
        if (!ReadNumber(value, 0, kMaxSeconds, &number))
            return Fail(error, "--seconds takes a whole number of seconds, not '" + std::string(value) + "'");
        options->seconds = static_cast<long>(number);
    } else if (name == "--port") {
        if (!ReadNumber(value, 0, 65535, &number))
            return Fail(error, "--port takes a port from 0 to 65535, not '" + std::string(value) + "'");
        options->port = static_cast<uint16_t>(number);
    } else if (name == "--pace") {
        if (!ReadNumber(value, 1, kMaxPace, &number))
            return Fail(error, "--pace takes bytes per second from 1 to 1000000000, not '" + std::string(value) + "'");
        options->pace = number;
    } else if (*value == '\0') {
        return Fail(error, name + " takes a value that is not empty");
    } else if (name == "--bind") {
        options->bind = value;
    } else if (name == "--type") {
        options->type = value;
    } else if (name == "--udn") {
        options->udn = value;
    } else if (name == "--db") {
        options->database = value;
    } else if (name == "--name") {
        options->name = value;
    } else if (name == "--upload-folder") {
        options->uploadFolder = value;
    } else {
        // Only --device and --renderer are left here, and both take a folder. An option that takes
        // a value but has no branch above would be treated as --renderer.
        if (!SetMode(options, name == "--device" ? HostOptions::Mode::Device : HostOptions::Mode::Renderer, error))
            return false;
        options->folder = value;
    }
    return true;
}

// --cp COMMAND and its arguments from argv[*i + 1] on; *i ends on the last one taken.
bool ReadCommand(HostOptions* options, int argc, char** argv, int* i, std::string* error) {
    // The mode is set first, so "--server --cp list" is reported as two modes before the command
    // is looked at.
    if (!SetMode(options, HostOptions::Mode::ControlPoint, error)) return false;
    if (*i + 1 >= argc) return Fail(error, "--cp needs a command: list, browse, search or play");
    options->command = argv[++*i];
    const CommandRule* rule = nullptr;
    for (const CommandRule& candidate : kCommands)
        if (options->command == candidate.name) rule = &candidate;
    if (!rule) return Fail(error, "--cp knows list, browse, search and play, not '" + options->command + "'");
    static const char* const kUsage[] = {"", "browse SERVER [OBJECTID]", "search SERVER CRITERIA", "play RENDERER URL"};
    // The distance from the table's start is the command's index: "search" is entry 2 and gets the
    // third text. The empty text of "list" is not shown, as that command takes no arguments.
    const char* usage = kUsage[rule - kCommands];
    for (size_t n = 0; n < rule->required; ++n) {
        // A required argument is taken even if it begins with "--"; only a missing or empty one is
        // refused.
        if (*i + 1 >= argc || argv[*i + 1][0] == '\0') return Fail(error, std::string("--cp ") + usage + ": an argument is missing");
        options->targets.push_back(argv[++*i]);
    }
    // In "browse NAS --seconds 5" the optional object id is left out, because "--seconds" starts
    // with two dashes. A single dash does not stop it, so "-1" is taken as an id.
    for (size_t n = 0; n < rule->optional && *i + 1 < argc && std::string(argv[*i + 1]).compare(0, 2, "--") != 0; ++n) {
        if (argv[*i + 1][0] == '\0') return Fail(error, std::string("--cp ") + usage + ": an argument is empty");
        options->targets.push_back(argv[++*i]);
    }
    return true;
}
}  // namespace

// Returns false with a text in error at the first mistake. i moves past the values and arguments
// an option takes, so the loop always resumes at the next option.
bool HostOptions::Parse(int argc, char** argv, std::string* error) {
    // One slot for each rule, empty until that option is seen. It serves both the test for repeats
    // and the check against the mode at the end.
    const OptionRule* given[sizeof(kRules) / sizeof(kRules[0])] = {};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            // Returns at once, without the mode check and without reading what follows: "--port 80
            // --help" shows the help although no mode is given. A mistake before it is still
            // reported first.
            mode = arg == "--version" ? Mode::Version : Mode::Help;
            return true;
        }
        const OptionRule* rule = FindRule(arg);
        if (!rule) return Fail(error, "unknown option '" + arg + "'");
        // rule points into kRules, so the difference is its index there.
        const size_t index = static_cast<size_t>(rule - kRules);
        if (given[index]) return Fail(error, arg + " is given twice");
        given[index] = rule;
        if (arg == "--server") {
            if (!SetMode(this, Mode::Server, error)) return false;
            // Its folders run up to the next option ("./-name" shares a folder named so).
            for (; i + 1 < argc && argv[i + 1][0] != '-'; ++i) {
                // An empty argument does not start with '-', so it enters the loop and has to be
                // refused here. With no folders at all, the list simply stays empty.
                if (argv[i + 1][0] == '\0') return Fail(error, "--server takes folders that are not empty");
                folders.push_back(argv[i + 1]);
            }
            continue;
        }
        if (arg == "--cp") {
            if (!ReadCommand(this, argc, argv, &i, error)) return false;
            continue;
        }
        if (!rule->takesValue) {
            // --server and --cp were handled above, which leaves --verbose as the one option
            // without a value. Another such flag would need a branch before this one.
            verbose = true;
            continue;
        }
        if (i + 1 >= argc) return Fail(error, arg + " needs a value");
        // argv[++i] moves on to the value, so that the loop does not read it as an option.
        if (!Store(this, arg, argv[++i], error)) return false;
    }
    // Runs last because the mode may come after its options, as in "--db FILE --server". Of
    // several misfits, the first in the order of kRules is reported, not the first on the command
    // line.
    for (const OptionRule* rule : given) {
        if (!rule || (rule->modes & ModeBit(mode)) != 0) continue;
        return Fail(error, rule->name + WhichModes(rule->modes));
    }
    return true;
}

// The default device type and pace are put in from their constants, so the text follows a change
// of either. The other defaults and limits are written out and must be kept in step by hand.
std::string HostOptions::HelpText() {
    // The first piece is made a std::string because two plain literals cannot be joined with +.
    return std::string(
               "usage: qv_host [--server [FOLDER...] | --renderer FOLDER | --device FOLDER |\n"
               "                --cp COMMAND [ARGUMENT...]] [OPTIONS]\n"
               "\n"
               "Hosts the Quorvan UPnP/DLNA stack the way an application does: hands it counting\n"
               "memory functions, prepares it, prints its version, runs the mode, cleans up and\n"
               "prints the host blocks still allocated.\n"
               "\n"
               "Modes:\n"
               "  (none)             prepare the stack, print its version and clean up\n"
               "  --server [FOLDER...]\n"
               "                     a MediaServer with ContentDirectory, ConnectionManager and\n"
               "                     the media receiver registrar over the FOLDERs (default: the\n"
               "                     music, pictures and videos folders of XDG user-dirs that\n"
               "                     exist); it scans them into its database first, showing\n"
               "                     the progress; clients may upload into its upload folder\n"
               "  --device FOLDER    a root device with an evented echo service; its description\n"
               "                     comes from FOLDER's templates, and FOLDER's other files are\n"
               "                     served (sample: tools/device)\n"
               "  --renderer FOLDER  a MediaRenderer with AVTransport, RenderingControl and\n"
               "                     ConnectionManager, its description and SCPDs from FOLDER\n"
               "                     (sample: tools/renderer); on Play it fetches the media URL\n"
               "                     over HTTP at a steady pace and discards the bytes\n"
               "  --cp COMMAND       a control point; one line per device, object or event:\n"
               "    list             the MediaServers and MediaRenderers heard within --seconds\n"
               "                     (default: 5): kind, friendly name, UDN, location\n"
               "    browse SERVER [OBJECTID]\n"
               "                     one level of a server's tree (default: the root, 0): id,\n"
               "                     title, class, and for items the first res URL and duration\n"
               "    search SERVER CRITERIA\n"
               "                     the objects of the server that match the search criteria,\n"
               "                     e.g. 'upnp:class derivedfrom \"object.item.audioItem\"'\n"
               "    play RENDERER URL\n"
               "                     SetAVTransportURI and Play on a renderer, then its transport\n"
               "                     state and position (polled, and each LastChange event) until\n"
               "                     SIGINT, SIGTERM or --seconds; then Stop\n"
               "                     SERVER and RENDERER are a UDN (with or without \"uuid:\") or a\n"
               "                     friendly name, looked for during --seconds for browse and\n"
               "                     search (default: 10) and during 10 seconds for play\n"
               "\n"
               "Options of every mode:\n"
               "  --seconds N        stop after N seconds (default: run until SIGINT or SIGTERM)\n"
               "  --port P           the HTTP port (default: 0, any free port); for --cp, the\n"
               "                     port of its event listener\n"
               "  --bind ADDRESS     listen and advertise on ADDRESS only (default: every\n"
               "                     interface)\n"
               "  --verbose          log the stack's messages to standard error\n"
               "Options of --server:\n"
               "  --db FILE          the content database (default:\n"
               "                     $XDG_STATE_HOME/qv_host/content.db, or\n"
               "                     ~/.local/state/qv_host/content.db)\n"
               "  --name NAME        the friendly name (default: Quorvan Media Server on <host>)\n"
               "  --upload-folder DIR\n"
               "                     where uploaded files go, shared with the folders (default:\n"
               "                     $XDG_STATE_HOME/qv_host/uploads, or\n"
               "                     ~/.local/state/qv_host/uploads)\n"
               "Options of --device:\n"
               "  --type URN         the device type (default: ") +
           kDefaultDeviceType +
           ")\n"
           "  --udn UUID         the device's UUID, without \"uuid:\" (default: a random one)\n"
           "Options of --renderer:\n"
           "  --pace BYTES       the bytes per second it reads of a media URL (default: " +
           std::to_string(CHostMediaFetch::kDefaultBytesPerSecond) +
           ")\n"
           "\n"
           "  --help, -h         print this text and exit\n"
           "  --version          print the stack's version and exit\n"
           "\n"
           "Exit status: 0 when done, 1 when the stack or the mode could not start (or, for\n"
           "--cp, the device was not found or did not answer), 2 for a wrong command line.\n";
}
